#include "Common/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace {

constexpr std::size_t kMessageBufferSize = 1024;

// Lives for the whole process and is never destroyed, so threads that log while the
// process ends (static destructors, detached workers) still find it intact.
struct LogState {
    std::once_flag opened;
    std::atomic<bool> located{false};
    std::function<std::string()> makePath;  // set before `located`
    std::mutex writeLock;
    std::FILE* file = nullptr;
    std::string path;
};

LogState& State() {
    static LogState* state = new LogState;
    return *state;
}

void OpenLogFile(LogState& state) {
    const std::string path = state.makePath();
    if (path.empty()) return;
    // "a": the name has one-second resolution, and a second launcher started in the same
    // second (the updated copy, the per-user copy) gets the same name: appending keeps the
    // first one's lines. "e": the game and other started programs do not inherit the file.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    std::lock_guard lock(state.writeLock);
    state.file = file;
    if (file) state.path = path;
}

}  // namespace

void LogMessage(const char* format, ...) {
    if (!format) return;

    char buffer[kMessageBufferSize] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);  // cuts to 1023 bytes
    va_end(args);
    std::size_t length = std::strlen(buffer);

    // Standard error stands in for the debugger output: one line per message, written
    // with one call so that lines of different threads never mix there either.
    char line[kMessageBufferSize + 1];
    std::memcpy(line, buffer, length);
    std::size_t lineLength = length;
    if (length == 0 || buffer[length - 1] != '\n') line[lineLength++] = '\n';
    std::fflush(stderr);
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, lineLength);

    LogState& state = State();
    if (state.located.load()) std::call_once(state.opened, OpenLogFile, std::ref(state));

    std::lock_guard lock(state.writeLock);
    if (!state.file || length == 0) return;
    std::fwrite(buffer, 1, length, state.file);
    if (buffer[length - 1] != '\n') std::fputc('\n', state.file);
    std::fflush(state.file);
}

void SetLogFileLocation(std::function<std::string()> makePath) {
    LogState& state = State();
    if (state.located.load() || !makePath) return;  // the first location stays
    state.makePath = std::move(makePath);
    state.located.store(true);
}

std::string LogFilePath() {
    LogState& state = State();
    std::lock_guard lock(state.writeLock);
    return state.path;
}
