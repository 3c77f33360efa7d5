#include "LauncherModule/Update/VersionStamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t kMaxDigits = 10;

// Looks at every key in `data` that has its digits and line feed inside `data`; folds the
// numbers into `stamp`. Returns the offset from which the next scan must keep bytes (an
// occurrence that may still be cut off by the chunk's end).
std::size_t ScanChunk(std::string_view data, bool finalChunk, VersionStamp& stamp) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = data.find(kVersionStampKey, from);
        if (at == std::string_view::npos) break;
        const std::size_t digitsAt = at + kVersionStampKey.size();
        std::size_t end = digitsAt;
        while (end < data.size() && end - digitsAt <= kMaxDigits && data[end] >= '0' && data[end] <= '9') ++end;
        if (end == data.size() && !finalChunk) return at;  // maybe cut off: keep it for the next chunk
        const std::size_t digits = end - digitsAt;
        if (digits >= 1 && digits <= kMaxDigits && end < data.size() && data[end] == '\n') {
            const long long value = std::stoll(std::string(data.substr(digitsAt, digits)));
            if (stamp.status == VersionStampStatus::Missing) {
                stamp.status = VersionStampStatus::Found;
                stamp.version = value;
            } else if (stamp.status == VersionStampStatus::Found && value != stamp.version) {
                stamp.status = VersionStampStatus::Conflicting;
                stamp.other = value;
            }
        }
        from = at + 1;
    }
    // Keep a tail that may hold the start of a key.
    const std::size_t keep = kVersionStampKey.size() - 1;
    return data.size() > keep ? data.size() - keep : 0;
}

}  // namespace

VersionStamp ReadVersionStamp(const std::string& path) {
    VersionStamp stamp;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        stamp.status = VersionStampStatus::Unreadable;
        return stamp;
    }
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer;
    std::size_t held = 0;  // bytes carried over from the previous chunk
    for (;;) {
        buffer.resize(held + kChunk);
        ssize_t n = ::read(fd, buffer.data() + held, kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            stamp.status = VersionStampStatus::Unreadable;
            return stamp;
        }
        const std::size_t size = held + static_cast<std::size_t>(n);
        const bool last = n == 0;
        const std::size_t keepFrom = ScanChunk(std::string_view(buffer.data(), size), last, stamp);
        if (last) break;
        // Drop what has been scanned; the stamps counted so far are not seen again
        // because the kept part starts after them.
        held = size - keepFrom;
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(keepFrom),
                  buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.begin());
    }
    ::close(fd);
    return stamp;
}

std::string DescribeVersionStamp(const VersionStamp& stamp) {
    switch (stamp.status) {
        case VersionStampStatus::Found:
            return "carries version " + std::to_string(stamp.version);
        case VersionStampStatus::Missing:
            return "carries no version stamp";
        case VersionStampStatus::Conflicting:
            return "carries two version numbers (" + std::to_string(stamp.version) + " and " +
                   std::to_string(stamp.other) + ")";
        case VersionStampStatus::Unreadable:
            return "cannot be read";
    }
    return "cannot be read";
}
