/*
 * Redraws one terminal line in place with a carriage return and an erase-to-end escape.
 * FormatProgressLine builds the text and ProgressBar paces the speed estimate; a bar appears only
 * when the total is known.
 */
#include "ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

std::string FormatBytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Stops at TiB. For example, 1536 becomes "1.5 KiB", while 500 stays "500 B" with no decimals.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string FormatProgressLine(std::uint64_t done, std::uint64_t total, double bytesPerSecond, int width) {
    std::string tail;
    if (total > 0) {
        const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
        tail = std::string("  ") + percent + "  " + FormatBytes(static_cast<double>(done)) + " / " +
               FormatBytes(static_cast<double>(total)) + "  " + FormatBytes(bytesPerSecond) + "/s";
        // The bar takes the width the tail leaves, minus the two brackets, but never fewer than 10
        // cells. For example, width 79 with a 40-character tail gives 37 cells.
        const int barWidth = std::max(10, width - static_cast<int>(tail.size()) - 2);
        const int filled = static_cast<int>(fraction * barWidth);
        return "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]" + tail;
    }
    return FormatBytes(static_cast<double>(done)) + "  " + FormatBytes(bytesPerSecond) + "/s";
}

// Anything that is not a terminal, including -1, makes every Update return at once.
ProgressBar::ProgressBar(int fd) : fd_(fd), active_(::isatty(fd) == 1) {
    lastTime_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(std::uint64_t done, std::uint64_t total) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - lastTime_).count();
    // Speed is sampled at most every half second, or on the first draw. Each new sample is blended
    // in at 30%, so a single burst moves the shown speed only partly.
    if (seconds >= 0.5 || !drawn_) {
        // Skipping a sample when done went backwards keeps the unsigned subtraction from wrapping.
        if (drawn_ && seconds > 0 && done >= lastDone_) {
            const double current = static_cast<double>(done - lastDone_) / seconds;
            speed_ = speed_ == 0 ? current : 0.7 * speed_ + 0.3 * current;
        }
        lastTime_ = now;
        lastDone_ = done;
    }
    winsize size{};
    int width = 80;
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) width = size.ws_col;
    const std::string line = "\r" + FormatProgressLine(done, total, speed_, width - 1) + "\x1b[K";
    // A failed write leaves drawn_ false, so Finish writes no newline.
    drawn_ = ::write(fd_, line.data(), line.size()) >= 0;
}

void ProgressBar::Finish() {
    if (active_ && drawn_) {
        [[maybe_unused]] const ssize_t n = ::write(fd_, "\n", 1);
    }
    drawn_ = false;
}
