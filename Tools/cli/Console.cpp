/*
 * Print writes to a duplicate of standard error taken at construction, so messages reach the
 * terminal even while standard error itself points at /dev/null.
 */
#include "Console.h"

#include <fcntl.h>
#include <unistd.h>

Console::Console(bool keepLog) : fd_(::dup(STDERR_FILENO)) {
    if (!keepLog) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
}

Console::~Console() {
    ::dup2(fd_, STDERR_FILENO);
    ::close(fd_);
}

void Console::Print(const std::string& text) const {
    [[maybe_unused]] const ssize_t n = ::write(fd_, text.data(), text.size());
}
