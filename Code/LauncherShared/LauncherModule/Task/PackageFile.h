// Read access to a package file on disk without reading it whole: each entry's stored
// bytes are mapped on their own and unmapped afterwards, so unpacking a package of several
// GiB holds about one entry in memory at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One mapped region of a file; unmapped when destroyed.
class MappedBytes {
public:
    MappedBytes() = default;
    MappedBytes(void* base, std::size_t mappedLength, const std::uint8_t* data, std::size_t size)
        : base_(base), mappedLength_(mappedLength), data_(data), size_(size) {}
    ~MappedBytes();
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void Release();
    void* base_ = nullptr;
    std::size_t mappedLength_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

class PackageFile {
public:
    // Logs "Can't ReadFile: %s" and returns nothing when the file cannot be opened.
    static std::optional<PackageFile> Open(const std::u16string& path);
    ~PackageFile();
    PackageFile(PackageFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;
    PackageFile& operator=(PackageFile&&) = delete;

    std::uint64_t Size() const { return size_; }
    // Whether [offset, offset + length) lies inside the file.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // Maps [offset, offset + length); nothing when the range is outside the file or the
    // mapping fails. A zero length yields an empty, valid region.
    std::optional<MappedBytes> Map(std::uint64_t offset, std::uint64_t length) const;

private:
    PackageFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};
