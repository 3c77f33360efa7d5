#include "App/Log/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <unistd.h>

#include "Channel/GameEntry.h"
#include "LauncherModule/Files/FileUtil.h"

namespace {

constexpr std::size_t kMessageBufferSize = 1024;

// Lives for the whole process and is never destroyed, so threads that log while the
// process ends (static destructors, detached workers) still find it intact.
struct LogState {
    std::once_flag opened;
    std::mutex writeLock;
    std::FILE* file = nullptr;
    std::u16string path;
};

LogState& State() {
    static LogState* state = new LogState;
    return *state;
}

std::u16string LogFileName(const std::tm& now) {
    char name[96];
    std::snprintf(name, sizeof name, "%s_%d_%d_%d_%d_%d_%d.log",
                  IsRunningFromPerUserBase() ? "RedirectLauncher" : "Launcher",
                  now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                  now.tm_sec);
    return Utf8ToWide(name);
}

void OpenLogFile(LogState& state) {
    std::time_t seconds = std::time(nullptr);
    std::tm now{};
    localtime_r(&seconds, &now);

    std::u16string folder =
        ToNativeFolder(PerUserBaseFolder() + theGameEntry.GetUserDataFolder() + u"/");
    MakeFolderTree(folder);
    std::u16string path = folder + LogFileName(now);
    // The name has one-second resolution: a second launcher started in the same second
    // (the updated copy, the per-user copy) gets the same name. Appending keeps the first
    // one's lines. "e": the game and other started programs do not inherit the file.
    state.file = std::fopen(NativePath(path).c_str(), "ae");
    if (state.file) state.path = path;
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
    std::call_once(state.opened, OpenLogFile, std::ref(state));

    std::lock_guard lock(state.writeLock);
    if (!state.file || length == 0) return;
    std::fwrite(buffer, 1, length, state.file);
    if (buffer[length - 1] != '\n') std::fputc('\n', state.file);
    std::fflush(state.file);
}

std::u16string LogFilePath() {
    LogState& state = State();
    std::lock_guard lock(state.writeLock);
    return state.path;
}
