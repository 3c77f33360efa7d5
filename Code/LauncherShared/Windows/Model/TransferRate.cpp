/*
 * Turns timed byte counts into a speed, a time left and the loading screen's status text.
 * AddSample keeps a deque of samples trimmed to the window. BytesPerSecond divides the byte gain
 * between the oldest and newest sample by the time between them, and SecondsRemaining divides what
 * is left by that rate. ChooseStatusLine alternates between the rate line and the delta line.
 */
#include "Windows/Model/TransferRate.h"

#include "LauncherModule/Delta/DeltaSummary.h"

#include <cmath>
#include <cstdio>

void TransferRateMeter::AddSample(double seconds, std::uint64_t done) {
    // A smaller count clears the history, so `back.done - front.done` in BytesPerSecond never
    // wraps as an unsigned difference.
    if (!samples_.empty() && done < samples_.back().done) samples_.clear();
    samples_.push_back({seconds, done});
    // Drops the oldest sample while the next one alone still covers the window. Window 5, samples
    // every 0.2 s from 0: at 5.2 the sample at 0 goes (5.2 - 0.2 = 5.0), then 0.2 stays (5.2 - 0.4
    // = 4.8), so the span stays at least the window.
    while (samples_.size() > 2 && samples_.back().seconds - samples_[1].seconds >= windowSeconds_) {
        samples_.pop_front();
    }
}

std::optional<double> TransferRateMeter::BytesPerSecond() const {
    if (samples_.size() < 2) return std::nullopt;
    double span = samples_.back().seconds - samples_.front().seconds;
    // With samples 0.2 s apart, the fourth sample is the first to give a rate, spanning 0.6 s.
    if (span < 0.5) return std::nullopt;
    return static_cast<double>(samples_.back().done - samples_.front().done) / span;
}

std::optional<double> TransferRateMeter::SecondsRemaining(std::uint64_t total) const {
    auto rate = BytesPerSecond();
    if (!rate || *rate <= 0.0 || samples_.empty()) return std::nullopt;
    std::uint64_t done = samples_.back().done;
    // Also keeps the unsigned `total - done` below from wrapping.
    if (done >= total) return 0.0;
    return static_cast<double>(total - done) / *rate;
}

namespace {
std::u16string Ascii(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return out;
}
}  // namespace

std::u16string FormatTransferStatus(std::optional<double> bytesPerSecond, std::optional<double> secondsRemaining) {
    if (!bytesPerSecond) return {};
    char rate[32];
    double value = *bytesPerSecond;
    // 2,516,582 B/s gives "2.4 MB/s"; 512,000 B/s gives "500 KB/s".
    if (value >= 1024.0 * 1024.0) {
        std::snprintf(rate, sizeof rate, "%.1f MB/s", value / (1024.0 * 1024.0));
    } else {
        std::snprintf(rate, sizeof rate, "%.0f KB/s", value / 1024.0);
    }
    std::u16string line = Ascii(rate);
    if (secondsRemaining) {
        // 65.4 s rounds to 65, giving minutes 1 and seconds padded to "05". Under a minute, the
        // seconds appear unpadded.
        long long total = std::llround(*secondsRemaining);
        long long minutes = total / 60, seconds = total % 60;
        char left[32];
        if (minutes > 0) {
            std::snprintf(left, sizeof left, "%lld", minutes);
            line += u" · 剩余 " + Ascii(left) + u"分";
            std::snprintf(left, sizeof left, "%02lld", seconds);
            line += Ascii(left) + u"秒";
        } else {
            std::snprintf(left, sizeof left, "%lld", seconds);
            line += u" · 剩余 " + Ascii(left) + u"秒";
        }
    }
    return line;
}

std::u16string FormatDeltaStatus(std::uint64_t toFetch, std::uint64_t setBytes, std::uint64_t reused,
                                 std::uint64_t rebuilt) {
    if (setBytes == 0) return {};
    const DeltaFigures f = ComputeDeltaFigures(toFetch, setBytes, reused, rebuilt);
    return u"待下载 " + Ascii(f.toFetch.c_str()) + u" / " + Ascii(f.setSize.c_str()) + u" MiB · 已复用 " +
           Ascii(f.reused.c_str()) + u"%";
}

std::u16string ChooseStatusLine(double seconds, const std::u16string& rateLine, const std::u16string& deltaLine) {
    if (deltaLine.empty()) return rateLine;
    if (rateLine.empty()) return deltaLine;
    // Turns by four-second slots of the clock: 0–4 s shows the rate line and 4–8 s the delta line.
    // At 9.3 s, 9.3 / 4 truncates to 2, which is even, so the rate line shows.
    return static_cast<long long>(seconds / 4.0) % 2 == 0 ? rateLine : deltaLine;
}
