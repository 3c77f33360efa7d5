/*
 * Cuts data into content-defined chunks using a gear hash. Cut hashes from minSize onward and ends
 * the chunk after the first byte where the masked top bits of the hash are all zero. It uses a
 * stricter mask before avgSize and a looser one after it, and cuts at maxSize or the data's end if
 * neither matches. Split applies Cut repeatedly and returns lengths that cover the whole input.
 */
#include "LauncherModule/Delta/Chunker.h"

#include <array>
#include <bit>

namespace {

// 256 fixed pseudo-random 64-bit values (splitmix64 from a fixed seed): part of the format.
constexpr std::array<std::uint64_t, 256> MakeGearTable() {
    // Computed at compile time. Changing any value moves chunk boundaries, so existing stores
    // would no longer match.
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x6c61756e63686572ull;  // fixed seed
    for (auto& value : table) {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        value = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> kGear = MakeGearTable();

// `bits` one-bits at the top of the word: the gear hash's top bits depend on the last 64
// bytes, its low bits only on the last few.
constexpr std::uint64_t TopMask(unsigned bits) {
    // Zero is handled apart because shifting a 64-bit value by 64 is undefined.
    return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits);
}

}  // namespace

ChunkParams DefaultChunkParams() { return ChunkParams{}; }

bool ValidChunkParams(const ChunkParams& p) {
    return p.minSize >= kMinChunkFloor && p.maxSize <= kMaxChunkCeiling && p.minSize <= p.avgSize &&
           p.avgSize <= p.maxSize && std::has_single_bit(p.avgSize) && p.avgSize >= 1024;
}

Chunker::Chunker(const ChunkParams& params) : params_(params) {
    // avgSize is a power of two, so bits is its log2. For example, 8192 gives 13, a 15-bit mask
    // before avgSize and an 11-bit mask after it.
    const unsigned bits = static_cast<unsigned>(std::countr_zero(params.avgSize));
    maskSmall_ = TopMask(bits + 2);
    maskLarge_ = TopMask(bits - 2);
}

std::size_t Chunker::Cut(const std::uint8_t* data, std::size_t size) const {
    // A remainder of minSize bytes or fewer becomes one chunk.
    if (size <= params_.minSize) return size;
    const std::size_t end = size < params_.maxSize ? size : params_.maxSize;
    const std::size_t normal = end < params_.avgSize ? end : params_.avgSize;
    std::uint64_t hash = 0;
    // Bytes before minSize are not hashed, so no chunk is shorter than minSize + 1 bytes unless it
    // is the data's last.
    std::size_t i = params_.minSize;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & maskSmall_) == 0) return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & maskLarge_) == 0) return i + 1;
    }
    // No match: the chunk ends at maxSize, or at the data's end if that comes first.
    return end;
}

std::vector<std::uint32_t> Chunker::Split(const std::uint8_t* data, std::size_t size) const {
    std::vector<std::uint32_t> lengths;
    lengths.reserve(size / params_.avgSize + 1);
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t length = Cut(data + offset, size - offset);
        lengths.push_back(static_cast<std::uint32_t>(length));
        offset += length;
    }
    return lengths;
}
