// Internal checks stay active in every build. A failed check is reported with its
// expression text, the name of the source that made it (ResPack, LauncherTask,
// LauncherDownload) and the line, then the caller decides how to go on.
#pragma once

#include <functional>
#include <string>

struct InternalCheckReport {
    std::string expression;  // the check's text as written, e.g. downloadBytes.size() > 0
    std::string source;      // e.g. "LauncherTask"
    int line = 0;
};

// Logs "Internal check failed: <expr> (<source>, line <n>)" and hands the report to the
// installed handler (the user interface shows it; by default nothing else happens).
void ReportInternalCheck(const char* expression, const char* source, int line);

// Reports the failed check, then ends the process with exit code 3: for the one failure
// that stops start-up (a damaged embedded resource pack).
[[noreturn]] void FailFatalCheck(const char* expression, const char* source, int line);

// The user interface installs a handler that shows the report; tests record it.
void SetInternalCheckHandler(std::function<void(const InternalCheckReport&)> handler);

// Evaluates to true when the expression holds; otherwise reports it and yields false.
//   if (!LAUNCHER_CHECK(downloadBytes.size() > 0, "LauncherTask")) continue;
#define LAUNCHER_CHECK(expr, source) \
    ((expr) ? true : (ReportInternalCheck(#expr, source, __LINE__), false))
