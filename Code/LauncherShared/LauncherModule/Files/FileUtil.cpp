/*
 * Implements the path, folder and file helpers declared in FileUtil.h over POSIX calls, turning
 * each UTF-16 path into UTF-8 with NativePath only at the call. FileDescriptor closes descriptors
 * on every return. IsFolder, IsFile and FileSize64 all go through StatPath, which refuses an empty
 * path. Both ReadFileBuffer overloads use ReadWholeFile, which also says whether a failure should
 * be logged; they differ in where the path comes from and in how they log. Writes and positioned
 * reads loop until every byte is moved, retrying on EINTR.
 */
#include "LauncherModule/Files/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "Common/Log.h"
#include "LauncherModule/Files/ProcessPaths.h"

namespace {

// Both separators count, so a name written with "\" splits the same way as a native one.
bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Closes a descriptor on every path out of a function.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value) : fd(value) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

// Refusing an empty path before stat makes IsFolder and IsFile answer false and FileSize64 answer
// kNoFileSize for it.
bool StatPath(const std::u16string& path, struct stat& info) {
    if (path.empty()) return false;
    return ::stat(NativePath(path).c_str(), &info) == 0;
}

enum class OpenFailure { Logged, Silent };

// Reads the whole file; on failure says whether the caller should log it.
std::unique_ptr<FileBuffer> ReadWholeFile(const std::u16string& path, OpenFailure& failure) {
    // Logged is the default; only a short read below switches it to Silent, so open, fstat, folder
    // and size refusals are logged by the path overload.
    failure = OpenFailure::Logged;
    FileDescriptor file(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return nullptr;
    struct stat info {};
    // A folder cannot be read as a file, and files of 4 GiB or more do not fit the length.
    if (::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
    // length stores file length + 1 in a uint32_t, so the largest accepted file is UINT32_MAX - 1
    // bytes, giving length UINT32_MAX.
    if (static_cast<std::uint64_t>(info.st_size) >= UINT32_MAX) return nullptr;

    auto buffer = std::make_unique<FileBuffer>();
    const std::size_t length = static_cast<std::size_t>(info.st_size);
    // The extra element is the trailing zero, so data can be read as a terminated string.
    buffer->data.assign(length + 1, 0);
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::read(file.fd, buffer->data.data() + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is end of file before the length fstat reported (the file shrank); the check
        // below rejects the partial content.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != length) {
        failure = OpenFailure::Silent;
        return nullptr;
    }
    buffer->path = path;
    buffer->length = static_cast<std::uint32_t>(length + 1);
    return buffer;
}

}  // namespace

SplitPathResult SplitPath(std::u16string_view path) {
    SplitPathResult result;
    std::size_t separator = std::u16string_view::npos;
    // Scans from the end for the last separator of either kind; "i-- > 0" reaches index 0 without
    // unsigned wrap-around.
    for (std::size_t i = path.size(); i-- > 0;) {
        if (IsSeparator(path[i])) {
            separator = i;
            break;
        }
    }
    // "report.txt" has no separator, so folder is "report.txt" and baseName and extension stay
    // empty.
    if (separator == std::u16string_view::npos) {
        result.folder = path;
        return result;
    }
    result.folder = path.substr(0, separator + 1);
    std::u16string_view rest = path.substr(separator + 1);
    // Only the last dot splits: "a\b.c.txt" gives folder "a\", baseName "b.c", extension ".txt";
    // "a/.bashrc" gives baseName "" and extension ".bashrc".
    std::size_t dot = rest.rfind(u'.');
    if (dot == std::u16string_view::npos) {
        result.baseName = rest;
    } else {
        result.baseName = rest.substr(0, dot);
        result.extension = rest.substr(dot);
    }
    return result;
}

std::u16string ToNativeSeparators(std::u16string_view path) {
    std::u16string out(path);
    for (char16_t& c : out) {
        if (c == u'\\') c = u'/';
    }
    return out;
}

std::u16string ToNativeFolder(std::u16string_view path) {
    if (path.empty()) return {};  // never the file system's root by accident
    std::u16string out = ToNativeSeparators(path);
    if (out.back() != u'/') out.push_back(u'/');
    return out;
}

bool MakeFolder(const std::u16string& path) {
    if (path.empty()) return false;
    if (::mkdir(NativePath(path).c_str(), 0755) == 0) return true;
    // EEXIST also comes back when a file has that name, so IsFolder decides whether the existing
    // entry is usable.
    return errno == EEXIST && IsFolder(path);
}

bool MakeFolderTree(const std::u16string& path) {
    std::u16string folder = ToNativeFolder(path);
    // The limit applies after the "/" is appended: a 1023-character path without one becomes 1024
    // characters and is refused.
    if (folder.empty() || folder.size() > kMaxPathChars) return false;
    std::u16string prefix;
    prefix.reserve(folder.size());
    for (char16_t c : folder) {
        // Each prefix is created when the next "/" is met: "/a/b/" makes "/a" then "/a/b"; the
        // leading "/" is skipped because the prefix is still empty.
        if (c == u'/' && !prefix.empty()) {
            if (!MakeFolder(prefix) && !IsFolder(prefix)) break;
        }
        prefix.push_back(c);
    }
    // The result rests on this check alone, so a break above yields false unless the folder exists
    // anyway.
    return IsFolder(folder);
}

bool IsFolder(const std::u16string& path) {
    struct stat info {};
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool IsFile(const std::u16string& path) {
    struct stat info {};
    return StatPath(path, info) && !S_ISDIR(info.st_mode);
}

std::uint64_t FileSize64(const std::u16string& path) {
    struct stat info {};
    if (!StatPath(path, info) || S_ISDIR(info.st_mode)) return kNoFileSize;
    return static_cast<std::uint64_t>(info.st_size);
}

bool WriteAllToFd(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes makes no progress; errno is set to EIO so the caller sees a
            // reason instead of a stale value.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAllAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        // pread leaves the descriptor's offset untouched; offset advances by each partial read,
        // and n == 0 means the file ended before size bytes.
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool RemoveFile(const std::u16string& path) {
    // Empty paths and folders are refused without a system call.
    if (path.empty() || IsFolder(path)) return false;
    return ::unlink(NativePath(path).c_str()) == 0;
}

bool CopyFileCreatingFolder(const std::u16string& source, const std::u16string& target) {
    // Its result is ignored: a folder that cannot be made shows up as the failed open of the
    // temporary file below.
    MakeFolderTree(SplitPath(target).folder);

    FileDescriptor in(::open(NativePath(source).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || S_ISDIR(info.st_mode)) return false;

    // Write beside the target and rename over it, so a failed copy never leaves a
    // half-written target behind.
    std::string temporary = NativePath(target) + ".copy-" + std::to_string(::getpid());
    bool copied = false;
    {
        // Creation applies the source's permission bits reduced by the umask; the fchmod after the
        // copy sets them to the source's bits.
        FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                  info.st_mode & 07777));
        if (out.fd < 0) return false;
        char chunk[1 << 16];
        // copied starts true; a read error or a failed write clears it, while n == 0 (end of
        // source) leaves it true.
        copied = true;
        for (;;) {
            ssize_t n = ::read(in.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) copied = false;
            if (n <= 0) break;
            if (!WriteAllToFd(out.fd, chunk, static_cast<std::size_t>(n))) {
                copied = false;
                break;
            }
        }
        ::fchmod(out.fd, info.st_mode & 07777);
        // A write error may first appear at close, so it counts as failure; setting fd to -1 stops
        // the destructor from closing it again.
        if (::close(out.fd) != 0) copied = false;
        out.fd = -1;
    }
    // rename replaces any existing target in one step; on failure the temporary file is removed
    // and the saved errno is restored.
    if (copied && ::rename(temporary.c_str(), NativePath(target).c_str()) == 0) return true;
    const int error = errno;  // the caller may report why
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

// The name is joined to the launcher folder; every failure is logged, whatever its cause.
std::unique_ptr<FileBuffer> ReadFileBuffer(const std::string& nameUtf8) {
    OpenFailure failure;
    auto buffer = ReadWholeFile(LauncherFolder() + Utf8ToWide(nameUtf8), failure);
    if (!buffer) {
        LogMessage("Can't ReadFile: %s", nameUtf8.c_str());
        return nullptr;
    }
    buffer->name = nameUtf8;
    return buffer;
}

std::unique_ptr<FileBuffer> ReadFileBuffer(const std::u16string& path) {
    OpenFailure failure;
    auto buffer = ReadWholeFile(path, failure);
    // Short reads come back null without a log line; every other failure is logged.
    if (!buffer && failure == OpenFailure::Logged) {
        LogMessage("Can't ReadFile: %s", WideToUtf8(path).c_str());
    }
    return buffer;
}

std::optional<std::string> ReadSmallFile(const std::string& nativePath, std::size_t limit) {
    FileDescriptor file(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    // Each read asks for at most the room left, so text never exceeds limit: with limit 5000, the
    // first read asks 4096 and the second 904. A read error after some bytes returns the partial
    // text.
    while (text.size() < limit) {
        const ssize_t n = ::read(file.fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}
