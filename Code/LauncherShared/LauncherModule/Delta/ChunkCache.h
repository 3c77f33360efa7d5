// The chunks a delta update has fetched, kept in one file in the launcher folder
// ("<set>.cdx.chunks") until the update is installed, so that an update that is stopped
// or killed does not fetch them again. Each record is a chunk as the store keeps it:
//
//   16 bytes id, u32 size, u8 codec, u32 storedSize (little-endian), storedSize bytes
//
// A record is appended once its chunk has been checked. Opening the file checks every
// record again (decoded, hashed) and cuts the file after the last good one, so a record
// half written by a killed process, or damaged on the disk, is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "LauncherModule/Delta/ChunkCodec.h"
#include "LauncherModule/Delta/ChunkId.h"

inline constexpr char kChunkCacheSuffix[] = ".cdx.chunks";

class ChunkCache {
public:
    // Opens (or makes) the file; no link is followed. `maxChunk` bounds the records read.
    static std::optional<ChunkCache> Open(const std::string& path, std::uint32_t maxChunk);
    ChunkCache(ChunkCache&& other) noexcept;
    ChunkCache& operator=(ChunkCache&& other) noexcept;
    ~ChunkCache();

    bool Has(const ChunkId& id) const { return records_.count(id) != 0; }
    std::size_t Count() const { return records_.size(); }
    // Appends a checked chunk in its stored form.
    bool Add(const ChunkId& id, std::uint32_t size, ChunkCodec codec, const std::uint8_t* stored,
             std::size_t storedSize);
    // The chunk's bytes, decoded and checked against its id again.
    bool Read(const ChunkId& id, std::vector<std::uint8_t>& bytes) const;

private:
    struct Record {
        std::uint64_t offset = 0;  // of the stored bytes
        std::uint32_t size = 0;
        std::uint32_t storedSize = 0;
        ChunkCodec codec = ChunkCodec::Raw;
    };
    explicit ChunkCache(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t end_ = 0;
    std::unordered_map<ChunkId, Record, ChunkIdHash> records_;
};
