/*
 * Opens a regular file read-only and maps byte ranges of it on demand. PackageFile owns the
 * descriptor and the size taken at open. Map rounds the offset down to a page boundary, since mmap
 * needs a page-aligned file offset, and returns a MappedBytes whose data points at the requested
 * offset inside that larger mapping. MappedBytes owns the mapping and unmaps it when destroyed or
 * assigned over; a moved-from object is left empty, so a region is unmapped once.
 */
#include "LauncherModule/Task/PackageFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "Common/Log.h"
#include "LauncherModule/Files/FileUtil.h"

MappedBytes::~MappedBytes() { Release(); }

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mappedLength_(std::exchange(other.mappedLength_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
    if (this != &other) {
        // Drops this object's own region first, or it would never be unmapped.
        Release();
        base_ = std::exchange(other.base_, nullptr);
        mappedLength_ = std::exchange(other.mappedLength_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedBytes::Release() {
    // An empty region, such as a zero-length map, has no base and nothing to unmap.
    if (base_) ::munmap(base_, mappedLength_);
    base_ = nullptr;
    mappedLength_ = 0;
    data_ = nullptr;
    size_ = 0;
}

std::optional<PackageFile> PackageFile::Open(const std::u16string& path) {
    const std::string native = NativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // Directories and devices are refused, since Holds relies on the size being the file's length.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        LogMessage("Can't ReadFile: %s", native.c_str());
        return std::nullopt;
    }
    // The size is fixed here; later growth of the file is outside every range Holds accepts.
    return PackageFile(fd, static_cast<std::uint64_t>(info.st_size));
}

PackageFile::~PackageFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<MappedBytes> PackageFile::Map(std::uint64_t offset, std::uint64_t length) const {
    if (!Holds(offset, length)) return std::nullopt;
    // mmap does not take a zero length, so an empty range gets an empty region without a mapping.
    if (length == 0) return MappedBytes();
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, offset 10000 and length 500: start 8192, mapped 1808 + 500 = 2308
    // bytes, and data begins at base + 1808.
    const std::uint64_t start = offset - offset % page;
    const std::uint64_t mapped = offset - start + length;
    // Where size_t is narrower than 64 bits, a range larger than it can address fails here instead
    // of being truncated.
    if (mapped > SIZE_MAX) return std::nullopt;
    void* base = ::mmap(nullptr, static_cast<std::size_t>(mapped), PROT_READ, MAP_PRIVATE, fd_,
                        static_cast<off_t>(start));
    if (base == MAP_FAILED) return std::nullopt;
    // The bytes are read once, front to back.
    ::madvise(base, static_cast<std::size_t>(mapped), MADV_SEQUENTIAL);
    return MappedBytes(base, static_cast<std::size_t>(mapped),
                       static_cast<const std::uint8_t*>(base) + (offset - start),
                       static_cast<std::size_t>(length));
}
