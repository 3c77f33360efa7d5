#include "LauncherModule/Download/Sinks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>

#include "Common/Log.h"
#include "LauncherModule/Download/DownloadFiles.h"
#include "LauncherModule/Download/Segments.h"

SinkAnswer SegmentSink::Write(const std::uint8_t* data, std::size_t size) {
    if (remaining_ == 0) return SinkAnswer::Full;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    if (!WriteAllAt(shared_.temporaryFd, data, n, position_)) {
        osError_ = errno;
        LogMessage("A exception happens when write data to file\n");
        return SinkAnswer::Failed;
    }
    if (shared_.resumeFd >= 0) {
        // A block is written as the chunks of kResumeChunkBytes it consists of would be,
        // one after the other: the record names where the last of them began, and a
        // resumed segment fetches that chunk again. The record is written after the
        // data, so it never points past bytes that are not on disk.
        const std::uint64_t lastChunk = position_ + (n - 1) / kResumeChunkBytes * kResumeChunkBytes;
        const auto record = EncodeResumeRecord(static_cast<std::uint32_t>(lastChunk));
        const std::uint64_t offset = kResumeRecordBytes * static_cast<std::uint64_t>(index_);
        if (recordInFile_ && shared_.resumeRecords) {
            std::memcpy(shared_.resumeRecords + offset, record.data(), record.size());
        } else if (WriteAllAt(shared_.resumeFd, record.data(), record.size(), offset)) {
            recordInFile_ = true;  // the file now reaches this record: it may be stored to
        } else {
            osError_ = errno;
            LogMessage("A exception happens when write data to config file.\n");
            return SinkAnswer::Failed;
        }
    }
    position_ += n;
    remaining_ -= n;
    if (shared_.progress) shared_.progress->fetch_add(n);
    return remaining_ == 0 ? SinkAnswer::Full : SinkAnswer::More;
}

SinkAnswer StreamFileSink::Write(const std::uint8_t* data, std::size_t size) {
    if (count_ >= size_) return SinkAnswer::Full;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - count_));
    if (!WriteAllAt(fd_, data, n, count_)) {
        osError_ = errno;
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
    if (progress_) progress_->fetch_add(n);
    return count_ == length ? SinkAnswer::Full : SinkAnswer::More;
}

ResumeRecordMap::ResumeRecordMap(int fd) {
    if (fd < 0) return;
    // One page covers the records; a page past the file's end is mapped without error, and
    // only the records already written (within the file) are ever stored to.
    void* mapped = ::mmap(nullptr, kResumeFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) records_ = static_cast<std::uint8_t*>(mapped);
}

ResumeRecordMap::~ResumeRecordMap() {
    if (records_) ::munmap(records_, kResumeFileBytes);
}
