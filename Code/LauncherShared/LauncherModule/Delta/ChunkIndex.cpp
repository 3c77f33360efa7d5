/*
 * Turns a ChunkIndex into the magic-prefixed, zstd-compressed varint layout and parses it back,
 * checking every field against bounds. EncodeChunkIndex builds the payload with Writer, then
 * compresses it into one checksummed frame. Chunk offsets are coded against the end of the
 * previous chunk in the same pack, and chunk numbers against previous + 1. DecodeChunkIndex checks
 * the magic and inflates under a size and window cap. It then reads the fields with Reader in
 * exactly the encoder's order, rebuilding each pack's running end so the offset deltas resolve.
 * Base relations are checked only after all chunks are read, then the files, and finally that no
 * payload bytes remain.
 */
#include "LauncherModule/Delta/ChunkIndex.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/EntryName.h"

namespace {

// The magic the encoder writes; the decoder also accepts kMagicOneBase.
constexpr char kMagic[4] = {'L', 'C', 'X', '2'};
// The first layout: one base per chunk stored on a base.
constexpr char kMagicOneBase[4] = {'L', 'C', 'X', '1'};
// 8 MiB: the encoder below (level 9) uses at most 4 MiB.
constexpr int kIndexWindowLogMax = 23;

// Appends the layout's LEB128 varints, zigzag svarints and length-prefixed strings to `bytes`.
class Writer {
public:
    // Seven bits per byte, low group first, with the high bit set on all but the last byte; for
    // example 300 becomes 0xAC 0x02.
    void Varint(std::uint64_t value) {
        while (value >= 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
            value >>= 7;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    void Signed(std::int64_t value) {
        // Zigzag: (v << 1) ^ (v >> 63) maps 0, -1, 1, -2 to 0, 1, 2, 3, so small negatives stay
        // one byte. For example -1 becomes 1 and 2 becomes 4.
        Varint((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
    }
    void Raw(const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); }
    void String(const std::string& text) {
        Varint(text.size());
        Raw(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    std::vector<std::uint8_t> bytes;
};

// Reads the same encodings from a bounded buffer. Every method returns false rather than read past
// size_, and callers abandon the decode on the first false.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Varint(std::uint64_t& value) {
        value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (pos_ >= size_) return false;
            const std::uint8_t byte = data_[pos_++];
            // At shift 63 only one payload bit is left, so any tenth byte above 1 is refused. That
            // covers both a value wider than 64 bits and a tenth byte with its continuation bit
            // set.
            if (shift == 63 && byte > 1) return false;  // beyond 64 bits
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }
    bool Signed(std::int64_t& value) {
        std::uint64_t raw = 0;
        if (!Varint(raw)) return false;
        // Undoes the zigzag; for example raw 3 gives 1 ^ -1 = -2.
        value = static_cast<std::int64_t>(raw >> 1) ^ -static_cast<std::int64_t>(raw & 1);
        return true;
    }
    template <typename T>
    bool Number(T& value, std::uint64_t limit) {
        std::uint64_t wide = 0;
        if (!Varint(wide) || wide > limit) return false;
        value = static_cast<T>(wide);
        return true;
    }
    bool Raw(std::uint8_t* out, std::size_t size) {
        // Written as a remaining-bytes comparison so that pos_ + size cannot overflow; pos_ never
        // exceeds size_.
        if (size_ - pos_ < size) return false;
        std::memcpy(out, data_ + pos_, size);
        pos_ += size;
        return true;
    }
    bool String(std::string& text, std::size_t limit) {
        std::uint64_t length = 0;
        // The length is checked against both the caller's cap and the bytes left before anything
        // is copied.
        if (!Varint(length) || length > limit || length > size_ - pos_) return false;
        text.assign(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return true;
    }
    // A count of items that each take at least `minBytes`: more than the rest could hold is refused
    // before anything is reserved for them.
    bool Count(std::size_t& count, std::size_t minBytes) {
        std::uint64_t value = 0;
        // For example, with 100 bytes left and minBytes 21, any count above 4 is refused, so the
        // resize that follows is bounded by the input's size.
        if (!Varint(value) || value > (size_ - pos_) / minBytes) return false;
        count = static_cast<std::size_t>(value);
        return true;
    }
    bool AtEnd() const { return pos_ == size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Deleter for unique_ptr, so the decoder context is freed on every early return from Inflate.
struct FreeDCtx {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Decompresses one whole frame; the output grows with what the frame yields, never beyond `limit`.
bool Inflate(const std::uint8_t* data, std::size_t size, std::size_t limit, std::vector<std::uint8_t>& out) {
    // The call returns either the frame's length or an error code. Requiring it to equal `size`
    // refuses a damaged frame and bytes after the frame alike.
    if (ZSTD_findFrameCompressedSize(data, size) != size) return false;  // damaged, or more after it
    std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
    if (!context) return false;
    // The decoder keeps a window of the size the frame names (up to 128 MiB by default)
    // besides the output: frames that name more than the index's own encoding uses are
    // refused.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kIndexWindowLogMax))) return false;
    ZSTD_inBuffer in{data, size, 0};
    out.clear();
    std::size_t result = 1;
    while (result != 0) {
        // The output grows by at least the library's recommended step, or by half of what is
        // already decoded; for example, after 4 MiB the next step is at least 2 MiB.
        const std::size_t step = std::max<std::size_t>(ZSTD_DStreamOutSize(), out.size() / 2);
        const std::size_t used = out.size();
        // Output already at `limit` while the frame is unfinished means it decodes to more than
        // the limit.
        if (used >= limit) return false;
        out.resize(std::min(limit, used + step));
        ZSTD_outBuffer buffer{out.data() + used, out.size() - used, 0};
        result = ZSTD_decompressStream(context.get(), &buffer, &in);
        // Trims back to the bytes actually produced, so `out` never ends in unwritten space.
        out.resize(used + buffer.pos);
        if (ZSTD_isError(result)) return false;
        // The decoder wants more input, all input is consumed, and it still had output room: the
        // frame ends early.
        if (result != 0 && in.pos == in.size && buffer.pos < buffer.size) return false;  // truncated
    }
    // A result of 0 marks the end of the frame; all input must also have been used.
    return in.pos == in.size;
}

// Refuses backslashes, paths whose bytes do not come back unchanged from the round trip through
// UTF-16, and names IsSafeEntryName rejects.
bool SafePath(const std::string& path) {
    if (path.find('\\') != std::string::npos) return false;
    const std::u16string wide = Utf8ToWide(path);
    return WideToUtf8(wide) == path && IsSafeEntryName(wide);
}

}  // namespace

// Accepts 1 to 64 lowercase hex digits followed by ".pack". "ab.pack" passes; ".pack", "AB.pack"
// and "a/b.pack" do not.
bool IsPackName(const std::string& name) {
    constexpr std::string_view suffix = ".pack";
    if (name.size() <= suffix.size() || name.size() > 64 + suffix.size()) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t i = 0; i + suffix.size() < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A linear scan that returns the first match; a decoded index never has duplicate paths.
const IndexedFile* ChunkIndex::FindFile(const std::string& path) const {
    for (const IndexedFile& file : files)
        if (file.path == path) return &file;
    return nullptr;
}

// The fields are written in exactly the order DecodeChunkIndex reads them. The result is an empty
// vector if compression fails.
std::vector<std::uint8_t> EncodeChunkIndex(const ChunkIndex& index) {
    Writer w;
    w.String(index.setName);
    w.String(index.version);
    w.Varint(index.params.minSize);
    w.Varint(index.params.avgSize);
    w.Varint(index.params.maxSize);
    w.Varint(index.packs.size());
    for (const std::string& pack : index.packs) w.String(pack);
    w.Varint(index.chunks.size());
    // The running end of each pack, updated after each chunk just as the decoder does, so the
    // offset deltas agree.
    std::vector<std::uint64_t> packEnd(index.packs.size(), 0);
    for (const IndexedChunk& chunk : index.chunks) {
        w.Raw(chunk.id.data(), chunk.id.size());
        w.Varint(chunk.size);
        w.bytes.push_back(static_cast<std::uint8_t>(chunk.codec));
        w.Varint(chunk.pack);
        // A pack number out of range is coded against 0; the decoder refuses such an index anyway,
        // since a pack must be below packCount.
        const std::uint64_t expected = chunk.pack < packEnd.size() ? packEnd[chunk.pack] : 0;
        // For example, chunks at offset 0 (stored size 100) and offset 100 of one pack give deltas
        // 0 and 0; a chunk at 150 instead would give 50.
        w.Signed(static_cast<std::int64_t>(chunk.offset - expected));
        w.Varint(chunk.storedSize);
        if (chunk.codec == ChunkCodec::ZstdOnBase) {
            w.Varint(chunk.bases.size());
            std::int64_t previous = -1;
            for (const std::uint32_t base : chunk.bases) {
                // The first base is a plain varint and each later one is relative to previous + 1.
                // For example, bases 7, 8, 3 encode as 7, 0, -6.
                if (previous < 0)
                    w.Varint(base);
                else
                    w.Signed(static_cast<std::int64_t>(base) - (previous + 1));
                previous = base;
            }
        }
        // Updated only after the chunk is written, matching the decoder, which also uses the end
        // left by the previous chunk.
        if (chunk.pack < packEnd.size()) packEnd[chunk.pack] = chunk.offset + chunk.storedSize;
    }
    w.Varint(index.files.size());
    for (const IndexedFile& file : index.files) {
        w.String(file.path);
        w.Varint(file.size);
        w.Raw(file.sha256.data(), file.sha256.size());
        w.Varint(file.chunks.size());
        std::int64_t previous = -1;
        for (const std::uint32_t number : file.chunks) {
            // With previous starting at -1, the first delta is the number itself; for example,
            // chunks 5, 6, 7 encode as 5, 0, 0.
            w.Signed(static_cast<std::int64_t>(number) - (previous + 1));
            previous = number;
        }
    }
    // Room for the magic plus zstd's bound, so compressing into the buffer cannot run out of
    // space.
    std::vector<std::uint8_t> out(sizeof kMagic + ZSTD_compressBound(w.bytes.size()));
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    // With the frame's checksum: a damaged index is refused even where no signature covers it.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // (size_t)-1 counts as an error to ZSTD_isError. If the context or either parameter fails, the
    // result is therefore an empty vector.
    std::size_t packed = static_cast<std::size_t>(-1);
    if (context && !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 9)) &&
        !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)))
        packed = ZSTD_compress2(context, out.data() + sizeof kMagic, out.size() - sizeof kMagic, w.bytes.data(),
                                w.bytes.size());
    ZSTD_freeCCtx(context);
    // Empty on any failure; otherwise trimmed to the magic plus the compressed frame.
    out.resize(ZSTD_isError(packed) ? 0 : sizeof kMagic + packed);
    return out;
}

// Fails on the first check that does not hold and returns nothing partial.
std::optional<ChunkIndex> DecodeChunkIndex(const std::uint8_t* data, std::size_t size, std::size_t maxDecodedBytes) {
    if (size < sizeof kMagic) return std::nullopt;
    // "LCX1" is read with the same rules, except that each chunk stored on a base has exactly one
    // base and no count.
    const bool oneBase = std::memcmp(data, kMagicOneBase, sizeof kMagic) == 0;
    if (!oneBase && std::memcmp(data, kMagic, sizeof kMagic) != 0) return std::nullopt;
    std::vector<std::uint8_t> payload;
    if (!Inflate(data + sizeof kMagic, size - sizeof kMagic, maxDecodedBytes, payload)) return std::nullopt;

    Reader r(payload.data(), payload.size());
    ChunkIndex index;
    // Set name and version are each capped at 256 bytes.
    if (!r.String(index.setName, 256) || !r.String(index.version, 256)) return std::nullopt;
    // Each size is capped before ValidChunkParams checks their order and that avgSize is a power
    // of two.
    if (!r.Number(index.params.minSize, kMaxChunkCeiling) || !r.Number(index.params.avgSize, kMaxChunkCeiling) ||
        !r.Number(index.params.maxSize, kMaxChunkCeiling) || !ValidChunkParams(index.params))
        return std::nullopt;

    std::size_t packCount = 0;
    // Each pack string takes at least two bytes, its length and one character, which bounds the
    // resize.
    if (!r.Count(packCount, 2)) return std::nullopt;
    index.packs.resize(packCount);
    for (std::string& pack : index.packs)
        if (!r.String(pack, 128) || !IsPackName(pack)) return std::nullopt;

    std::size_t chunkCount = 0;
    // Each chunk takes at least its id plus one byte for each of size, codec, pack, offset delta
    // and stored size.
    if (!r.Count(chunkCount, sizeof(ChunkId) + 5)) return std::nullopt;
    index.chunks.resize(chunkCount);
    std::vector<std::uint64_t> packEnd(packCount, 0);
    for (IndexedChunk& chunk : index.chunks) {
        std::uint8_t codec = 0;
        std::int64_t offsetDelta = 0;
        // The size must be 1 to maxSize and the codec no higher than ZstdOnBase. A chunk cannot
        // exist when there are no packs, and its pack must be below packCount.
        if (!r.Raw(chunk.id.data(), chunk.id.size()) || !r.Number(chunk.size, index.params.maxSize) ||
            chunk.size == 0 || !r.Raw(&codec, 1) || codec > static_cast<std::uint8_t>(ChunkCodec::ZstdOnBase) ||
            packCount == 0 || !r.Number(chunk.pack, packCount - 1) || !r.Signed(offsetDelta) ||
            !r.Number(chunk.storedSize, 0xffffffffu))
            return std::nullopt;
        // The offset must land in 0 .. 2^48: no pack is larger.
        const std::int64_t offset = static_cast<std::int64_t>(packEnd[chunk.pack]) + offsetDelta;
        // Limiting the delta first keeps the sum from overflowing before the offset range is
        // checked.
        if (offsetDelta > (std::int64_t{1} << 48) || offsetDelta < -(std::int64_t{1} << 48) || offset < 0 ||
            offset > (std::int64_t{1} << 48))
            return std::nullopt;
        chunk.offset = static_cast<std::uint64_t>(offset);
        // The same running end the encoder kept; the next chunk of this pack is coded against it.
        packEnd[chunk.pack] = chunk.offset + chunk.storedSize;
        chunk.codec = static_cast<ChunkCodec>(codec);
        if (chunk.codec == ChunkCodec::ZstdOnBase) {
            std::size_t baseCount = 1;
            // For LCX1, baseCount stays 1 and no count is read.
            if (!oneBase && (!r.Number(baseCount, kMaxChunkBases) || baseCount == 0)) return std::nullopt;
            chunk.bases.resize(baseCount);
            std::int64_t previous = -1;
            for (std::uint32_t& base : chunk.bases) {
                std::int64_t value = 0;
                if (previous < 0) {
                    std::uint32_t first = 0;
                    if (!r.Number(first, chunkCount - 1)) return std::nullopt;
                    value = first;
                } else {
                    std::int64_t delta = 0;
                    // Bounding the delta by chunkCount keeps previous + 1 + delta small; the
                    // result is then range-checked.
                    if (!r.Signed(delta) || delta > static_cast<std::int64_t>(chunkCount) ||
                        delta < -static_cast<std::int64_t>(chunkCount))
                        return std::nullopt;
                    // For example, previous 8 and delta -6 give base 3.
                    value = previous + 1 + delta;
                    if (value < 0 || value >= static_cast<std::int64_t>(chunkCount)) return std::nullopt;
                }
                base = static_cast<std::uint32_t>(value);
                previous = value;
            }
        }
        // A compressed chunk is never stored larger than zstd's bound for its size: a request
        // (and the buffer it fills) stays near the chunker's maximum whatever the index claims.
        if (chunk.codec == ChunkCodec::Raw ? chunk.storedSize != chunk.size
                                           : chunk.storedSize == 0 || chunk.storedSize > ZSTD_COMPRESSBOUND(chunk.size))
            return std::nullopt;
    }

    // A base is a chunk of its own, decodable without another base; a chunk's bases are
    // different chunks and hold no more bytes together than the launcher keeps for them.
    const std::uint64_t maxBaseBytes = MaxBaseBytes(index.params);
    // A second pass, because a base may be a later chunk whose codec is not known until every
    // chunk has been read.
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const IndexedChunk& chunk = index.chunks[i];
        if (chunk.codec != ChunkCodec::ZstdOnBase) continue;
        std::uint64_t baseBytes = 0;
        for (std::size_t k = 0; k < chunk.bases.size(); ++k) {
            const std::uint32_t base = chunk.bases[k];
            // Refuses a chunk naming itself, a base that is itself stored on bases, and a base
            // repeated earlier in the list; there are at most kMaxChunkBases entries to scan.
            if (base == i || index.chunks[base].codec == ChunkCodec::ZstdOnBase ||
                std::find(chunk.bases.begin(), chunk.bases.begin() + static_cast<std::ptrdiff_t>(k), base) !=
                    chunk.bases.begin() + static_cast<std::ptrdiff_t>(k))
                return std::nullopt;
            baseBytes += index.chunks[base].size;
        }
        // For example, maxSize 64 KiB allows 256 KiB of bases for one chunk.
        if (baseBytes > maxBaseBytes) return std::nullopt;
    }

    std::size_t fileCount = 0;
    // The smallest file entry: path length, one path byte, size, 32-byte hash and count, 35 bytes
    // in all.
    if (!r.Count(fileCount, 1 + 1 + 32 + 1)) return std::nullopt;
    index.files.resize(fileCount);
    std::unordered_set<std::string> paths;
    for (IndexedFile& file : index.files) {
        std::size_t count = 0;
        // A path already in `paths` is refused, and file sizes stay below 4 GiB. The count is
        // bounded by one byte per chunk number.
        if (!r.String(file.path, 4096) || !SafePath(file.path) || !paths.insert(file.path).second ||
            !r.Number(file.size, 0xffffffffull) || !r.Raw(file.sha256.data(), file.sha256.size()) ||
            !r.Count(count, 1))
            return std::nullopt;
        file.chunks.resize(count);
        std::uint64_t sum = 0;
        std::int64_t previous = -1;
        for (std::uint32_t& number : file.chunks) {
            std::int64_t delta = 0;
            // Chunk numbers use the same previous + 1 delta coding as bases.
            if (!r.Signed(delta) || delta > static_cast<std::int64_t>(chunkCount) ||
                delta < -static_cast<std::int64_t>(chunkCount))
                return std::nullopt;
            const std::int64_t value = previous + 1 + delta;
            if (value < 0 || value >= static_cast<std::int64_t>(chunkCount)) return std::nullopt;
            number = static_cast<std::uint32_t>(value);
            previous = value;
            sum += index.chunks[number].size;
        }
        // For example, chunks of 1000 and 500 bytes require a file size of exactly 1500.
        if (sum != file.size) return std::nullopt;
    }
    // Bytes left over after the last file make the index invalid.
    if (!r.AtEnd()) return std::nullopt;
    return index;
}
