// The launcher's diagnostic log: every line goes to standard error (the "debugger
// output") and, once the program has said where, to its per-start log file (the launcher's
// is in the channel's per-user folder; see App/Channel).
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Where the log file goes: called once, at the first message after it is given, to make
// the file's folder and return its path (UTF-8; empty: no file). Until a location is
// given, lines go to standard error only. Give it before starting threads.
void SetLogFileLocation(std::function<std::string()> makePath);

// printf-style; callable from any thread. A null format does nothing. The formatted text
// is cut to 1023 bytes and written unchanged (never used as a format again), with a line
// feed appended when it does not end with one.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs a text exactly as given (a URL or a command line with "%" in it is safe here).
inline void LogText(std::string_view text) {
    LogMessage("%.*s", static_cast<int>(text.size()), text.data());
}

// The log file's path (UTF-8) once it has been opened (empty before the first message, or
// when there is none). For tests, the command-line tool and the demo's summary.
std::string LogFilePath();
