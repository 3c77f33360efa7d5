// Content-defined chunking: files are cut where a rolling hash of the last bytes meets a
// condition, so an insertion or deletion moves only the cuts next to it and every other
// chunk keeps its bytes (and its id). The hash is a gear hash (one table lookup, one shift
// and one add per byte); cuts use two masks around the average size (fewer cut bits before
// it, more after), which keeps chunk sizes close to the average, and no cut is made before
// the minimum or after the maximum size.
//
// The gear table and the masks are part of the published format: the publisher and the
// launcher must cut the same bytes at the same places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ChunkParams {
    std::uint32_t minSize = 4 * 1024;
    std::uint32_t avgSize = 16 * 1024;  // a power of two
    std::uint32_t maxSize = 64 * 1024;

    bool operator==(const ChunkParams&) const = default;
};

// The sizes the publisher uses, chosen with bench_delta_choices (Bench/delta) on 96 MiB of
// libraries, fonts and documents: against 8 KiB chunks an average of 16 KiB halves the index
// (about 2 MiB per GiB) and costs a third more on scattered 4 KiB edits; 32 and 64 KiB save
// little more index and fetch up to twice as much on scattered edits.
ChunkParams DefaultChunkParams();

// Limits an index may ask the launcher to chunk with.
inline constexpr std::uint32_t kMinChunkFloor = 256;
inline constexpr std::uint32_t kMaxChunkCeiling = 4u << 20;
bool ValidChunkParams(const ChunkParams& params);

class Chunker {
public:
    explicit Chunker(const ChunkParams& params);
    // The length of the first chunk of data[0, size): size itself when size is at most the
    // minimum, else at most the maximum.
    std::size_t Cut(const std::uint8_t* data, std::size_t size) const;
    // Every chunk length of a whole buffer, in order.
    std::vector<std::uint32_t> Split(const std::uint8_t* data, std::size_t size) const;
    const ChunkParams& Params() const { return params_; }

private:
    ChunkParams params_;
    std::uint64_t maskSmall_ = 0;  // before the average: harder to meet
    std::uint64_t maskLarge_ = 0;  // after it: easier
};
