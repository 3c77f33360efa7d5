/*
 * Writes one manifest entry to its target path, unpacking it first when it is LZMA86-compressed.
 * UnpackEntry checks the stored range and the decoded size, then hands the bytes to WriteOut,
 * which checks the CRC-32 and, on request, the SHA-256 before anything touches the disk. The bytes
 * go to a temporary file beside the target that a rename puts in place, so the target holds either
 * its old content or the whole new one. A failed or stopped write leaves nothing behind, since the
 * temporary is unlinked on destruction. keepGoing is asked during hashing, decoding and writing,
 * and a refusal ends as Stopped.
 */
#include "LauncherModule/Task/EntryWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Common/Log.h"
#include "Common/InternalCheck.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "Lzma/Lzma86.h"

namespace {

// Shared by every writer in the process, so two targets written at once never draw the same
// number; the pid in the name keeps separate processes apart.
std::atomic<unsigned> gTemporaryCounter{0};
constexpr std::size_t kWriteChunk = 1u << 20;

// A temporary file beside the target; removed unless committed.
class TemporaryTarget {
public:
    // O_EXCL makes a name already taken fail with EEXIST, and the next counter value is tried, up
    // to 16 times; any other error stops at once and leaves fd_ at -1.
    explicit TemporaryTarget(std::string target) : target_(std::move(target)) {
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            path_ = target_ + ".~" + std::to_string(::getpid()) + "-" +
                    std::to_string(gTemporaryCounter.fetch_add(1)) + ".tmp";
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    ~TemporaryTarget() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
    }
    bool Opened() const { return fd_ >= 0; }

    // Writes in chunks of kWriteChunk, asking keepGoing before each one after the first.
    enum class WriteResult { Written, Failed, Stopped };
    // Each write ends on a kWriteChunk boundary: after a short write of 300000 bytes the next asks
    // for at most 1048576 - 300000 = 748576, so keepGoing is asked exactly when written reaches a
    // whole MiB. A zero-byte write sets EIO so the caller still finds a meaningful errno.
    WriteResult Write(const std::uint8_t* data, std::size_t size, const UnpackKeepGoing& keepGoing,
                      const WriteFault& fault) {
        std::uint64_t written = 0;
        while (size > 0) {
            if (written > 0 && written % kWriteChunk == 0 && keepGoing && !keepGoing(written))
                return WriteResult::Stopped;
            if (fault) {
                if (const int error = fault(WriteStep::Stage, target_)) {
                    errno = error;
                    return WriteResult::Failed;
                }
            }
            const ssize_t n = ::write(fd_, data, std::min(size, kWriteChunk - written % kWriteChunk));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) errno = EIO;
            if (n <= 0) return WriteResult::Failed;
            data += n;
            size -= static_cast<std::size_t>(n);
            written += static_cast<std::uint64_t>(n);
        }
        return WriteResult::Written;
    }

    // fd_ is cleared before close so the destructor never closes it a second time. When close or
    // rename fails, committed_ stays false, the destructor unlinks the temporary, and errno still
    // holds the cause for WriteOut.
    bool Commit() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return false;
        if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
        committed_ = true;
        return true;
    }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

UnpackResult WriteOut(const ManifestEntry& entry, const std::uint8_t* data, std::size_t size,
                      const std::string& target, DigestCheck digest, const UnpackKeepGoing& keepGoing,
                      int* osError, const WriteFault& fault) {
    // Whatever the package claims, what replaces an installed file is what the manifest names.
    if (Crc32(data, size) != entry.origCRC) {
        LogMessage("Entry %s does not match its CRC-32; not written", WideToUtf8(entry.name).c_str());
        return UnpackResult::CrcMismatch;
    }
    // With Require, an entry that has no SHA-256 is refused like a wrong one; a nullopt from the
    // chunked hash means keepGoing said stop.
    if (digest == DigestCheck::Require) {
        if (!entry.sha256) {
            LogMessage("Entry %s does not match its sha256; not written", WideToUtf8(entry.name).c_str());
            return UnpackResult::DigestMismatch;
        }
        const std::optional<Sha256Digest> actual = Sha256OfInChunks(data, size, keepGoing);
        if (!actual) return UnpackResult::Stopped;
        if (*actual != *entry.sha256) {
            LogMessage("Entry %s does not match its sha256; not written", WideToUtf8(entry.name).c_str());
            return UnpackResult::DigestMismatch;
        }
    }
    TemporaryTarget file(target);
    if (!file.Opened()) return UnpackResult::NotOpened;
    const TemporaryTarget::WriteResult written = file.Write(data, size, keepGoing, fault);
    if (written == TemporaryTarget::WriteResult::Stopped) return UnpackResult::Stopped;
    if (written != TemporaryTarget::WriteResult::Written || !file.Commit()) {
        // Taken before LogMessage, which may change errno.
        const int error = errno;
        LogMessage("Can't write %s: %s", target.c_str(), std::strerror(error));
        if (osError) *osError = error;
        return UnpackResult::WriteFailed;
    }
    return UnpackResult::Written;
}

}  // namespace

UnpackResult UnpackEntry(const ManifestEntry& entry, const std::uint8_t* stored, std::size_t storedSize,
                         const std::u16string& target, DigestCheck digest,
                         const UnpackKeepGoing& keepGoing, int* osError, const WriteFault& fault) {
    const std::string path = NativePath(target);
    if (storedSize < entry.dataSize) {
        LogMessage("Entry %s: stored bytes out of range", WideToUtf8(entry.name).c_str());
        return UnpackResult::RangeInvalid;
    }
    // Only the first origSize stored bytes are written; anything beyond them up to dataSize is
    // ignored.
    if (entry.bCompressed == 0) {
        // Stored as it is: the stored bytes must hold the whole file.
        if (entry.origSize > entry.dataSize) {
            LogMessage("Entry %s: origSize exceeds dataSize", WideToUtf8(entry.name).c_str());
            return UnpackResult::RangeInvalid;
        }
        return WriteOut(entry, stored, entry.origSize, path, digest, keepGoing, osError, fault);
    }

    std::uint64_t unpackSize = 0;
    if (entry.dataSize < LZMA86_HEADER_SIZE || Lzma86_GetUnpackSize(stored, entry.dataSize, &unpackSize) != SZ_OK) {
        (void)LAUNCHER_CHECK(!"failed get unpack size", "LauncherTask");
        return UnpackResult::CheckFailed;
    }
    // Sizes of 4 GiB and above are refused even when they equal origSize.
    if ((unpackSize >> 32) != 0 || unpackSize != entry.origSize) {
        (void)LAUNCHER_CHECK(!"file unpack size not equals to orig size", "LauncherTask");
        return UnpackResult::CheckFailed;
    }
    // The output grows as the stream yields it, up to origSize: the largest entry bounds
    // the memory of an unpack, and a stream that ends early costs only what it yielded.
    std::vector<std::uint8_t> output;
    std::size_t inLength = entry.dataSize;
    const int decoded = Lzma86_DecodeGrowing(output, entry.origSize, stored, &inLength, keepGoing);
    // Running out of memory counts as a write failure, not as a bad stream.
    if (decoded == SZ_ERROR_MEM) {
        LogMessage("Entry %s: out of memory", WideToUtf8(entry.name).c_str());
        return UnpackResult::WriteFailed;
    }
    const std::size_t outLength = output.size();
    if (decoded == SZ_ERROR_PROGRESS) return UnpackResult::Stopped;
    if (decoded != SZ_OK) {
        (void)LAUNCHER_CHECK(!"failed decode", "LauncherTask");
        return UnpackResult::CheckFailed;
    }
    if (outLength != entry.origSize) {
        (void)LAUNCHER_CHECK(!"unpack size error", "LauncherTask");
        return UnpackResult::CheckFailed;
    }
    // An empty vector may give a null data(); a zero-length entry gets a valid pointer instead,
    // and WriteOut then checks a CRC-32 over zero bytes and writes an empty file.
    static const std::uint8_t kNothing = 0;
    return WriteOut(entry, output.empty() ? &kNothing : output.data(), outLength, path, digest, keepGoing, osError,
                    fault);
}
