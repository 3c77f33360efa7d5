// The chunk index decoder on arbitrary bytes after the magic (the frame's own checks), and
// on arbitrary bytes packed into a valid checked frame (the payload's parser, which random
// bytes alone never reach): whatever decodes must describe files whose sizes are the sums
// of their chunks, with every number in range, and encode to an index that decodes to the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zstd.h>

#include "LauncherModule/Delta/ChunkIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes = {'L', 'C', 'X', '2'};
    // Input that starts as a frame goes in as it is; anything else becomes a frame's payload.
    static const std::uint8_t kFrameMagic[] = {0x28, 0xb5, 0x2f, 0xfd};
    if (size >= sizeof kFrameMagic && std::memcmp(data, kFrameMagic, sizeof kFrameMagic) == 0) {
        bytes.insert(bytes.end(), data, data + size);
    } else {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
        std::vector<std::uint8_t> frame(ZSTD_compressBound(size));
        const std::size_t framed = ZSTD_compress2(context, frame.data(), frame.size(), data, size);
        ZSTD_freeCCtx(context);
        if (ZSTD_isError(framed)) std::abort();
        bytes.insert(bytes.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(framed));
    }
    const std::optional<ChunkIndex> index = DecodeChunkIndex(bytes.data(), bytes.size(), 1u << 20);
    if (!index) return 0;
    for (const IndexedFile& file : index->files) {
        std::uint64_t sum = 0;
        for (const std::uint32_t number : file.chunks) {
            if (number >= index->chunks.size()) std::abort();
            sum += index->chunks[number].size;
        }
        if (sum != file.size) std::abort();
    }
    for (const IndexedChunk& chunk : index->chunks) {
        if (chunk.pack >= index->packs.size()) std::abort();
        // What a request asks for (and a buffer holds) for one chunk stays near its size.
        if (chunk.codec == ChunkCodec::Raw ? chunk.storedSize != chunk.size
                                           : chunk.storedSize > ZSTD_COMPRESSBOUND(chunk.size))
            std::abort();
        // Bases: in range, not chunks on bases themselves, within the count and bytes a
        // launcher keeps for them.
        if ((chunk.codec == ChunkCodec::ZstdOnBase) == chunk.bases.empty()) std::abort();
        if (chunk.bases.size() > kMaxChunkBases) std::abort();
        std::uint64_t baseBytes = 0;
        for (const std::uint32_t base : chunk.bases) {
            if (base >= index->chunks.size() || index->chunks[base].codec == ChunkCodec::ZstdOnBase) std::abort();
            baseBytes += index->chunks[base].size;
        }
        if (baseBytes > MaxBaseBytes(index->params)) std::abort();
    }
    const std::vector<std::uint8_t> again = EncodeChunkIndex(*index);
    const std::optional<ChunkIndex> decoded = DecodeChunkIndex(again.data(), again.size(), 1u << 20);
    if (!decoded || decoded->files.size() != index->files.size() || decoded->chunks.size() != index->chunks.size())
        std::abort();
    for (std::size_t i = 0; i < index->chunks.size(); ++i)
        if (decoded->chunks[i].bases != index->chunks[i].bases) std::abort();
    return 0;
}
