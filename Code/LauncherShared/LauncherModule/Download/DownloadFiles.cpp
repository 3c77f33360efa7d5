/*
 * Thin POSIX wrappers for a download's files. UniqueFd owns and closes a descriptor, OpenOrCreate
 * and OpenTemporaryFile pick, open and lock a temporary file, and the read and write helpers loop
 * over partial transfers and EINTR.
 */
#include "LauncherModule/Download/DownloadFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without the self-move guard, Close would drop the descriptor before Release could hand it
    // back.
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

void UniqueFd::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<OpenedFile> OpenOrCreate(const std::string& path) {
    OpenedFile file;
    file.path = path;
    // O_EXCL makes created true only when this call made the file. O_CLOEXEC keeps started
    // programs from inheriting the descriptor.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        file.created = true;
    } else if (errno == EEXIST) {
        // Never through a symlink planted at the name: it could point anywhere.
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // Refuses anything but a regular file, such as a directory or FIFO. The descriptor is closed
    // here because no UniqueFd owns it yet.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    file.fd = UniqueFd(fd);
    return file;
}

std::optional<OpenedFile> OpenTemporaryFile(const std::string& folder, const std::string& localName) {
    // Example: folder "/d/" and localName "a.bin" try "/d/a.bin.td", then "/d/a.bin_0.td" through
    // "/d/a.bin_15.td", 17 names in all. The folder is concatenated directly, so it must end with
    // a separator.
    for (int k = -1; k < kTemporaryAlternatives; ++k) {
        const std::string path =
            folder + localName + (k < 0 ? std::string() : "_" + std::to_string(k)) + ".td";
        auto file = OpenOrCreate(path);
        if (!file) continue;
        // Another download of the same file (in this process or another) holds the name.
        if (::flock(file->fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        return file;
    }
    return std::nullopt;
}

bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes while bytes remain is treated as a failure, with errno set to EIO so
        // the caller still has a cause.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::size_t ReadUpTo(int fd, void* data, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(data);
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = ::pread(fd, bytes + total, size - total, static_cast<off_t>(offset + total));
        if (n < 0 && errno == EINTR) continue;
        // 0 means end of file, so the count can fall short of size. Any error other than EINTR
        // also ends the loop with what was read so far.
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

bool SetFileLength(int fd, std::uint64_t length) {
    // ftruncate both extends the file, with zero bytes, and shortens it.
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool RemovePath(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenamePath(const std::string& from, const std::string& to) {
    // On POSIX, std::rename replaces an existing file at the destination.
    return std::rename(from.c_str(), to.c_str()) == 0;
}
