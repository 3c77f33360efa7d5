/*
 * Appends verified chunk records to one file and rebuilds an in-memory index of them on open. Open
 * scans from the start, bounds-checks each header, decodes and rehashes each record, indexes the
 * good ones in records_ and truncates the file after the last one. Add writes a new record at end_
 * and indexes it only after the whole write succeeded. Read decodes and rehashes again. The object
 * owns fd_, and its destructor closes it.
 */
#include "LauncherModule/Delta/ChunkCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "LauncherModule/Files/FileUtil.h"

namespace {

// The header is 16 + 4 + 1 + 4 = 25 bytes: the id, size, codec and storedSize.
constexpr std::size_t kIdBytes = sizeof(ChunkId);
constexpr std::size_t kHeaderBytes = kIdBytes + 4 + 1 + 4;

// Little-endian, least significant byte first, so the file reads the same on any host. For
// example, 0x12345678 is written as 78 56 34 12.
void Put32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

std::optional<ChunkCache> ChunkCache::Open(const std::string& path, std::uint32_t maxChunk) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    // Made at once so that every early return below closes the descriptor through the destructor.
    ChunkCache cache(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> stored, bytes;
    while (offset + kHeaderBytes <= fileSize) {
        std::uint8_t header[kHeaderBytes];
        if (!ReadAllAt(fd, header, sizeof header, offset)) break;
        ChunkId id{};
        std::memcpy(id.data(), header, id.size());
        const std::uint32_t size = Get32(header + kIdBytes);
        const auto codec = static_cast<ChunkCodec>(header[kIdBytes + 4]);
        const std::uint32_t storedSize = Get32(header + kIdBytes + 5);
        // These bounds are checked before anything is allocated. With maxChunk 65536, storedSize
        // may be at most 65536 + 8192 + 1024 = 74752. A zero size, an oversize, or a record
        // running past the end of the file stops the scan.
        if (size == 0 || size > maxChunk || storedSize > maxChunk + maxChunk / 8 + 1024 ||
            offset + kHeaderBytes + storedSize > fileSize)
            break;
        stored.resize(storedSize);
        if (!ReadAllAt(fd, stored.data(), storedSize, offset + kHeaderBytes)) break;
        // An unknown codec byte, a failed decode, or a hash that differs from the stored id also
        // stops the scan. For a repeated id, the later record's entry replaces the earlier one.
        if (!DecodeChunk(codec, stored.data(), storedSize, size, bytes) || ChunkIdOf(bytes.data(), bytes.size()) != id)
            break;
        cache.records_[id] = Record{offset + kHeaderBytes, size, storedSize, codec};
        offset += kHeaderBytes + storedSize;
    }
    // What follows the last good record (a half-written or damaged one) goes.
    if (offset != fileSize && ::ftruncate(fd, static_cast<off_t>(offset)) != 0) return std::nullopt;
    cache.end_ = offset;
    return cache;
}

ChunkCache::ChunkCache(ChunkCache&& other) noexcept
    : fd_(other.fd_), end_(other.end_), records_(std::move(other.records_)) {
    // The moved-from object keeps no descriptor, so its destructor does not close the one now
    // owned here.
    other.fd_ = -1;
}

ChunkCache& ChunkCache::operator=(ChunkCache&& other) noexcept {
    // Swapping hands this object's old descriptor to other, whose destructor closes it.
    std::swap(fd_, other.fd_);
    std::swap(end_, other.end_);
    std::swap(records_, other.records_);
    return *this;
}

ChunkCache::~ChunkCache() {
    if (fd_ >= 0) ::close(fd_);
}

bool ChunkCache::Add(const ChunkId& id, std::uint32_t size, ChunkCodec codec, const std::uint8_t* stored,
                     std::size_t storedSize) {
    // An id already indexed is accepted without writing, so Add never appends a second copy.
    if (Has(id)) return true;
    std::vector<std::uint8_t> record(kHeaderBytes + storedSize);
    std::memcpy(record.data(), id.data(), id.size());
    Put32(record.data() + kIdBytes, size);
    record[kIdBytes + 4] = static_cast<std::uint8_t>(codec);
    Put32(record.data() + kIdBytes + 5, static_cast<std::uint32_t>(storedSize));
    std::memcpy(record.data() + kHeaderBytes, stored, storedSize);
    // pwrite at explicit offsets leaves the file position alone and may write less than asked. The
    // loop continues from where it stopped.
    std::size_t written = 0;
    while (written < record.size()) {
        const ssize_t n = ::pwrite(fd_, record.data() + written, record.size() - written,
                                   static_cast<off_t>(end_ + written));
        if (n <= 0) {
            // A partial record is cut off again, so the file stays a run of whole records.
            if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {}
            // records_ and end_ are untouched on failure, so the next Add writes at the same
            // place.
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Indexed only after every byte is on disk. The offset points past the 25-byte header to the
    // stored bytes.
    records_[id] = Record{end_ + kHeaderBytes, size, static_cast<std::uint32_t>(storedSize), codec};
    end_ += record.size();
    return true;
}

bool ChunkCache::Read(const ChunkId& id, std::vector<std::uint8_t>& bytes) const {
    const auto it = records_.find(id);
    if (it == records_.end()) return false;
    std::vector<std::uint8_t> stored(it->second.storedSize);
    // The bytes are checked again on every read, so a record damaged on disk since Open gives
    // false rather than wrong data.
    return ReadAllAt(fd_, stored.data(), stored.size(), it->second.offset) &&
           DecodeChunk(it->second.codec, stored.data(), stored.size(), it->second.size, bytes) &&
           ChunkIdOf(bytes.data(), bytes.size()) == id;
}
