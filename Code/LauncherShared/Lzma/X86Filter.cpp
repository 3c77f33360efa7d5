#include "Lzma/X86Filter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A CALL/JMP operand is only converted when its most significant byte is 0x00 or 0xFF,
// i.e. the target lies within +-16 MiB: far more likely a real branch than random data.
inline bool IsNearSignByte(std::uint8_t b) { return b == 0x00 || b == 0xFF; }

// The converter remembers, as a 3-bit mask, which of the three bytes before the current
// opcode candidate were themselves E8/E9 bytes that were not converted. Some mask values
// forbid a conversion outright; for the others the byte at the given distance decides.
constexpr bool kMaskAllowsConversion[8] = {true, true, true, false, true, false, false, false};
constexpr unsigned kMaskByteIndex[8] = {0, 1, 2, 2, 3, 3, 3, 3};

// The first position from pos on (below limit) that holds E8 or E9, else limit. Code has
// one every few dozen bytes, so sixteen bytes are looked at together.
inline std::size_t FindOpcode(const std::uint8_t* data, std::size_t pos, std::size_t limit) {
#if defined(__SSE2__)
    const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
    while (pos + 16 <= limit) {
        __m128i v;
        std::memcpy(&v, data + pos, 16);
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, fe), e8));
        if (hits != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        pos += 16;
    }
#endif
    while (pos < limit && (data[pos] & 0xFE) != 0xE8) ++pos;
    return pos;
}

}  // namespace

std::size_t X86BranchConvert(std::uint8_t* data, std::size_t size, X86Direction direction) {
    return X86Converter(direction).Convert(data, size);
}

std::size_t X86Converter::Convert(std::uint8_t* data, std::size_t size) {
    if (size < 5) return pos_;
    const bool toAbsolute = toAbsolute_;
    // Branch targets are relative to the end of the 5-byte instruction.
    constexpr std::uint32_t kInstructionLength = 5;
    const std::size_t limit = size - 4;  // an opcode needs its four operand bytes

    std::size_t pos = pos_;
    std::size_t previous = previous_;
    std::uint32_t mask = mask_;

    for (;;) {
        pos = FindOpcode(data, pos, limit);
        if (pos >= limit) break;

        // Distance to the previous candidate; unsigned wrap-around makes the first one
        // count as pos + 1, with an empty mask either way.
        const std::size_t gap = pos - previous;
        if (gap > 3) {
            mask = 0;
        } else {
            mask = (mask << (gap - 1)) & 7;
            if (mask != 0) {
                const std::uint8_t b = data[pos + 4 - kMaskByteIndex[mask]];
                if (!kMaskAllowsConversion[mask] || IsNearSignByte(b)) {
                    previous = pos;
                    mask = ((mask << 1) & 7) | 1;
                    ++pos;
                    continue;
                }
            }
        }
        previous = pos;

        std::uint8_t* operand = data + pos + 1;
        if (!IsNearSignByte(operand[3])) {
            mask = ((mask << 1) & 7) | 1;
            ++pos;
            continue;
        }

        std::uint32_t value = static_cast<std::uint32_t>(operand[0]) |
                              static_cast<std::uint32_t>(operand[1]) << 8 |
                              static_cast<std::uint32_t>(operand[2]) << 16 |
                              static_cast<std::uint32_t>(operand[3]) << 24;
        const std::uint32_t here = kInstructionLength + static_cast<std::uint32_t>(pos);
        std::uint32_t converted = 0;
        for (;;) {
            converted = toAbsolute ? value + here : value - here;
            if (mask == 0) break;
            // An earlier unconverted E8/E9 may overlap this operand; when the byte it
            // would see is a sign byte, convert once more so both directions agree.
            const unsigned shift = kMaskByteIndex[mask] * 8;
            if (!IsNearSignByte(static_cast<std::uint8_t>(converted >> (24 - shift)))) break;
            value = converted ^ ((1u << (32 - shift)) - 1);
        }
        // Bit 24 of the result picks the sign byte, keeping the operand within +-16 MiB.
        operand[3] = static_cast<std::uint8_t>(~(((converted >> 24) & 1) - 1));
        operand[2] = static_cast<std::uint8_t>(converted >> 16);
        operand[1] = static_cast<std::uint8_t>(converted >> 8);
        operand[0] = static_cast<std::uint8_t>(converted);
        pos += 5;
    }
    pos_ = pos;
    previous_ = previous;
    mask_ = mask;
    return pos;
}
