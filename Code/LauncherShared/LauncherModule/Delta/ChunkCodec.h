// How a chunk's bytes are kept in the store: as they are, or as one zstd frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class ChunkCodec : std::uint8_t {
    Raw = 0,   // the chunk's bytes as they are (when compressing does not make them smaller)
    Zstd = 1,  // one zstd frame
    // One zstd frame made with other chunks (its bases: the earlier version's chunks at the
    // same place of the same file) as the frame's prefix, their bytes one after the other:
    // the stored bytes are little more than what changed. Decoding needs the bases' bytes.
    ZstdOnBase = 2,
};

// The stored form of a chunk: zstd at `level` when that is smaller, else the bytes as they
// are. Returns the codec used.
ChunkCodec EncodeChunk(const std::uint8_t* data, std::size_t size, int level, std::vector<std::uint8_t>& out);

// The chunk as a frame on `base` (ChunkCodec::ZstdOnBase: the base chunks' bytes one after
// the other); false when that is not smaller than `smallerThan` bytes.
bool EncodeChunkOnBase(const std::uint8_t* data, std::size_t size, const std::uint8_t* base, std::size_t baseSize,
                       int level, std::size_t smallerThan, std::vector<std::uint8_t>& out);

// Decodes a stored chunk into exactly `size` bytes; false when the stored bytes are not a
// chunk of that size in that codec (damaged, or more or fewer bytes). ZstdOnBase needs the
// bytes the chunk was encoded on: its base chunks' bytes one after the other.
bool DecodeChunk(ChunkCodec codec, const std::uint8_t* stored, std::size_t storedSize, std::size_t size,
                 std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>* base = nullptr);

// The zstd level the publisher uses. On 16 KiB chunks of libraries, fonts and documents
// (bench_delta_choices): level 3 stores 41.7 % at 222 MB/s, level 6 39.4 % at 97 MB/s,
// level 19 36.4 % at 4 MB/s; all decode at about 1.1 GB/s. Lzma86 stores 32.7 % but
// decodes at 40 MB/s, slower than the network it would save. Level 6 made publishing
// twice as slow as casync's (which uses zstd's default, 3) for 6 % fewer bytes on
// compressible data only; level 3 it is.
inline constexpr int kChunkZstdLevel = 3;
