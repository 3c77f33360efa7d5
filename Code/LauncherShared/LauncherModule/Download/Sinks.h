// The three places a download's bytes go: one segment's region of the shared temporary
// file (with its resume record), the temporary file of a single stream, and a buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "LauncherModule/Download/ByteSink.h"

// What the four workers of a segmented download share. Each worker writes its own region
// of the temporary file and its own record of the resume file, so they need no lock: a
// block's bytes are written first, then the segment's record, then the progress counter
// is raised.
struct SharedSegmentFiles {
    int temporaryFd = -1;
    int resumeFd = -1;  // -1: no resume file
    // The resume file mapped (ResumeRecordMap), nullptr when it is not: a segment's record,
    // once written to the file, is rewritten by storing into the mapping instead of by a
    // system call per block. The stores land in the file's page cache at once, so a process
    // killed right after one leaves that record in the file, as a write would.
    std::uint8_t* resumeRecords = nullptr;
    std::atomic<std::uint64_t>* progress = nullptr;
};

// Maps the first page of a resume file for writing, shared with the file; unmaps it when
// destroyed. Records() is nullptr when the file cannot be mapped (records are then written
// with pwrite). Only bytes within the file's length may be stored to.
class ResumeRecordMap {
public:
    explicit ResumeRecordMap(int fd);
    ~ResumeRecordMap();
    ResumeRecordMap(const ResumeRecordMap&) = delete;
    ResumeRecordMap& operator=(const ResumeRecordMap&) = delete;
    std::uint8_t* Records() const { return records_; }

private:
    std::uint8_t* records_ = nullptr;
};

// Resume records count in chunks of this size: a resumed segment fetches at most one
// chunk again.
inline constexpr std::size_t kResumeChunkBytes = 2048;

// One segment's region [position, position + remaining) of the temporary file. Bytes
// beyond the region are dropped: a server that sends more than asked cannot make a
// worker write into its neighbour's region.
class SegmentSink final : public ByteSink {
public:
    SegmentSink(SharedSegmentFiles& shared, int index, std::uint64_t position, std::uint64_t remaining)
        : shared_(shared), index_(index), position_(position), remaining_(remaining) {}
    SinkAnswer Write(const std::uint8_t* data, std::size_t size) override;
    std::uint64_t Position() const { return position_; }
    std::uint64_t Remaining() const { return remaining_; }
    int OsError() const override { return osError_; }

private:
    SharedSegmentFiles& shared_;
    int osError_ = 0;
    int index_;
    std::uint64_t position_;
    std::uint64_t remaining_;
    bool recordInFile_ = false;  // this sink has written its record (the file reaches it)
};

// The single stream: bytes at the running offset of the temporary file, up to its size.
// A stream taken over by another server starts where the previous one ended (start).
class StreamFileSink final : public ByteSink {
public:
    StreamFileSink(int fd, std::uint64_t size, std::atomic<std::uint64_t>* progress, std::uint64_t start = 0)
        : fd_(fd), size_(size), progress_(progress), count_(start) {}
    SinkAnswer Write(const std::uint8_t* data, std::size_t size) override;
    std::uint64_t Count() const { return count_; }
    int OsError() const override { return osError_; }

private:
    int fd_;
    int osError_ = 0;
    std::uint64_t size_;
    std::atomic<std::uint64_t>* progress_;
    std::uint64_t count_ = 0;
};

// A byte buffer of fixed length; the received bytes replace its zeros from the start and
// never go past its end.
class MemorySink final : public ByteSink {
public:
    // progress, when given, is raised by every byte stored; start is the count of bytes
    // already in place (a transfer taken over by another server goes on from there).
    explicit MemorySink(std::vector<std::uint8_t>& buffer, std::atomic<std::uint64_t>* progress = nullptr,
                        std::uint64_t start = 0)
        : buffer_(buffer), progress_(progress), count_(start) {}
    SinkAnswer Write(const std::uint8_t* data, std::size_t size) override;
    std::uint64_t Count() const { return count_; }

private:
    std::vector<std::uint8_t>& buffer_;
    std::atomic<std::uint64_t>* progress_;
    std::uint64_t count_ = 0;
};
