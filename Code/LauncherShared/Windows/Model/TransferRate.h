// Transfer rate and time remaining for the loading screen's status line, from the byte
// counter sampled on the screen's timer. A sliding window of a few seconds keeps the rate
// steady without hiding a stall for long.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class TransferRateMeter {
public:
    explicit TransferRateMeter(double windowSeconds = 5.0) : windowSeconds_(windowSeconds) {}

    // seconds: a monotonic clock reading; done: bytes moved so far. A counter that goes
    // back (a new fetch started) starts the measurement anew.
    void AddSample(double seconds, std::uint64_t done);
    void Reset() { samples_.clear(); }

    // Bytes per second over the window; nothing until two samples span some time.
    std::optional<double> BytesPerSecond() const;
    // Seconds left for total bytes at the current rate; nothing without a rate.
    std::optional<double> SecondsRemaining(std::uint64_t total) const;

private:
    struct Sample {
        double seconds;
        std::uint64_t done;
    };
    double windowSeconds_;
    std::deque<Sample> samples_;
};

// "2.4 MB/s · 剩余 1分05秒" style line; empty when there is no rate yet.
std::u16string FormatTransferStatus(std::optional<double> bytesPerSecond, std::optional<double> secondsRemaining);

// In a delta update: "待下载 12.4 / 1,024 MiB · 已复用 98.8%" (bytes to fetch of the set's size,
// share of the updated entries found locally); empty when the update is not one (setBytes 0).
std::u16string FormatDeltaStatus(std::uint64_t toFetch, std::uint64_t setBytes, std::uint64_t reused,
                                 std::uint64_t rebuilt);

// The status line's text: the rate line and the delta line take turns, four seconds each,
// when there are both; otherwise whichever there is.
std::u16string ChooseStatusLine(double seconds, const std::u16string& rateLine, const std::u16string& deltaLine);
