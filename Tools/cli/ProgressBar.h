// A one-line progress bar for a terminal, redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// "[#########...........]  45%  12.3 MiB / 27.0 MiB  5.1 MiB/s" in width columns; a total
// of 0 (not known yet) shows the byte count alone.
std::string FormatProgressLine(std::uint64_t done, std::uint64_t total, double bytesPerSecond, int width);
// "512 B", "12.3 KiB", "4.0 GiB".
std::string FormatBytes(double bytes);

class ProgressBar {
public:
    // Draws on the file descriptor when it is a terminal; otherwise stays quiet.
    explicit ProgressBar(int fd);
    void Update(std::uint64_t done, std::uint64_t total);
    // Ends the line that Update drew.
    void Finish();
    bool Active() const { return active_; }

private:
    int fd_;
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastTime_;
    std::uint64_t lastDone_ = 0;
    double speed_ = 0;
};
