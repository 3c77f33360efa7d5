// The chunk index, the stored form of chunks, the chunk store and the index line of the
// signed statement.
#include <gtest/gtest.h>

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "LauncherModule/Delta/ChunkCache.h"
#include "LauncherModule/Delta/ChunkCodec.h"
#include "LauncherModule/Delta/ChunkIndex.h"
#include "LauncherModule/Delta/ChunkStore.h"
#include "LauncherModule/Delta/DeltaPlan.h"
#include "LauncherModule/Delta/DeltaSummary.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/SetStatement.h"
#include "TempDir.h"

namespace {

// Byte i of the id is seed plus i, wrapping at 256, so id[0] equals the seed; the plan test later
// tells chunks apart by that first byte alone.
ChunkId Id(std::uint8_t seed) {
    ChunkId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
    return id;
}

// Two files sharing a chunk, two packs.
ChunkIndex SampleIndex() {
    // The sizes are consistent: file a uses chunks 0 and 1 (4000 + 5000 = 9000), file b uses
    // chunks 0 and 2 (4000 + 100 = 4100), and the empty file has no chunks. Chunk 1 starts in pack
    // 0 at 1200, where chunk 0's 1200 stored bytes end. Raw chunks are stored at their own size.
    // The third parameter, 16384, is the chunk size limit that the spoil cases go past.
    ChunkIndex index;
    index.setName = "Startup7";
    index.version = "7";
    index.params = {1024, 4096, 16384};
    index.packs = {"0123abcd.pack", "ff.pack"};
    index.chunks = {
        {Id(1), 4000, ChunkCodec::Zstd, 0, 0, 1200},
        {Id(2), 5000, ChunkCodec::Raw, 0, 1200, 5000},
        {Id(3), 100, ChunkCodec::Raw, 1, 0, 100},
    };
    IndexedFile a{"Data/a.bin", 9000, {}, {0, 1}};
    a.sha256[0] = 0xaa;
    IndexedFile b{"b.txt", 4100, {}, {0, 2}};
    IndexedFile empty{"empty", 0, {}, {}};
    index.files = {a, b, empty};
    return index;
}

// The encoder takes whatever it is given, so every refusal in these tests comes from the decoder.
// It shows up as an empty optional.
std::optional<ChunkIndex> RoundTrip(const ChunkIndex& index) {
    const std::vector<std::uint8_t> bytes = EncodeChunkIndex(index);
    return DecodeChunkIndex(bytes.data(), bytes.size());
}

}  // namespace

TEST(ChunkIndex, RoundTrips) {
    ChunkIndex index = SampleIndex();
    // Chunk 0 keeps its 1200 stored bytes, which fits under zstd's bound for 4000. Its bases are
    // listed out of order on purpose: the round trip must keep {2, 1} exactly as given, not
    // sorted.
    index.chunks[0].codec = ChunkCodec::ZstdOnBase;
    index.chunks[0].bases = {2, 1};
    const auto decoded = RoundTrip(index);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->setName, "Startup7");
    EXPECT_EQ(decoded->version, "7");
    EXPECT_EQ(decoded->params, index.params);
    EXPECT_EQ(decoded->packs, index.packs);
    ASSERT_EQ(decoded->chunks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(decoded->chunks[i].id, index.chunks[i].id);
        EXPECT_EQ(decoded->chunks[i].size, index.chunks[i].size);
        EXPECT_EQ(decoded->chunks[i].codec, index.chunks[i].codec);
        EXPECT_EQ(decoded->chunks[i].pack, index.chunks[i].pack);
        EXPECT_EQ(decoded->chunks[i].offset, index.chunks[i].offset);
        EXPECT_EQ(decoded->chunks[i].storedSize, index.chunks[i].storedSize);
    }
    EXPECT_EQ(decoded->chunks[0].bases, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_TRUE(decoded->chunks[1].bases.empty());
    ASSERT_EQ(decoded->files.size(), 3u);
    EXPECT_EQ(decoded->files[0].path, "Data/a.bin");
    EXPECT_EQ(decoded->files[0].sha256, index.files[0].sha256);
    EXPECT_EQ(decoded->files[1].chunks, (std::vector<std::uint32_t>{0, 2}));
    ASSERT_NE(decoded->FindFile("empty"), nullptr);
    EXPECT_EQ(decoded->FindFile("missing"), nullptr);
}

TEST(ChunkIndex, RefusesMalformedContent) {
    struct Case {
        const char* name;
        std::function<void(ChunkIndex&)> spoil;
    };
    // Each case breaks one rule of a fresh sample and keeps the others intact. For example, when
    // chunk 1 grows to 20000, file a becomes 4000 + 20000 = 24000. When chunk 2 becomes empty,
    // file b becomes 4000 + 0. That way only the named fault can be the reason for the refusal.
    const Case cases[] = {
        {"file size not the sum of its chunks", [](ChunkIndex& i) { i.files[0].size += 1; }},
        {"chunk number out of range", [](ChunkIndex& i) { i.files[1].chunks[1] = 3; }},
        {"pack number out of range", [](ChunkIndex& i) { i.chunks[2].pack = 2; }},
        {"chunk above the maximum size", [](ChunkIndex& i) { i.chunks[1].size = 20000; i.chunks[1].storedSize = 20000; i.files[0].size = 24000; }},
        {"empty chunk", [](ChunkIndex& i) { i.chunks[2].size = 0; i.chunks[2].storedSize = 0; i.files[1].size = 4000; }},
        {"raw chunk stored at another size", [](ChunkIndex& i) { i.chunks[1].storedSize = 4999; }},
        {"compressed chunk stored far larger than its size",
         [](ChunkIndex& i) { i.chunks[0].storedSize = 0xfffffff0u; }},
        {"compressed chunk stored just above zstd's bound",
         [](ChunkIndex& i) { i.chunks[0].storedSize = ZSTD_COMPRESSBOUND(4000) + 1; }},
        {"compressed chunk stored empty", [](ChunkIndex& i) { i.chunks[0].storedSize = 0; }},
        {"path leaving the folder", [](ChunkIndex& i) { i.files[1].path = "../b.txt"; }},
        {"absolute path", [](ChunkIndex& i) { i.files[1].path = "/etc/passwd"; }},
        {"backslash in a path", [](ChunkIndex& i) { i.files[1].path = "a\\b"; }},
        {"duplicate path", [](ChunkIndex& i) { i.files[1].path = "Data/a.bin"; }},
        {"pack name with a folder", [](ChunkIndex& i) { i.packs[1] = "../ff.pack"; }},
        {"pack name not hex", [](ChunkIndex& i) { i.packs[1] = "pack.pack"; }},
        {"average not a power of two", [](ChunkIndex& i) { i.params.avgSize = 5000; }},
        {"chunk on itself as its base",
         [](ChunkIndex& i) {
             i.chunks[0].codec = ChunkCodec::ZstdOnBase;
             // Base 0 is chunk 0 itself.
             i.chunks[0].bases = {1, 0};
         }},
        {"base that has a base of its own",
         [](ChunkIndex& i) {
             i.chunks[0].codec = ChunkCodec::ZstdOnBase;
             // Chunk 2 becomes a base of chunk 0 while being stored on chunk 1 itself, so a base
             // would need another base to be rebuilt.
             i.chunks[0].bases = {2};
             i.chunks[2].codec = ChunkCodec::ZstdOnBase;
             i.chunks[2].bases = {1};
         }},
        {"chunk on bases that names none",
         [](ChunkIndex& i) { i.chunks[0].codec = ChunkCodec::ZstdOnBase; }},
        {"base that does not exist",
         [](ChunkIndex& i) {
             i.chunks[0].codec = ChunkCodec::ZstdOnBase;
             // The sample has chunks 0 to 2, so 3 names nothing.
             i.chunks[0].bases = {1, 3};
         }},
        {"the same base twice",
         [](ChunkIndex& i) {
             i.chunks[0].codec = ChunkCodec::ZstdOnBase;
             // Chunk 1 appears twice in the list.
             i.chunks[0].bases = {1, 2, 1};
         }},
        {"more bases than a chunk may name",
         [](ChunkIndex& i) {
             // Enough small chunks to name one more than the limit, within the bytes limit.
             for (std::uint8_t k = 0; k < kMaxChunkBases; ++k)
                 i.chunks.push_back({Id(static_cast<std::uint8_t>(100 + k)), 100, ChunkCodec::Raw, 1,
                                     100 + 100u * k, 100, {}});
             // The added chunks sit at positions 3 onward, each 100 bytes, packed after chunk 2 in
             // pack 1. Bases 2 through 2 + kMaxChunkBases are one more than the limit, and their
             // bytes stay small, so only the count is broken.
             i.chunks[0].codec = ChunkCodec::ZstdOnBase;
             for (std::uint32_t k = 0; k <= kMaxChunkBases; ++k) i.chunks[0].bases.push_back(2 + k);
         }},
        {"bases holding more bytes than a launcher keeps for them",
         [](ChunkIndex& i) {
             // Five chunks of the largest size: more than four of them together.
             for (std::uint8_t k = 0; k < 5; ++k)
                 i.chunks.push_back({Id(static_cast<std::uint8_t>(100 + k)), 16384, ChunkCodec::Raw, 1,
                                     100 + 16384u * k, 16384, {}});
             // Positions 3 to 7 are the five 16384-byte chunks, 81920 bytes together.
             i.chunks[0].codec = ChunkCodec::ZstdOnBase;
             i.chunks[0].bases = {3, 4, 5, 6, 7};
         }},
    };
    // Each case starts from a new sample, so one spoil never carries into the next.
    for (const Case& c : cases) {
        ChunkIndex index = SampleIndex();
        c.spoil(index);
        EXPECT_FALSE(RoundTrip(index)) << c.name;
    }

    {
        // As many bases as a chunk may name, holding as many bytes as they may, are accepted.
        ChunkIndex index = SampleIndex();
        // This is the boundary case: exactly kMaxChunkBases bases of 4096 bytes each. Their total
        // equals MaxBaseBytes, which the assert below ties to the 4096 average. Accepting it shows
        // that both the count limit and the byte limit are inclusive.
        for (std::uint8_t k = 0; k < kMaxChunkBases; ++k)
            index.chunks.push_back({Id(static_cast<std::uint8_t>(100 + k)), 4096, ChunkCodec::Raw, 1,
                                    100 + 4096u * k, 4096, {}});
        index.chunks[0].codec = ChunkCodec::ZstdOnBase;
        for (std::uint32_t k = 0; k < kMaxChunkBases; ++k) index.chunks[0].bases.push_back(3 + k);
        ASSERT_EQ(kMaxChunkBases * 4096, MaxBaseBytes(index.params));
        const auto decoded = RoundTrip(index);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->chunks[0].bases, index.chunks[0].bases);
    }
    {
        // Up to zstd's bound a compressed chunk's stored size is accepted.
        ChunkIndex index = SampleIndex();
        // The stored size sits exactly at zstd's bound, the inclusive edge of the case refused
        // above.
        index.chunks[0].storedSize = ZSTD_COMPRESSBOUND(4000);
        // Chunk 1 is moved to where the enlarged chunk 0 now ends. Otherwise its offset of 1200
        // would lie inside chunk 0's stored bytes.
        index.chunks[1].offset = ZSTD_COMPRESSBOUND(4000);
        EXPECT_TRUE(RoundTrip(index));
    }

    // This untouched encoding is the starting point for the byte-level cases. It starts with the
    // 4-byte magic, followed by a zstd frame.
    const std::vector<std::uint8_t> good = EncodeChunkIndex(SampleIndex());
    ASSERT_TRUE(DecodeChunkIndex(good.data(), good.size()));
    struct ByteCase {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    // Changing the fourth byte alters only the magic. Cutting three bytes or adding one shows that
    // the frame must end exactly at the end of the input.
    const ByteCase byteCases[] = {
        {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }},
        {"other magic", [](std::vector<std::uint8_t>& b) { b[3] = '3'; }},
        {"truncated", [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 3); }},
        {"a byte more", [](std::vector<std::uint8_t>& b) { b.push_back(0); }},
        {"flipped byte in the frame", [](std::vector<std::uint8_t>& b) { b[b.size() / 2] ^= 0x40; }},
    };
    for (const ByteCase& c : byteCases) {
        std::vector<std::uint8_t> bytes = good;
        c.spoil(bytes);
        EXPECT_FALSE(DecodeChunkIndex(bytes.data(), bytes.size())) << c.name;
    }
    // A frame that decodes to more than the limit is refused without producing it all.
    EXPECT_FALSE(DecodeChunkIndex(good.data(), good.size(), 16));

    // The same payload in a frame of unknown size that names a large window: the decoder
    // would keep a window that large, so only modest windows are accepted.
    std::vector<std::uint8_t> payload(1 << 16);
    // The payload is recovered by decompressing everything after the magic into a 64 KiB buffer.
    // The buffer is then shrunk to the decompressed size.
    payload.resize(ZSTD_decompress(payload.data(), payload.size(), good.data() + 4, good.size() - 4));
    ASSERT_FALSE(ZSTD_isError(payload.size()));
    // Streaming with ZSTD_e_continue before ZSTD_e_end leaves no content size in the frame header.
    // The header then declares only a window, set by windowLog, which the decoder has to honour.
    auto reframe = [&](int windowLog) {
        std::vector<std::uint8_t> out(4 + ZSTD_compressBound(payload.size()) + 64);
        std::memcpy(out.data(), "LCX2", 4);
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
        ZSTD_inBuffer in{payload.data(), payload.size(), 0};
        ZSTD_outBuffer buffer{out.data() + 4, out.size() - 4, 0};
        ZSTD_compressStream2(context, &buffer, &in, ZSTD_e_continue);  // the size stays unknown
        // A return of 0 means the frame is complete and fully flushed into the buffer.
        while (ZSTD_compressStream2(context, &buffer, &in, ZSTD_e_end) != 0) {}
        ZSTD_freeCCtx(context);
        out.resize(4 + buffer.pos);
        return out;
    };
    // Window logs of 20 and 27 mean 1 MiB and 128 MiB. The payload is the same in both; only the
    // declared window differs.
    const std::vector<std::uint8_t> modest = reframe(20), large = reframe(27);
    EXPECT_TRUE(DecodeChunkIndex(modest.data(), modest.size()));
    EXPECT_FALSE(DecodeChunkIndex(large.data(), large.size()));
}

// The first layout, where a chunk stored on a base names exactly one, is still read: a
// store's catalog may have been written in it.
TEST(ChunkIndex, ReadsTheOneBaseLayout) {
    // The hand-built payload uses the old layout, so the reader's handling of it can be checked
    // without the current encoder.
    std::vector<std::uint8_t> payload;
    // Each byte carries 7 bits, lowest first, with the high bit set when more bytes follow. For
    // example, 300 becomes 0xAC 0x02.
    auto varint = [&](std::uint64_t value) {
        for (; value >= 0x80; value >>= 7) payload.push_back(static_cast<std::uint8_t>(value | 0x80));
        payload.push_back(static_cast<std::uint8_t>(value));
    };
    // Strings are written as their length followed by their bytes, with no terminator.
    auto text = [&](const std::string& value) {
        varint(value.size());
        payload.insert(payload.end(), value.begin(), value.end());
    };
    // A chunk entry is laid out as id bytes, size, one codec byte, pack number, offset gap and
    // stored size. In the old layout, a base-coded chunk then adds a single base number, with no
    // count before it.
    auto chunk = [&](std::uint8_t seed, std::uint32_t size, ChunkCodec codec, std::uint32_t stored) {
        const ChunkId id = Id(seed);
        payload.insert(payload.end(), id.begin(), id.end());
        varint(size);
        payload.push_back(static_cast<std::uint8_t>(codec));
        varint(0);  // pack
        varint(0);  // offset: right after the previous chunk
        varint(stored);
    };
    text("Startup1");
    text("1");
    // These are the same three chunking parameters as the sample index.
    varint(1024), varint(4096), varint(16384);
    // One pack, followed by the chunk count.
    varint(1), text("ab.pack");
    varint(3);
    chunk(1, 3000, ChunkCodec::Raw, 3000);
    chunk(2, 2000, ChunkCodec::Raw, 2000);
    // The base-coded chunk's offset gap of 0 places it right after the 3000 + 2000 stored bytes of
    // the two raw chunks.
    chunk(3, 3500, ChunkCodec::ZstdOnBase, 900);
    varint(1);  // its one base: chunk 1
    varint(0);  // no files
    // "LCX1" marks the old layout.
    std::vector<std::uint8_t> bytes = {'L', 'C', 'X', '1'};
    bytes.resize(4 + ZSTD_compressBound(payload.size()));
    // A plain one-shot zstd frame at level 3. Its size is known, unlike the reframed payloads
    // above.
    const std::size_t framed = ZSTD_compress(bytes.data() + 4, bytes.size() - 4, payload.data(), payload.size(), 3);
    ASSERT_FALSE(ZSTD_isError(framed));
    bytes.resize(4 + framed);
    const auto index = DecodeChunkIndex(bytes.data(), bytes.size());
    ASSERT_TRUE(index);
    ASSERT_EQ(index->chunks.size(), 3u);
    EXPECT_EQ(index->chunks[2].bases, (std::vector<std::uint32_t>{1}));
    // 5000 = 3000 + 2000: each zero gap means the chunk starts at the end of the previous chunk's
    // stored bytes in the same pack.
    EXPECT_EQ(index->chunks[2].offset, 5000u);
    // The same payload read as the current layout is refused: its base count would be 1, and
    // then the file count (0) a chunk number, with nothing left for the file count.
    std::memcpy(bytes.data(), "LCX2", 4);
    // Only the magic has changed, so the refusal depends entirely on how the layout reads the base
    // list.
    EXPECT_FALSE(DecodeChunkIndex(bytes.data(), bytes.size()));
    // What the encoder writes is the current layout.
    const std::vector<std::uint8_t> again = EncodeChunkIndex(*index);
    // Writing the old-layout index back out is how the test shows which magic the encoder emits.
    ASSERT_GE(again.size(), 4u);
    EXPECT_EQ(std::string(again.begin(), again.begin() + 4), "LCX2");
    const auto reread = DecodeChunkIndex(again.data(), again.size());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->chunks[2].bases, index->chunks[2].bases);
}

TEST(ChunkCodec, StoresCompressibleChunksCompressedAndRefusesDamage) {
    // The text repeats "launcher" for 8000 bytes, which zstd shrinks to well under a quarter of
    // its size.
    std::vector<std::uint8_t> text(8000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("launcher"[i % 8]);
    std::vector<std::uint8_t> stored, out;
    ASSERT_EQ(EncodeChunk(text.data(), text.size(), kChunkZstdLevel, stored), ChunkCodec::Zstd);
    EXPECT_LT(stored.size(), text.size() / 4);
    ASSERT_TRUE(DecodeChunk(ChunkCodec::Zstd, stored.data(), stored.size(), text.size(), out));
    EXPECT_EQ(out, text);
    // The caller gives the expected size, and a frame that decodes to 8000 bytes is refused when
    // 7999 is expected. A stored form one byte short is refused as well.
    EXPECT_FALSE(DecodeChunk(ChunkCodec::Zstd, stored.data(), stored.size(), text.size() - 1, out));
    EXPECT_FALSE(DecodeChunk(ChunkCodec::Zstd, stored.data(), stored.size() - 1, text.size(), out));

    // Seeded random bytes do not compress, so EncodeChunk falls back to Raw. The stored form is
    // then a byte-for-byte copy.
    std::mt19937 random(5);
    std::vector<std::uint8_t> noise(8000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    ASSERT_EQ(EncodeChunk(noise.data(), noise.size(), kChunkZstdLevel, stored), ChunkCodec::Raw);
    EXPECT_EQ(stored, noise);
    // A Raw chunk's stored size must equal its size.
    EXPECT_FALSE(DecodeChunk(ChunkCodec::Raw, stored.data(), stored.size() - 1, noise.size(), out));
}

TEST(ChunkCodec, AChunkStoredOnItsBaseIsTheDifference) {
    std::mt19937 random(9);
    // The chunk matches its 60000-byte base except for 2000 random bytes from 30000 to 31999. Only
    // those bytes should need encoding.
    std::vector<std::uint8_t> base(60000);
    for (auto& b : base) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> chunk = base;
    for (std::size_t i = 30000; i < 32000; ++i) chunk[i] = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> stored, out;
    ASSERT_TRUE(EncodeChunkOnBase(chunk.data(), chunk.size(), base.data(), base.size(), kChunkZstdLevel, chunk.size(), stored));
    EXPECT_LT(stored.size(), 2500u);  // the 2,000 changed bytes and little more
    ASSERT_TRUE(DecodeChunk(ChunkCodec::ZstdOnBase, stored.data(), stored.size(), chunk.size(), out, &base));
    EXPECT_EQ(out, chunk);
    // Without its base, a base-coded chunk cannot be decoded at all.
    EXPECT_FALSE(DecodeChunk(ChunkCodec::ZstdOnBase, stored.data(), stored.size(), chunk.size(), out));  // no base
    std::vector<std::uint8_t> otherBase = base;
    otherBase[100] ^= 1;
    // Decoding against a slightly altered base may fail or may yield other bytes. The test accepts
    // either result, since the chunk id check is what catches the second.
    EXPECT_TRUE(!DecodeChunk(ChunkCodec::ZstdOnBase, stored.data(), stored.size(), chunk.size(), out, &otherBase) ||
                out != chunk);  // another base gives other bytes, which the id check then refuses
    // Not worth it: not smaller than the limit.
    EXPECT_FALSE(EncodeChunkOnBase(chunk.data(), chunk.size(), base.data(), base.size(), kChunkZstdLevel, 100, stored));
}

TEST(ChunkCodec, AChunkThatMergesTwoEarlierChunksIsTheDifferenceToBoth) {
    // An edit over the cut between two earlier chunks: the new chunk is the first one's
    // start, 4 KiB of new bytes, and the second one's end.
    std::mt19937 random(11);
    // The parts are 10000 bytes of first, 4096 fresh bytes and 11904 bytes of second, so the chunk
    // totals 26000. That equals the size of the two bases joined.
    std::vector<std::uint8_t> first(12000), second(14000), fresh(4096);
    for (auto* part : {&first, &second, &fresh})
        for (auto& b : *part) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> chunk(first.begin(), first.end() - 2000);
    chunk.insert(chunk.end(), fresh.begin(), fresh.end());
    chunk.insert(chunk.end(), second.begin() + 2096, second.end());
    std::vector<std::uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());

    std::vector<std::uint8_t> onBoth, onFirst, onSecond, out;
    ASSERT_TRUE(EncodeChunkOnBase(chunk.data(), chunk.size(), both.data(), both.size(), kChunkZstdLevel,
                                  chunk.size(), onBoth));
    EXPECT_LT(onBoth.size(), fresh.size() + 200);  // the new bytes and little more
    ASSERT_TRUE(EncodeChunkOnBase(chunk.data(), chunk.size(), first.data(), first.size(), kChunkZstdLevel,
                                  chunk.size(), onFirst));
    ASSERT_TRUE(EncodeChunkOnBase(chunk.data(), chunk.size(), second.data(), second.size(), kChunkZstdLevel,
                                  chunk.size(), onSecond));
    // Encoded on one base only, the chunk must carry the other base's bytes itself: roughly 10000
    // or 11904 bytes, well over 8000 more than when encoded on both.
    EXPECT_GT(std::min(onFirst.size(), onSecond.size()), onBoth.size() + 8000);  // either alone carries the other's bytes
    ASSERT_TRUE(DecodeChunk(ChunkCodec::ZstdOnBase, onBoth.data(), onBoth.size(), chunk.size(), out, &both));
    EXPECT_EQ(out, chunk);
    // The bases in the other order are other bytes: the chunk does not come back.
    std::vector<std::uint8_t> swapped = second;
    swapped.insert(swapped.end(), first.begin(), first.end());
    EXPECT_TRUE(!DecodeChunk(ChunkCodec::ZstdOnBase, onBoth.data(), onBoth.size(), chunk.size(), out, &swapped) ||
                out != chunk);
}

TEST(ChunkStore, StoresEachChunkOnceAcrossPublishes) {
    testsupport::TempDir dir;
    const std::filesystem::path store = dir / "chunks";
    // A chunk of one repeated byte gets an id from its bytes and a stored form from EncodeChunk.
    // This is the shape in which a publish hands chunks to the store.
    auto prepare = [](std::uint8_t fill, std::size_t size) {
        std::vector<std::uint8_t> bytes(size, fill);
        PreparedChunk chunk;
        chunk.id = ChunkIdOf(bytes.data(), bytes.size());
        chunk.size = static_cast<std::uint32_t>(size);
        chunk.codec = EncodeChunk(bytes.data(), bytes.size(), kChunkZstdLevel, chunk.stored);
        return chunk;
    };
    const PreparedChunk a = prepare('a', 3000), b = prepare('b', 4000), c = prepare('c', 5000);

    ChunkIndex first;
    {
        auto writer = ChunkStoreWriter::Open(store);
        ASSERT_TRUE(writer) << writer.error();
        writer.value()->Begin(first);
        IndexedFile file{"f", 10000, {}, {}};
        // Adding chunk a a second time adds no new chunk; the file just refers to index 0 again.
        // That gives 3000 + 4000 + 3000 = 10000 across two chunks.
        for (const PreparedChunk* chunk : {&a, &b, &a}) ASSERT_TRUE(writer.value()->Add(first, file, *chunk));
        first.files.push_back(file);
        ASSERT_TRUE(writer.value()->Finish(first));
        EXPECT_EQ(writer.value()->NewChunks(), 2u);
        EXPECT_EQ(first.chunks.size(), 2u);
        EXPECT_EQ(first.files[0].chunks, (std::vector<std::uint32_t>{0, 1, 0}));
    }
    ASSERT_EQ(first.packs.size(), 1u);
    EXPECT_TRUE(IsPackName(first.packs[0]));

    ChunkIndex second;
    {
        // Reopening the same folder is what lets the writer recognise chunks from the earlier
        // publish.
        auto writer = ChunkStoreWriter::Open(store);
        ASSERT_TRUE(writer) << writer.error();
        EXPECT_TRUE(writer.value()->HadBefore(a.id));
        EXPECT_FALSE(writer.value()->HadBefore(c.id));
        writer.value()->Begin(second);
        IndexedFile file{"g", 9000, {}, {}};
        // Chunk b is already in the store, so it is given with its stored bytes removed. Add must
        // still succeed, counting b as reused.
        PreparedChunk knownB = b;
        knownB.stored.clear();  // a chunk the store has needs no stored bytes
        for (const PreparedChunk* chunk : {&c, static_cast<const PreparedChunk*>(&knownB)}) ASSERT_TRUE(writer.value()->Add(second, file, *chunk));
        second.files.push_back(file);
        ASSERT_TRUE(writer.value()->Finish(second));
        EXPECT_EQ(writer.value()->NewChunks(), 1u);
        EXPECT_EQ(writer.value()->ReusedChunks(), 1u);
    }
    // The second index lists its own new pack for chunk c, and the first publish's pack for the
    // reused chunk b.
    ASSERT_EQ(second.packs.size(), 2u);  // the new pack and the first one
    // Every chunk of the second index is where it says, in its stored form.
    for (const IndexedChunk& chunk : second.chunks) {
        // The check reads the pack file from disk and decodes each chunk at its recorded offset.
        // It then rehashes the result, so the offset, size and codec must all match.
        const std::string packText = testsupport::ReadFile(store / second.packs[chunk.pack]);
        const std::vector<std::uint8_t> pack(packText.begin(), packText.end());
        ASSERT_LE(chunk.offset + chunk.storedSize, pack.size());
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(DecodeChunk(chunk.codec, pack.data() + chunk.offset, chunk.storedSize, chunk.size, out));
        EXPECT_EQ(ChunkIdOf(out.data(), out.size()), chunk.id);
    }
    // Chunk b, added second in this publish, is found in the first publish's pack.
    EXPECT_EQ(second.packs[second.chunks[1].pack], first.packs[0]);
}

TEST(SetStatement, CarriesTheIndexDigestAndStaysValidWithoutIt) {
    ASSERT_GE(sodium_init(), 0);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    char keyHex[sizeof publicKey * 2 + 1];
    sodium_bin2hex(keyHex, sizeof keyHex, publicKey, sizeof publicKey);
    const std::string manifest = "manifest bytes";
    // The signature covers the original text. Any replacement is made afterwards, which simulates
    // the text being changed after signing. The 64-byte signature is appended to the text.
    auto make = [&](const SetStatement& statement, std::string_view replaceFrom = {}, std::string_view replaceTo = {}) {
        std::string text = SetStatementText(statement);
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), secretKey);
        if (!replaceFrom.empty()) text.replace(text.find(replaceFrom), replaceFrom.size(), replaceTo);
        return text + std::string(reinterpret_cast<char*>(signature), sizeof signature);
    };
    // The check is against the manifest's bytes, set name "Startup7", version "7" and the hex
    // public key.
    auto verify = [&](const std::string& bytes) {
        return VerifySetStatement(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                  reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size(), "Startup7",
                                  "7", keyHex);
    };
    // The optional index digest is left unset. This checks that a statement without the index line
    // still verifies as Valid.
    SetStatement statement{"Startup7", "7", Sha256Of(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()), {}};
    const StatementResult without = verify(make(statement));
    EXPECT_EQ(without.check, StatementCheck::Valid);
    EXPECT_FALSE(without.claimed.indexDigest);

    // A digest filled with 0x5a is written as lowercase hex, so its line starts
    // "index-sha256=5a5a".
    Sha256Digest index{};
    index.fill(0x5a);
    statement.indexDigest = index;
    const std::string withIndex = make(statement);
    EXPECT_NE(withIndex.find("index-sha256=5a5a"), std::string::npos);
    const StatementResult with = verify(withIndex);
    EXPECT_EQ(with.check, StatementCheck::Valid);
    ASSERT_TRUE(with.claimed.indexDigest);
    EXPECT_EQ(*with.claimed.indexDigest, index);
    // The index line is signed: changing it breaks the signature.
    EXPECT_EQ(verify(make(statement, "index-sha256=5a", "index-sha256=6a")).check, StatementCheck::BadSignature);
    // A malformed index line makes no statement.
    EXPECT_EQ(verify(make(statement, "index-sha256=5a", "index-sha256=zz")).check, StatementCheck::Malformed);
    // The secret key is wiped from the stack once signing is done.
    sodium_memzero(secretKey, sizeof secretKey);
}

TEST(DeltaSummary, FormatsWhatIsFetchedOfTheSetAndWhatIsReused) {
    constexpr std::uint64_t MiB = 1u << 20;
    struct Case {
        std::uint64_t toFetch, setBytes, reused, rebuilt;
        const char* line;
    };
    // 419431 bytes is just under 0.4 MiB, so 12.4 shows that the fetched amount is rounded, not
    // cut off. 988 of 1000 gives 98.8 %. The set size has a thousands separator and no decimal
    // when it is whole (1,024, 100), but keeps its decimal as 3.5. 99999 of 100000 would round to
    // 100.0, yet prints 99.9.
    const Case cases[] = {
        {12 * MiB + 419431, 1024 * MiB, 988, 1000, "12.4 of 1,024 MiB to fetch, 98.8 % reused"},
        {0, 3 * MiB + MiB / 2, 500, 500, "0.0 of 3.5 MiB to fetch, 100.0 % reused"},
        {MiB, 12345 * MiB, 0, 7, "1.0 of 12,345 MiB to fetch, 0.0 % reused"},
        {10, 100 * MiB, 99999, 100000, "0.0 of 100 MiB to fetch, 99.9 % reused"},  // never 100 % with a part fetched
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDeltaLine(c.toFetch, c.setBytes, c.reused, c.rebuilt), c.line);
}

TEST(ChunkCache, KeepsWholeCheckedRecordsAndDropsWhatAKillLeftHalfWritten) {
    testsupport::TempDir dir;
    const std::string path = (dir / "Startup2.cdx.chunks").string();
    std::vector<std::vector<std::uint8_t>> chunks;
    // Three chunks of 5000, 5001 and 5002 bytes, filled with 'a', 'b' and 'c'.
    for (int i = 0; i < 3; ++i) chunks.emplace_back(5000 + i, static_cast<std::uint8_t>('a' + i));
    std::vector<ChunkId> ids;
    {
        // 65536 is the bound on record sizes used when the cache is opened.
        auto cache = ChunkCache::Open(path, 65536);
        ASSERT_TRUE(cache);
        for (const auto& bytes : chunks) {
            std::vector<std::uint8_t> stored;
            const ChunkCodec codec = EncodeChunk(bytes.data(), bytes.size(), kChunkZstdLevel, stored);
            ids.push_back(ChunkIdOf(bytes.data(), bytes.size()));
            ASSERT_TRUE(cache->Add(ids.back(), static_cast<std::uint32_t>(bytes.size()), codec, stored.data(), stored.size()));
        }
    }
    const auto whole = std::filesystem::file_size(path);
    {
        // A record cut short, as a process killed while appending leaves it.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // Twenty bytes of an id are appended with no rest of the record, which looks like an
        // append cut off midway.
        out.write(reinterpret_cast<const char*>(ids[0].data()), 20);
    }
    {
        auto cache = ChunkCache::Open(path, 65536);
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->Count(), 3u);
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(cache->Read(ids[i], bytes));
            EXPECT_EQ(bytes, chunks[i]);
        }
    }
    // Opening the cache trims the partial tail from the file, not just skipping it when reading.
    EXPECT_EQ(std::filesystem::file_size(path), whole);  // the half record is gone
    {
        // A damaged byte in the second record: it and everything after it are dropped.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        // For these three similar records, the middle of the file falls inside the second record.
        // Its check then fails, and because the third record comes after it, that one is dropped
        // as well.
        file.seekp(static_cast<std::streamoff>(whole / 2));
        file.put('\x7f');
    }
    auto cache = ChunkCache::Open(path, 65536);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->Count(), 1u);
    EXPECT_TRUE(cache->Has(ids[0]));
    EXPECT_FALSE(cache->Has(ids[2]));
}

// A record whose header lies (sizes beyond the bound or the file, an unknown codec, a chunk
// stored on a base, an id that is not its bytes') is neither read past nor allocated for: it
// and what follows are cut off, the good records before it stay.
TEST(ChunkCache, RecordsWithLyingHeadersAreCutOff) {
    const std::vector<std::uint8_t> bytes(3000, 'q');
    std::vector<std::uint8_t> stored;
    const ChunkCodec codec = EncodeChunk(bytes.data(), bytes.size(), kChunkZstdLevel, stored);
    const ChunkId id = ChunkIdOf(bytes.data(), bytes.size());
    // The record as the cache writes it: id, u32 size, u8 codec, u32 storedSize, stored bytes.
    auto record = [&](std::uint32_t size, std::uint8_t codecByte, std::uint32_t storedSize, const ChunkId& recordId) {
        std::string out(reinterpret_cast<const char*>(recordId.data()), recordId.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(size >> (8 * i)));
        out.push_back(static_cast<char>(codecByte));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(storedSize >> (8 * i)));
        out.append(reinterpret_cast<const char*>(stored.data()), stored.size());
        return out;
    };
    const auto c = static_cast<std::uint8_t>(codec);
    const auto n = static_cast<std::uint32_t>(stored.size());
    struct Case {
        const char* name;
        std::string bad;
    };
    const Case cases[] = {
        {"size 0", record(0, c, n, id)},
        {"size above the bound", record(70000, c, n, id)},
        {"size far above the bound", record(0xffffffffu, c, n, id)},
        {"stored size far above the bound", record(3000, c, 0xffffffffu, id)},
        {"stored size beyond the file", record(3000, c, n + 100, id)},
        {"stored size short of the frame", record(3000, c, n - 1, id)},
        {"size other than the frame's", record(2999, c, n, id)},
        {"unknown codec", record(3000, 9, n, id)},
        {"stored on a base", record(3000, static_cast<std::uint8_t>(ChunkCodec::ZstdOnBase), n, id)},
        {"id of other bytes", record(3000, c, n, Id(7))},
    };
    // Each case gets its own folder holding one good record, followed by the bad record and then a
    // valid copy.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testsupport::TempDir dir;
        const std::string path = (dir / "Startup2.cdx.chunks").string();
        {
            auto cache = ChunkCache::Open(path, 65536);
            ASSERT_TRUE(cache);
            ASSERT_TRUE(cache->Add(id, 3000, codec, stored.data(), stored.size()));
        }
        const auto good = std::filesystem::file_size(path);
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            // A good record comes after the bad one. It must be cut as well, which shows that
            // reading stops at the first bad record instead of skipping it.
            out << k.bad << record(3000, c, n, id);
        }
        auto cache = ChunkCache::Open(path, 65536);
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->Count(), 1u);
        std::vector<std::uint8_t> read;
        ASSERT_TRUE(cache->Read(id, read));
        EXPECT_EQ(read, bytes);
        // The file shrinks back to the single good record, so both appended records are removed
        // from disk.
        EXPECT_EQ(std::filesystem::file_size(path), good);
    }
}

TEST(DeltaPlan, CoalescesAdjacentMissingChunksWithinTheLimits) {
    // One pack of ten chunks of 100 stored bytes each, back to back; a second pack of one.
    ChunkIndex index;
    index.params = {1024, 4096, 16384};
    index.packs = {"aa.pack", "bb.pack"};
    // Chunk i is at offset 100 * i in pack 0, so the ten chunks span 0 to 1000 with no gaps.
    for (std::uint8_t i = 0; i < 10; ++i) index.chunks.push_back({Id(i), 2000, ChunkCodec::Zstd, 0, i * 100u, 100});
    index.chunks.push_back({Id(10), 2000, ChunkCodec::Zstd, 1, 0, 100});
    // File 0: chunks 0..9 (with chunk 3 twice); file 1: chunk 10 then chunk 0.
    index.files.push_back({"a", 22000, {}, {0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9}});
    index.files.push_back({"b", 4000, {}, {10, 0}});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> have;  // ids at hand
        CoalesceLimits limits;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> requests;  // (offset, length) in pack order
    };
    // With chunk 4 at hand, pack 0 splits into 0 to 400 and 500 to 1000. With the limits {100, 4
    // MiB}, its 100-byte gap is fetched through, giving one request again. A 300-byte limit cuts
    // pack 0 into runs of three chunks, with one chunk left over.
    const Case cases[] = {
        {"nothing at hand: one request per pack", {}, {}, {{0, 1000}, {0, 100}}},
        {"a chunk at hand splits the run", {4}, {}, {{0, 400}, {500, 500}, {0, 100}}},
        {"a small gap is fetched through", {4}, {100, 4u << 20}, {{0, 1000}, {0, 100}}},
        {"requests stop at the size limit", {}, {0, 300}, {{0, 300}, {300, 300}, {600, 300}, {900, 100}, {0, 100}}},
        {"everything at hand: nothing to fetch", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeltaPlan plan = PlanDelta(
            index, {0, 1},
            [&](const ChunkId& id) { return std::find(c.have.begin(), c.have.end(), id[0]) != c.have.end(); },
            c.limits);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        std::uint64_t asked = 0;
        for (const PlannedRequest& request : plan.requests) {
            got.emplace_back(request.offset, request.length);
            asked += request.length;
        }
        EXPECT_EQ(got, c.requests);
        // The fetched bytes are the sum of the request lengths, including any gap fetched through.
        // In the gap case that is 1100, even though chunk 4 is at hand.
        EXPECT_EQ(plan.fetchBytes, asked);
        EXPECT_EQ(plan.targetBytes, 26000u);
        // Each chunk is fetched once; its other uses and the chunks at hand are reused.
        EXPECT_EQ(plan.fetchChunks, 11u - c.have.size());
        EXPECT_EQ(plan.reusedBytes + plan.fetchChunkBytes, plan.targetBytes);
    }
}
