#include "LauncherModule/Download/Sinks.h"

#include <algorithm>
#include <cstring>

#include "App/Log/Log.h"
#include "LauncherModule/Download/DownloadFiles.h"
#include "LauncherModule/Download/Segments.h"

SinkAnswer SegmentSink::Write(const std::uint8_t* data, std::size_t size) {
    if (remaining_ == 0) return SinkAnswer::Full;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    {
        std::lock_guard<std::mutex> guard(shared_.lock);
        if (!WriteAllAt(shared_.temporaryFd, data, n, position_)) {
            LogMessage("A exception happens when write data to file\n");
            return SinkAnswer::Failed;
        }
        if (shared_.resumeFd >= 0) {
            // The record names where this chunk began: a resumed segment fetches it again,
            // so a chunk cut short by an interruption is never taken as complete.
            const auto record = EncodeResumeRecord(static_cast<std::uint32_t>(position_));
            if (!WriteAllAt(shared_.resumeFd, record.data(), record.size(),
                            kResumeRecordBytes * static_cast<std::uint64_t>(index_))) {
                LogMessage("A exception happens when write data to config file.\n");
                return SinkAnswer::Failed;
            }
        }
        position_ += n;
        remaining_ -= n;
        if (shared_.progress) shared_.progress->fetch_add(n);
    }
    return remaining_ == 0 ? SinkAnswer::Full : SinkAnswer::More;
}

SinkAnswer StreamFileSink::Write(const std::uint8_t* data, std::size_t size) {
    if (count_ >= size_) return SinkAnswer::Full;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - count_));
    if (!WriteAllAt(fd_, data, n, count_)) {
        LogMessage("A exception happens when write data to file\n");
        return SinkAnswer::Failed;
    }
    count_ += n;
    if (progress_) progress_->fetch_add(n);
    return count_ == size_ ? SinkAnswer::Full : SinkAnswer::More;
}

SinkAnswer MemorySink::Write(const std::uint8_t* data, std::size_t size) {
    const std::uint64_t length = buffer_.size();
    if (count_ >= length) return SinkAnswer::Full;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - count_));
    std::memcpy(buffer_.data() + count_, data, n);
    count_ += n;
    return count_ == length ? SinkAnswer::Full : SinkAnswer::More;
}
