// The chunker: cuts stay where they were when bytes are inserted, deleted or replaced
// elsewhere, so only the chunks around an edit change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "LauncherModule/Delta/ChunkId.h"
#include "LauncherModule/Delta/Chunker.h"

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::vector<ChunkId> ChunkIds(const Chunker& chunker, const std::vector<std::uint8_t>& bytes) {
    std::vector<ChunkId> ids;
    std::size_t offset = 0;
    for (const std::uint32_t length : chunker.Split(bytes.data(), bytes.size())) {
        ids.push_back(ChunkIdOf(bytes.data() + offset, length));
        offset += length;
    }
    return ids;
}

// Chunks of `after` whose bytes are in no chunk of `before`: what a launcher would fetch.
std::size_t NewChunks(const std::vector<ChunkId>& before, const std::vector<ChunkId>& after) {
    const std::set<ChunkId> old(before.begin(), before.end());
    return static_cast<std::size_t>(std::count_if(after.begin(), after.end(), [&](const ChunkId& id) { return !old.count(id); }));
}

constexpr ChunkParams kSmall{1024, 4096, 16384};

}  // namespace

TEST(Chunker, SizesStayWithinTheLimitsAndCoverTheInput) {
    const Chunker chunker(kSmall);
    const auto bytes = RandomBytes(1 << 20, 1);
    const auto lengths = chunker.Split(bytes.data(), bytes.size());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        sum += lengths[i];
        EXPECT_LE(lengths[i], kSmall.maxSize);
        if (i + 1 < lengths.size()) {
            EXPECT_GE(lengths[i], kSmall.minSize);
        }
    }
    EXPECT_EQ(sum, bytes.size());
    // Normalized cuts keep the mean near the average.
    const double mean = static_cast<double>(bytes.size()) / static_cast<double>(lengths.size());
    EXPECT_GT(mean, kSmall.avgSize * 0.75);
    EXPECT_LT(mean, kSmall.avgSize * 1.5);
    // Runs of one byte value have no content to cut at: every chunk is the largest.
    const std::vector<std::uint8_t> zeros(100000, 0);
    for (const std::uint32_t length : chunker.Split(zeros.data(), zeros.size() - zeros.size() % kSmall.maxSize))
        EXPECT_EQ(length, kSmall.maxSize);
}

TEST(Chunker, EditsChangeOnlyTheChunksAroundThem) {
    const Chunker chunker(kSmall);
    const auto original = RandomBytes(1 << 20, 7);  // about 256 chunks
    const auto before = ChunkIds(chunker, original);
    ASSERT_GT(before.size(), 150u);

    struct Edit {
        const char* name;
        std::size_t offset;
        std::size_t removed;
        std::size_t inserted;
        std::size_t maxNew;  // chunks of the result that are not in the original
    };
    const Edit edits[] = {
        {"one byte inserted in the middle", 500000, 0, 1, 2},
        {"one byte deleted in the middle", 500000, 1, 0, 2},
        {"100 bytes deleted near the start", 3000, 100, 0, 2},
        {"4 KiB replaced", 700000, 4096, 4096, 3},
        {"64 KiB inserted at the start", 0, 0, 65536, 65536 / kSmall.avgSize + 4},
        {"64 KiB deleted in the middle", 400000, 65536, 0, 4},
        {"bytes appended at the end", 1 << 20, 0, 10000, 3},
        {"the first 10 bytes replaced", 0, 10, 10, 1},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        std::vector<std::uint8_t> changed(original.begin(), original.begin() + static_cast<long>(edit.offset));
        const auto inserted = RandomBytes(edit.inserted, 99);
        changed.insert(changed.end(), inserted.begin(), inserted.end());
        changed.insert(changed.end(), original.begin() + static_cast<long>(edit.offset + edit.removed), original.end());
        const auto after = ChunkIds(chunker, changed);
        const std::size_t fresh = NewChunks(before, after);
        EXPECT_GE(fresh, 1u);
        EXPECT_LE(fresh, edit.maxNew);
        // And the other way round: besides the chunks the edit removed, as few are dropped.
        EXPECT_LE(NewChunks(after, before), edit.maxNew + edit.removed / kSmall.minSize);
    }
}

TEST(Chunker, CutsDependOnContentNotOnWhereTheBufferStarts) {
    // A file chunked whole and the same bytes after a prefix that ends on a cut give the
    // same chunks from there on: the launcher and the publisher agree.
    const Chunker chunker(kSmall);
    const auto bytes = RandomBytes(300000, 3);
    const auto lengths = chunker.Split(bytes.data(), bytes.size());
    ASSERT_GT(lengths.size(), 3u);
    const std::size_t skip = lengths[0] + lengths[1];
    const auto tail = chunker.Split(bytes.data() + skip, bytes.size() - skip);
    EXPECT_EQ(std::vector<std::uint32_t>(lengths.begin() + 2, lengths.end()), tail);
}

TEST(Chunker, RefusesParamsOutsideTheLimits) {
    EXPECT_TRUE(ValidChunkParams(DefaultChunkParams()));
    EXPECT_TRUE(ValidChunkParams(kSmall));
    const ChunkParams bad[] = {
        {1024, 3000, 16384},            // average not a power of two
        {8192, 4096, 16384},            // minimum above the average
        {1024, 4096, 2048},             // maximum below the average
        {16, 4096, 16384},              // minimum below the floor
        {1024, 4096, 64u << 20},        // maximum above the ceiling
    };
    for (const ChunkParams& params : bad) EXPECT_FALSE(ValidChunkParams(params)) << params.minSize << " " << params.avgSize << " " << params.maxSize;
}
