// The measurements behind the delta format's choices, on a sample of real files:
//
//   bench_delta_choices <MiB> <folder>...
//
// reads up to <MiB> of the files below the folders (binaries, text, media: what a game
// ships), and prints (1) the chunker's and the chunk hash's speed on one core, (2) for each
// candidate codec the stored size and the decode speed of the sample cut in chunks, and
// (3) for each candidate set of chunk sizes the bytes a launcher would fetch (stored new
// chunks + index) after three kinds of edits: regions replaced, 1 MiB inserted near the
// start, 1 % of the bytes changed in scattered 4 KiB blocks.
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unordered_set>
#include <vector>

#include "LauncherModule/Delta/ChunkCodec.h"
#include "LauncherModule/Delta/ChunkId.h"
#include "LauncherModule/Delta/Chunker.h"
#include "Lzma/Lzma86.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Concatenates whole files in directory-iteration order until `limit` bytes are held, cutting the
// last file short so the result never exceeds the limit. For example, with a 1 MiB limit and files
// of 700 KiB then 500 KiB, all of the first and 324 KiB of the second are taken. Iteration order
// is not specified, so two machines can build different samples from the same folders.
std::vector<std::uint8_t> Sample(std::size_t limit, char** folders, int count) {
    std::vector<std::uint8_t> bytes;
    // Once the limit is reached, the remaining folders are not opened at all.
    for (int i = 0; i < count && bytes.size() < limit; ++i) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folders[i], error);
             it != std::filesystem::recursive_directory_iterator() && bytes.size() < limit; it.increment(error)) {
            // An iterator error or a failed type check skips the entry. Symbolic links are not
            // read into the sample.
            if (error || !it->is_regular_file(error) || it->is_symlink()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            // The whole file is read into memory, even when only part of it will be taken.
            std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // `limit - bytes.size()` cannot wrap, because the loop condition keeps `bytes.size()`
            // below `limit`.
            const std::size_t take = std::min(file.size(), limit - bytes.size());
            bytes.insert(bytes.end(), file.begin(), file.begin() + static_cast<long>(take));
        }
    }
    return bytes;
}

// One chunk's place in the sample and the id of its bytes; the edit test in section (3) compares
// these ids between the old and the edited data.
struct Cut {
    std::size_t offset;
    std::uint32_t size;
    ChunkId id;
};

// Turns the chunker's list of lengths into offsets by adding each size to a running total, so each
// cut starts where the previous one ended.
std::vector<Cut> Chunks(const Chunker& chunker, const std::vector<std::uint8_t>& bytes) {
    std::vector<Cut> cuts;
    std::size_t offset = 0;
    for (const std::uint32_t size : chunker.Split(bytes.data(), bytes.size())) {
        cuts.push_back({offset, size, ChunkIdOf(bytes.data() + offset, size)});
        offset += size;
    }
    return cuts;
}

// The number of bytes a chunk takes once encoded at `level`; the encoded bytes themselves are
// thrown away.
std::uint64_t StoredSize(const std::uint8_t* data, std::size_t size, int level) {
    std::vector<std::uint8_t> out;
    EncodeChunk(data, size, level, out);
    return out.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_delta_choices <MiB> <folder>...\n");
        return 2;
    }
    // Converts MiB to bytes by shifting left 20 bits, for example 12 becomes 12 582 912. An
    // argument with no digits parses as 0, which gives an empty sample.
    const std::size_t limit = std::strtoull(argv[1], nullptr, 10) << 20;
    const std::vector<std::uint8_t> sample = Sample(limit, argv + 2, argc - 2);
    std::printf("sample: %.1f MiB\n", sample.size() / 1048576.0);

    // (1) Speed on one core.
    {
        const Chunker chunker(DefaultChunkParams());
        auto start = Clock::now();
        std::size_t count = 0;
        // Three passes make the timed span longer. The chunk counts are summed here and divided by
        // 3 when printed.
        for (int r = 0; r < 3; ++r) count += chunker.Split(sample.data(), sample.size()).size();
        // Three times the sample size divided by the elapsed seconds, scaled to GB/s.
        const double chunking = 3.0 * sample.size() / Seconds(start) / 1e9;
        start = Clock::now();
        // The last id's first byte is printed, so the hashing loop has a visible result.
        ChunkId id{};
        // Hashes fixed 64 KiB slices; the last slice is shorter, so a 100 KiB sample gives slices
        // of 64 KiB and 36 KiB.
        for (std::size_t off = 0; off < sample.size(); off += 65536)
            id = ChunkIdOf(sample.data() + off, std::min<std::size_t>(65536, sample.size() - off));
        const double hashing = sample.size() / Seconds(start) / 1e9;
        std::printf("chunking: %.2f GB/s (%zu chunks), BLAKE2b ids: %.2f GB/s (%02x)\n", chunking, count / 3, hashing, id[0]);
    }

    // (2) Codecs on 64 KiB chunks.
    {
        const Chunker chunker(DefaultChunkParams());
        // The cut is made once, so every codec level is measured on the same chunks.
        const auto lengths = chunker.Split(sample.data(), sample.size());
        for (const int level : {1, 3, 6, 9, 19}) {
            std::uint64_t stored = 0;
            std::vector<std::vector<std::uint8_t>> packed;
            std::vector<ChunkCodec> codecs;
            auto start = Clock::now();
            std::size_t offset = 0;
            for (const std::uint32_t size : lengths) {
                packed.emplace_back();
                // The codec that `EncodeChunk` picks for each chunk is kept, because the decode
                // pass needs it per chunk.
                codecs.push_back(EncodeChunk(sample.data() + offset, size, level, packed.back()));
                stored += packed.back().size();
                offset += size;
            }
            // Throughput is measured against the original sample size, not the stored size.
            const double encode = sample.size() / Seconds(start) / 1e6;
            start = Clock::now();
            std::vector<std::uint8_t> out;
            // One output vector is reused for every chunk.
            for (std::size_t i = 0; i < packed.size(); ++i)
                DecodeChunk(codecs[i], packed[i].data(), packed[i].size(), lengths[i], out);
            const double decode = sample.size() / Seconds(start) / 1e6;
            std::printf("zstd %2d: stored %.1f %%, encode %.0f MB/s, decode %.0f MB/s\n", level,
                        100.0 * stored / sample.size(), encode, decode);
        }
        std::uint64_t stored = 0;
        auto start = Clock::now();
        std::size_t offset = 0;
        std::vector<std::vector<std::uint8_t>> packed;
        for (const std::uint32_t size : lengths) {
            // The buffer leaves room for data that grows when compressed. A 65 536-byte chunk gets
            // 65 536 + 21 845 + 128 = 87 509 bytes.
            std::vector<std::uint8_t> out(size + size / 3 + 128);
            std::size_t outSize = out.size();
            // Uses LZMA level 5, a 256 KiB dictionary and automatic x86 filtering. When encoding
            // fails or does not shrink the chunk, the raw bytes are stored instead, so no chunk
            // counts as larger than its original.
            if (Lzma86_Encode(out.data(), &outSize, sample.data() + offset, size, 5, 1 << 18, SZ_FILTER_AUTO) == SZ_OK &&
                outSize < size)
                out.resize(outSize);
            else
                out.assign(sample.data() + offset, sample.data() + offset + size);
            stored += out.size();
            packed.push_back(std::move(out));
            offset += size;
        }
        const double encode = sample.size() / Seconds(start) / 1e6;
        start = Clock::now();
        // One buffer of the default maximum chunk size serves every decode.
        std::vector<std::uint8_t> out(DefaultChunkParams().maxSize);
        for (std::size_t i = 0; i < packed.size(); ++i) {
            // A chunk whose stored size equals its original size was kept raw and is skipped. The
            // decode time therefore covers only compressed chunks, but it is still divided by the
            // full sample size.
            if (packed[i].size() == lengths[i]) continue;
            std::size_t outSize = lengths[i];
            std::size_t inSize = packed[i].size();
            Lzma86_Decode(out.data(), &outSize, packed[i].data(), &inSize);
        }
        const double decode = sample.size() / Seconds(start) / 1e6;
        std::printf("lzma86 5: stored %.1f %%, encode %.0f MB/s, decode %.0f MB/s\n", 100.0 * stored / sample.size(),
                    encode, decode);
    }

    // (3) Bytes fetched per chunk size after three kinds of edits.
    std::mt19937_64 random(42);
    // Three edited copies of the sample: `replaced` and `scattered` start as copies, while
    // `inserted` is built piece by piece below.
    std::vector<std::uint8_t> replaced = sample, inserted, scattered = sample;
    for (int i = 0; i < 5; ++i) {  // regions of 64 KiB .. 1 MiB replaced, same size
        // 64 KiB shifted left by 0 to 4 bits, giving 64, 128, 256, 512 or 1024 KiB; for example, a
        // remainder of 3 gives 512 KiB.
        const std::size_t size = (64u << 10) << (random() % 5);
        // The start is drawn so that the whole region lies inside the sample.
        const std::size_t at = random() % (sample.size() - size);
        for (std::size_t k = 0; k < size; ++k) replaced[at + k] = static_cast<std::uint8_t>(random());
    }
    // The first 1 % of the sample, then 1 MiB of random bytes, then the rest. A 100 MiB sample
    // gets the insertion at offset 1 048 576.
    inserted.assign(sample.begin(), sample.begin() + (sample.size() / 100));
    for (std::size_t k = 0; k < (1u << 20); ++k) inserted.push_back(static_cast<std::uint8_t>(random()));
    inserted.insert(inserted.end(), sample.begin() + (sample.size() / 100), sample.end());
    // One 4 KiB block per 409 600 bytes of sample, each aligned to 4 KiB. For example, a 100 MiB
    // sample gets 256 blocks, which is 1 MiB. Blocks can land on the same place, so the changed
    // share can come out below 1 %.
    for (std::size_t n = 0; n < sample.size() / 100 / 4096; ++n) {
        const std::size_t at = (random() % (sample.size() / 4096)) * 4096;
        for (std::size_t k = 0; k < 4096; ++k) scattered[at + k] = static_cast<std::uint8_t>(random());
    }
    std::printf("%-22s %10s %10s %10s %10s\n", "min/avg/max KiB", "index", "replaced", "inserted", "scattered");
    // Minimum, average and maximum chunk sizes in bytes. The first four double every value from
    // one row to the next; the last two keep a 64 KiB maximum and change only the minimum and
    // average.
    const ChunkParams candidates[] = {{2048, 8192, 32768},   {4096, 16384, 65536},   {8192, 32768, 131072},
                                      {16384, 65536, 262144}, {4096, 8192, 65536},    {8192, 16384, 65536}};
    for (const ChunkParams& params : candidates) {
        const Chunker chunker(params);
        const std::vector<Cut> before = Chunks(chunker, sample);
        std::unordered_set<ChunkId, ChunkIdHash> have;
        // `have` stands for the chunks a launcher already holds from the unedited sample.
        for (const Cut& cut : before) have.insert(cut.id);
        // An index entry: 16-byte id plus a few small varints, about 22 bytes (hashes do not compress).
        const double index = before.size() * 22.0;
        std::printf("%5u/%5u/%6u      %8.2f MiB", params.minSize >> 10, params.avgSize >> 10, params.maxSize >> 10,
                    index / 1048576.0);
        for (const std::vector<std::uint8_t>* edited : {&replaced, &inserted, &scattered}) {
            std::uint64_t fetched = 0;
            std::unordered_set<ChunkId, ChunkIdHash> fetchedIds;
            // A chunk is counted only when the old set lacks it and it has not already been
            // counted for this edit, so content repeated within the edited data is fetched once.
            for (const Cut& cut : Chunks(chunker, *edited))
                if (!have.count(cut.id) && fetchedIds.insert(cut.id).second)
                    fetched += StoredSize(edited->data() + cut.offset, cut.size, kChunkZstdLevel);
            // The index is added to every edit's total, because a launcher fetches it in every
            // case.
            std::printf(" %8.2f MiB", (fetched + index) / 1048576.0);
        }
        std::printf("\n");
    }
    return 0;
}
