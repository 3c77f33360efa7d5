// The chunk store as the publisher writes it: a folder ("chunks/" beside the sets) of pack
// files, each a run of stored chunks appended one after the other, and a catalog of every
// chunk the store holds ("catalog.cdx", the index layout without files). A chunk is stored
// once per store: publishing a later version appends only the chunks no earlier version
// stored, to one new pack. Chunks of one file that are new lie next to each other in the
// pack, so a launcher fetches a changed region with one ranged request.
//
// Packs are named by the BLAKE2b hash of their bytes and never change once written, so a
// cache or CDN may keep them for ever.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/Result.h"
#include "LauncherModule/Delta/ChunkIndex.h"

inline constexpr char kChunkCatalogName[] = "catalog.cdx";

// One chunk of a file as the chunker cut it, with its stored form.
struct PreparedChunk {
    ChunkId id{};
    std::uint32_t size = 0;
    ChunkCodec codec = ChunkCodec::Raw;
    std::vector<std::uint8_t> stored;  // empty when the store already had the chunk
    // With ChunkCodec::ZstdOnBase: the bases, in prefix order, chunks the store had before.
    std::vector<ChunkId> bases{};
};

class ChunkStoreWriter {
public:
    // Opens (or makes) the store folder and reads its catalog; a missing catalog is an empty store.
    static Result<std::unique_ptr<ChunkStoreWriter>> Open(const std::filesystem::path& folder);
    ~ChunkStoreWriter();

    // Whether the store held the chunk before this publish (safe to ask from several threads
    // while nothing is added).
    bool HadBefore(const ChunkId& id) const { return before_.count(id) != 0; }

    // Starts the index of one set.
    void Begin(ChunkIndex& index) const;
    // Appends the chunk's number in `index` to `file`, storing its bytes in the new pack
    // when neither the store nor this publish has them yet.
    Status Add(ChunkIndex& index, IndexedFile& file, const PreparedChunk& chunk);
    // Puts the new pack in place (named by its hash), names it in `index`, and writes the
    // catalog. Nothing stored: no pack is written.
    Status Finish(ChunkIndex& index);

    std::uint64_t NewChunks() const { return newChunks_; }
    std::uint64_t NewStoredBytes() const { return packSize_; }
    std::uint64_t ReusedChunks() const { return reusedChunks_; }

private:
    explicit ChunkStoreWriter(std::filesystem::path folder) : folder_(std::move(folder)) {}

    struct Known {
        IndexedChunk chunk;  // pack numbers into catalog_.packs; kNewPack for this publish's
        std::uint32_t indexNumber = 0xffffffffu;  // its number in the index being built
        std::vector<ChunkId> bases{};  // with ChunkCodec::ZstdOnBase
    };
    // The chunk's number in the index, entering it (and its bases) on first use.
    Result<std::uint32_t> EnterIndex(ChunkIndex& index, Known& known);
    static constexpr std::uint32_t kNewPack = 0xffffffffu;

    std::filesystem::path folder_;
    ChunkIndex catalog_;  // what the store held when opened
    std::unordered_map<ChunkId, Known, ChunkIdHash> known_;
    std::unordered_set<ChunkId, ChunkIdHash> before_;  // known_ when opened; never changes
    std::unordered_map<std::uint32_t, std::uint32_t> packNumbers_;  // catalog pack -> index pack
    std::uint32_t newPackNumber_ = kNewPack;  // the new pack's number in the index
    std::filesystem::path partPath_;
    std::ofstream part_;
    struct HashState;
    struct FreeHashState {
        void operator()(HashState* state) const;
    };
    std::unique_ptr<HashState, FreeHashState> packHash_;
    std::uint64_t packSize_ = 0;
    std::uint64_t newChunks_ = 0;
    std::uint64_t reusedChunks_ = 0;
    std::vector<ChunkId> added_;  // this publish's new chunks, in pack order
};
