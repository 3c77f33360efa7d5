/*
 * Reports failed internal checks. Each report is logged, then passed to one process-wide handler,
 * which SetInternalCheckHandler may replace from any thread.
 */
#include "Common/InternalCheck.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "Common/Log.h"

namespace {
std::mutex handlerMutex;
std::function<void(const InternalCheckReport&)>& Handler() {
    static std::function<void(const InternalCheckReport&)> handler;
    return handler;
}
}  // namespace

void ReportInternalCheck(const char* expression, const char* source, int line) {
    LogMessage("Internal check failed: %s (%s, line %d)", expression, source, line);
    // The handler is copied under the lock and called after the lock is released. A handler that
    // reports a check or calls SetInternalCheckHandler therefore does not deadlock.
    std::function<void(const InternalCheckReport&)> handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = Handler();
    }
    if (handler) handler(InternalCheckReport{expression, source, line});
}

void FailFatalCheck(const char* expression, const char* source, int line) {
    ReportInternalCheck(expression, source, line);
    std::fflush(nullptr);
    std::exit(3);
}

void SetInternalCheckHandler(std::function<void(const InternalCheckReport&)> handler) {
    std::lock_guard lock(handlerMutex);
    Handler() = std::move(handler);
}
