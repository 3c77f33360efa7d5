/*
 * Encodes and decodes chunks with zstd, each function keeping its own per-thread context that
 * lives until its thread ends. EncodeChunk falls back to the raw bytes whenever zstd does not make
 * them strictly smaller. EncodeChunkOnBase compresses against a prefix of base bytes and fails
 * instead of falling back. DecodeChunk checks the frame's declared and actual length against the
 * expected chunk size before decompressing into a buffer of exactly that size.
 */
#include "LauncherModule/Delta/ChunkCodec.h"

#include <zstd.h>

#include <memory>

namespace {
struct FreeCCtx {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDCtx {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
}  // namespace

ChunkCodec EncodeChunk(const std::uint8_t* data, std::size_t size, int level, std::vector<std::uint8_t>& out) {
    // compressBound is the largest frame zstd can make from size bytes, so the output buffer is
    // never too small.
    out.resize(ZSTD_compressBound(size));
    // One context per thread: making one per chunk would cost more than small chunks do.
    thread_local const std::unique_ptr<ZSTD_CCtx, FreeCCtx> owned(ZSTD_createCCtx());
    ZSTD_CCtx* context = owned.get();
    const std::size_t packed =
        context ? ZSTD_compressCCtx(context, out.data(), out.size(), data, size, level) : 0;
    // Zstd is chosen only when strictly smaller. A 16384-byte chunk that packs to exactly 16384
    // bytes is stored raw. A context that could not be created also gives raw.
    if (context && !ZSTD_isError(packed) && packed < size) {
        out.resize(packed);
        return ChunkCodec::Zstd;
    }
    out.assign(data, data + size);
    return ChunkCodec::Raw;
}

bool EncodeChunkOnBase(const std::uint8_t* data, std::size_t size, const std::uint8_t* base, std::size_t baseSize,
                       int level, std::size_t smallerThan, std::vector<std::uint8_t>& out) {
    thread_local const std::unique_ptr<ZSTD_CCtx, FreeCCtx> owned(ZSTD_createCCtx());
    ZSTD_CCtx* context = owned.get();
    if (!context) return false;
    // The context is reused, so the previous level and prefix are cleared first. A referenced
    // prefix applies to one frame only and is not copied, so base must stay valid until
    // ZSTD_compress2 returns.
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    out.resize(ZSTD_compressBound(size));
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_refPrefix(context, base, baseSize)))
        return false;
    const std::size_t packed = ZSTD_compress2(context, out.data(), out.size(), data, size);
    // There is no raw fallback here: on false, out holds no usable frame, and choosing another
    // codec is left to the caller.
    if (ZSTD_isError(packed) || packed >= smallerThan) return false;
    out.resize(packed);
    return true;
}

bool DecodeChunk(ChunkCodec codec, const std::uint8_t* stored, std::size_t storedSize, std::size_t size,
                 std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>* base) {
    if (codec == ChunkCodec::Raw) {
        // A raw record must be exactly the chunk's size.
        if (storedSize != size) return false;
        out.assign(stored, stored + storedSize);
        return true;
    }
    if (codec != ChunkCodec::Zstd && codec != ChunkCodec::ZstdOnBase) return false;
    if (codec == ChunkCodec::ZstdOnBase && (base == nullptr || base->empty())) return false;
    // The frame must say its size, and say the size the index gives: the output buffer is
    // never larger than the chunk the index describes.
    const unsigned long long declared = ZSTD_getFrameContentSize(stored, storedSize);
    // A frame without a recorded size yields zstd's unknown or error value, which does not match a
    // real chunk size and is rejected.
    if (declared != size) return false;
    // The frame must fill the stored bytes exactly, so trailing bytes or a second frame are
    // rejected.
    if (ZSTD_findFrameCompressedSize(stored, storedSize) != storedSize) return false;
    out.resize(size);
    thread_local const std::unique_ptr<ZSTD_DCtx, FreeDCtx> owned(ZSTD_createDCtx());
    ZSTD_DCtx* context = owned.get();
    if (!context) return false;
    // Clears any prefix left on this thread's context by an earlier ZstdOnBase decode.
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    if (codec == ChunkCodec::ZstdOnBase && ZSTD_isError(ZSTD_DCtx_refPrefix(context, base->data(), base->size())))
        return false;
    const std::size_t produced = ZSTD_decompressDCtx(context, out.data(), out.size(), stored, storedSize);
    // produced must equal size as well, so a short result is not accepted.
    return !ZSTD_isError(produced) && produced == size;
}
