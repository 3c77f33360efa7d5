/*
 * Holds the game's log file for the life of the process under a non-blocking exclusive flock. Each
 * line goes to stderr and, when the file is held, also to the file with a local-time stamp.
 */
#include "GameLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace {
constexpr char kLogPath[] = "Publish/ZIVare/Logfiles/game.log";
}

GameLog::GameLog() {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(kLogPath).parent_path(), ignored);
    // Truncated on every start; opening fails if the last path component is a symbolic link.
    fd_ = ::open(kLogPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return;
    // LOCK_NB makes a second copy of the game fail at once instead of blocking on the lock.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Another copy of the game is writing it: run without a log.
        ::close(fd_);
        fd_ = -1;
    }
}

GameLog::~GameLog() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

void GameLog::Write(const std::string& line) {
    // The line reaches stderr even when the file could not be opened or locked.
    std::fprintf(stderr, "demo-game: %s\n", line.c_str());
    if (fd_ < 0) return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &parts);
    const std::string text = stamp + line + "\n";
    // The result is not checked, so a short write loses the end of the line.
    ssize_t ignored = ::write(fd_, text.data(), text.size());
    (void)ignored;
}
