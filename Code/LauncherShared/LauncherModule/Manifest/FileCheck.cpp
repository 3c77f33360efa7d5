/*
 * Decides whether installed files and the package match the manifest. A stat first rules out
 * missing, wrong-kind or wrong-length files without opening them; then the bytes are read in 1 MiB
 * chunks and folded into a CRC-32, and optionally a SHA-256, in one pass. CheckFileWithBuffer is
 * the shared core behind CheckFile, IsEntryCurrent and CheckEntries, which differ in who logs and
 * how many threads share the work. IsPackageCurrent reads a large package as two halves through
 * one descriptor and joins the two CRCs.
 */
#include "LauncherModule/Manifest/FileCheck.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include "Common/Log.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ManifestReader.h"
#include "LauncherModule/Manifest/Sha256.h"

namespace {

// Large enough that system-call overhead vanishes, small enough to stay in the caches.
constexpr std::size_t kChunkBytes = 1 << 20;
// Files at least this large are checksummed in parts on two threads.
constexpr std::uint64_t kSplitBytes = 64ull << 20;

// Closes the descriptor it owns.
class FileDescriptor {
public:
    // Copying is deleted so the descriptor is closed once; OpenForReading can still return one by
    // value because a returned prvalue is constructed in place.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

FileDescriptor OpenForReading(const std::u16string& path) {
    return FileDescriptor(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
}

enum class RangeResult { Done, ReadError, ShortRead, Stopped };

// CRC-32 of `length` bytes from `offset`, read with pread so that several threads can share
// one descriptor.
RangeResult Crc32OfRange(int fd, std::uint64_t offset, std::uint64_t length, std::uint32_t& crc,
                         std::vector<std::uint8_t>& buffer, const std::stop_token& stop,
                         Sha256Stream* sha = nullptr) {
    // The CRC restarts at 0 for each range; a caller that splits a file joins the parts with
    // Crc32Combine rather than passing a running value.
    crc = 0;
    // Small files need no full chunk; a buffer that is reused keeps its largest size.
    const auto needed = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkBytes));
    if (buffer.size() < needed) buffer.resize(needed);
    while (length > 0) {
        if (stop.stop_requested()) return RangeResult::Stopped;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0) {
            // A read interrupted by a signal is retried with the same offset and length, since
            // nothing was consumed.
            if (errno == EINTR) continue;
            return RangeResult::ReadError;
        }
        // End of file came before `length` bytes were read: the file is shorter than the caller's
        // expected size, for example because it was truncated after the stat.
        if (got == 0) return RangeResult::ShortRead;
        crc = Crc32(buffer.data(), static_cast<std::size_t>(got), crc);
        if (sha) sha->Update(buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return RangeResult::Done;
}

// The stat part of the check: existence, kind and length, without opening the file.
FileState CheckMetadata(const std::u16string& path, std::uint64_t expectedSize) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file of the right length passes as that
    // file.
    if (::stat(NativePath(path).c_str(), &info) != 0) return FileState::Missing;
    if (!S_ISREG(info.st_mode)) return FileState::NotAFile;
    if (static_cast<std::uint64_t>(info.st_size) != expectedSize) return FileState::SizeDiffers;
    return FileState::Current;
}

FileState FromRange(RangeResult result, std::uint32_t crc, std::uint32_t expectedCrc) {
    switch (result) {
        case RangeResult::Done: return crc == expectedCrc ? FileState::Current : FileState::CrcDiffers;
        case RangeResult::ReadError: return FileState::Unreadable;
        // The file shrank while it was read: it is not the file the manifest describes.
        case RangeResult::ShortRead: return FileState::CrcDiffers;
        case RangeResult::Stopped: return FileState::NotChecked;
    }
    return FileState::Unreadable;
}

// The metadata is checked first, so a missing or wrong-length file costs one stat and no open.
// openFailed is reported rather than logged, so CheckEntries can emit its log lines after all
// threads finish. The buffer belongs to the caller and is reused across files by one worker.
FileState CheckFileWithBuffer(const std::u16string& path, std::uint64_t expectedSize,
                              std::uint32_t expectedCrc, std::vector<std::uint8_t>& buffer,
                              const std::stop_token& stop, bool& openFailed,
                              const Sha256Digest* expectedSha = nullptr) {
    openFailed = false;
    if (stop.stop_requested()) return FileState::NotChecked;
    const FileState meta = CheckMetadata(path, expectedSize);
    if (meta != FileState::Current) return meta;
    FileDescriptor fd = OpenForReading(path);
    if (!fd) {
        openFailed = true;
        return FileState::Unreadable;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint32_t crc = 0;
    std::optional<Sha256Stream> sha;
    if (expectedSha) sha.emplace();
    const RangeResult result =
        Crc32OfRange(fd.get(), 0, expectedSize, crc, buffer, stop, sha ? &*sha : nullptr);
    const FileState state = FromRange(result, crc, expectedCrc);
    // The SHA-256 is compared only when the CRC already matched and a digest was expected, so a
    // CRC mismatch stays CrcDiffers even in a deep check.
    if (state != FileState::Current || !sha || !expectedSha) return state;
    return sha->Finish() == *expectedSha ? FileState::Current : FileState::DigestDiffers;
}

void LogCantRead(const std::u16string& path) {
    LogMessage("Can't ReadFile: %s", WideToUtf8(path).c_str());
}

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
    if (size == 0) return crc;  // a null buffer must not restart a running CRC
    // libdeflate computes the very CRC-32 of zlib, several times faster (carry-less
    // multiplication where the processor has it), which decides how fast trees are checked.
    return libdeflate_crc32(crc, data, size);
}

std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // Appending zero bytes leaves a CRC unchanged, so the first value is the answer.
    if (secondLength == 0) return first;
    return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

FileState CheckFile(const std::u16string& path, std::uint64_t expectedSize,
                    std::uint32_t expectedCrc, std::stop_token stop) {
    std::vector<std::uint8_t> buffer;
    bool openFailed = false;
    return CheckFileWithBuffer(path, expectedSize, expectedCrc, buffer, stop, openFailed);
}

bool IsEntryCurrent(const ManifestEntry& entry, const std::u16string& launcherFolder) {
    const std::u16string path = EntryInstallPath(entry, launcherFolder);
    std::vector<std::uint8_t> buffer;
    bool openFailed = false;
    const FileState state =
        CheckFileWithBuffer(path, entry.origSize, entry.origCRC, buffer, {}, openFailed);
    if (openFailed) LogCantRead(path);
    return state == FileState::Current;
}

bool IsPackageCurrent(const std::u16string& packagePath, std::uint32_t totalSize,
                      std::uint32_t crc, std::stop_token stop) {
    if (CheckMetadata(packagePath, totalSize) != FileState::Current) return false;
    FileDescriptor fd = OpenForReading(packagePath);
    if (!fd) {
        LogCantRead(packagePath);
        return false;
    }
    auto inOnePass = [&] {
        std::vector<std::uint8_t> buffer;
        std::uint32_t actual = 0;
        const RangeResult result = Crc32OfRange(fd.get(), 0, totalSize, actual, buffer, stop);
        return FromRange(result, actual, crc) == FileState::Current;
    };
    // Below kSplitBytes, or with fewer than two processors, the package is read in one pass on
    // this thread.
    if (totalSize < kSplitBytes || std::thread::hardware_concurrency() < 2) return inOnePass();
    // Two halves on two threads; zlib joins their CRCs into the whole file's.
    const std::uint64_t firstLength = totalSize / 2;
    const std::uint64_t secondLength = totalSize - firstLength;
    std::uint32_t firstCrc = 0;
    std::uint32_t secondCrc = 0;
    RangeResult firstResult = RangeResult::Done;
    RangeResult secondResult = RangeResult::Done;
    {
        std::jthread second;
        if (!StartThread(second, "package check", [&] {
                std::vector<std::uint8_t> buffer;
                secondResult = Crc32OfRange(fd.get(), firstLength, secondLength, secondCrc, buffer, stop);
            }))
            return inOnePass();
        std::vector<std::uint8_t> buffer;
        firstResult = Crc32OfRange(fd.get(), 0, firstLength, firstCrc, buffer, stop);
    }
    // A stopped, short or failed read of either half answers false, just as a CRC mismatch does.
    if (firstResult != RangeResult::Done || secondResult != RangeResult::Done) return false;
    return Crc32Combine(firstCrc, secondCrc, secondLength) == crc;
}

std::vector<FileState> CheckEntries(const std::vector<ManifestEntry>& entries,
                                    const std::u16string& launcherFolder, std::stop_token stop,
                                    unsigned threads, CheckDepth depth) {
    const std::size_t count = entries.size();
    std::vector<FileState> states(count, FileState::NotChecked);
    // The flags are value-initialised to false. Each slot is written only by the worker that
    // checked that entry, so plain bools need no locking.
    std::unique_ptr<bool[]> openFailed(new bool[count]());
    // For example, with 16 processors and 3 entries, threads becomes min(8, 3) = 3. With no
    // entries it stays 1, and work() finds nothing to take.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));

    // Workers take the next unchecked entry; each writes only its own slots, so the result
    // does not depend on how the work was shared out.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<std::uint8_t> buffer;
        // next++ hands out each index once across all workers; a worker stops at the first index
        // past the end.
        for (std::size_t i = next++; i < count; i = next++) {
            const ManifestEntry& entry = entries[i];
            // A deep check hashes only entries whose manifest carries a digest; the others get the
            // CRC check alone.
            const Sha256Digest* sha = depth == CheckDepth::Deep && entry.sha256 ? &*entry.sha256 : nullptr;
            states[i] = CheckFileWithBuffer(EntryInstallPath(entry, launcherFolder), entry.origSize,
                                            entry.origCRC, buffer, stop, openFailed[i], sha);
        }
    };
    {
        // Leaving this scope joins every helper, so all states and openFailed slots are final
        // before the logging loop.
        std::vector<std::jthread> helpers;
        // A helper that cannot be started leaves its share to this thread.
        for (unsigned t = 1; t < threads; ++t)
            if (!AddThread(helpers, "file check", work)) break;
        work();
    }
    // Paths are rebuilt here for logging, so the workers store only a flag per entry.
    for (std::size_t i = 0; i < count; ++i)
        if (openFailed[i]) LogCantRead(EntryInstallPath(entries[i], launcherFolder));
    return states;
}

// Unlike the CRC checks, this reads sequentially with read() and has no expected size: it makes no
// stat first and hashes every byte up to end of file.
bool Sha256OfFile(const std::u16string& path, Sha256Digest& digest, std::stop_token stop) {
    FileDescriptor fd = OpenForReading(path);
    if (!fd) return false;
    Sha256Stream sha;
    std::vector<std::uint8_t> buffer(kChunkBytes);
    while (true) {
        if (stop.stop_requested()) return false;
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        sha.Update(buffer.data(), static_cast<std::size_t>(got));
    }
    digest = sha.Finish();
    return true;
}
