// The launcher's diagnostic log: every line goes to standard error (the "debugger
// output") and to the per-start launcher log file in the channel's per-user folder.
#pragma once

#include <string>
#include <string_view>

// printf-style; callable from any thread. A null format does nothing. The formatted text
// is cut to 1023 bytes and written unchanged (never used as a format again), with a line
// feed appended when it does not end with one.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs a text exactly as given (a URL or a command line with "%" in it is safe here).
inline void LogText(std::string_view text) {
    LogMessage("%.*s", static_cast<int>(text.size()), text.data());
}

// The log file's path once it has been opened (empty before the first message, or when
// it could not be opened). For tests and for the demo's summary.
std::u16string LogFilePath();
