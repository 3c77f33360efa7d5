// The chunk index of one content set ("<set>.cdx" beside "<set>.crc"): every file of the
// set as a list of chunks, and where each chunk lies in the chunk store. Its SHA-256 is in
// the set's signed statement, so a launcher that trusts the statement trusts the index.
//
// File: "LCX2" followed by one zstd frame (with its content size) holding:
//
//   string set, string version                     which set the index describes
//   varint minSize, avgSize, maxSize              the chunker's sizes
//   varint packCount, then packCount strings      pack files below "chunks/" ("<hex>.pack")
//   varint chunkCount, then per chunk:
//     16 bytes id (ChunkId.h), varint size, u8 codec, varint pack (index into the packs),
//     svarint offset - (end of the previous chunk of the same pack, 0 for its first),
//     varint storedSize, and with codec 2 (ZstdOnBase) varint baseCount (1 to
//     kMaxChunkBases), then the chunk number of the first base as a varint and of each
//     further one as an svarint: number - (previous + 1). The bases are chunks not of
//     codec 2 themselves; their bytes one after the other, in this order, are the frame's
//     prefix.
//   varint fileCount, then per file:
//     string path (UTF-8, "/" separators, as in the manifest), varint size,
//     32 bytes SHA-256, varint count, then count svarints: chunk number - (previous + 1)
//
// Strings are a varint length and that many bytes; varints are LEB128 (at most 10 bytes),
// svarints zigzag-coded varints. The differences are 0 for chunks that follow each other,
// which the frame then stores in almost nothing.
// A file's size is the sum of its chunks' sizes. The same layout without files is the
// publisher's catalog of everything in a store.
//
// "LCX1", the first layout, differs only in codec 2: one base, as a varint. It is still
// read (a store's catalog may be in it); the encoder writes "LCX2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LauncherModule/Delta/ChunkCodec.h"
#include "LauncherModule/Delta/ChunkId.h"
#include "LauncherModule/Delta/Chunker.h"
#include "LauncherModule/Manifest/ManifestEntry.h"

inline constexpr char kChunkIndexSuffix[] = ".cdx";
inline constexpr char kChunkStoreFolder[] = "chunks/";
// The most an index may take, as fetched and as decoded.
inline constexpr std::size_t kMaxChunkIndexBytes = 256u << 20;
// The most bases one chunk may name, and the most bytes they may hold together (four of
// the chunker's largest chunks): the launcher keeps a chunk's bases in memory while it
// decodes the chunk, so an index cannot make that buffer large.
inline constexpr std::size_t kMaxChunkBases = 16;
inline std::uint64_t MaxBaseBytes(const ChunkParams& params) { return 4ull * params.maxSize; }

struct IndexedChunk {
    ChunkId id{};
    std::uint32_t size = 0;  // bytes of the chunk
    ChunkCodec codec = ChunkCodec::Raw;
    std::uint32_t pack = 0;  // index into ChunkIndex::packs
    std::uint64_t offset = 0;  // of the stored bytes in the pack
    std::uint32_t storedSize = 0;
    // With ChunkCodec::ZstdOnBase: the base chunks' numbers, in the order their bytes make
    // the frame's prefix.
    std::vector<std::uint32_t> bases{};
};

struct IndexedFile {
    std::string path;
    std::uint64_t size = 0;
    Sha256Digest sha256{};
    std::vector<std::uint32_t> chunks;  // numbers into ChunkIndex::chunks, in file order
};

struct ChunkIndex {
    std::string setName;
    std::string version;
    ChunkParams params;
    std::vector<std::string> packs;
    std::vector<IndexedChunk> chunks;
    std::vector<IndexedFile> files;

    const IndexedFile* FindFile(const std::string& path) const;
};

std::vector<std::uint8_t> EncodeChunkIndex(const ChunkIndex& index);

// Refuses anything malformed: wrong magic, a frame that is damaged, larger than
// `maxDecodedBytes` or followed by more bytes, counts beyond the data, chunk numbers or pack
// numbers out of range, chunks larger than the chunker's maximum, bases that are the chunk
// itself, have bases of their own, repeat, or are more or larger than the limits above,
// file sizes that are not the sum of their chunks, unsafe paths or pack names, duplicate
// paths, trailing bytes.
std::optional<ChunkIndex> DecodeChunkIndex(const std::uint8_t* data, std::size_t size,
                                           std::size_t maxDecodedBytes = kMaxChunkIndexBytes);

// "<hex>.pack": the only pack names an index may use.
bool IsPackName(const std::string& name);
