#include "Lzma/LzmaDecoder.h"

#include <algorithm>
#include <cstring>

namespace lzma {

namespace {

// Offsets of the probability groups in the decoder's one array.
constexpr std::uint32_t kStates = 12;
constexpr std::uint32_t kLiteralStates = 7;
constexpr std::uint32_t kIsMatch = 0;                         // [state][posState], 12 x 16
constexpr std::uint32_t kIsRep = kIsMatch + kStates * 16;     // [state]
constexpr std::uint32_t kIsRep0 = kIsRep + kStates;
constexpr std::uint32_t kIsRep1 = kIsRep0 + kStates;
constexpr std::uint32_t kIsRep2 = kIsRep1 + kStates;
constexpr std::uint32_t kIsRep0Long = kIsRep2 + kStates;      // [state][posState]
constexpr std::uint32_t kDistSlot = kIsRep0Long + kStates * 16;  // [lenState][64]
constexpr std::uint32_t kDistSpecial = kDistSlot + 4 * 64;    // reverse trees of slots 4..13
constexpr std::uint32_t kAlign = kDistSpecial + 114;           // the low four bits of far distances
constexpr std::uint32_t kMatchLen = kAlign + 16;
constexpr std::uint32_t kRepLen = kMatchLen + 514;
constexpr std::uint32_t kLiteral = kRepLen + 514;
// Within a length coder: two choice bits, 16 low trees and 16 mid trees of 3 bits, one
// high tree of 8 bits.
constexpr std::uint32_t kLenChoice2 = 1;
constexpr std::uint32_t kLenLow = 2;
constexpr std::uint32_t kLenMid = kLenLow + 16 * 8;
constexpr std::uint32_t kLenHigh = kLenMid + 16 * 8;

constexpr std::uint32_t kTopValue = 1u << 24;
constexpr std::uint32_t kProbBits = 11;
constexpr std::uint32_t kProbInit = 1u << (kProbBits - 1);
constexpr std::uint32_t kMoveBits = 5;
constexpr std::uint32_t kEndMarkerDistance = 0xFFFFFFFFu;
constexpr std::size_t kMinDictSize = 4096;

// No symbol reads more input than this: the longest is a match with a length from the
// high tree and a distance from the top slot (2 + 10 + 6 + 26 + 4 bits, each of which may
// need one byte), and an end marker's final normalisation. Symbols that start at least
// this far from the end of the input are decoded without looking at where it ends.
constexpr std::ptrdiff_t kMaxSymbolInput = 64;

constexpr std::uint8_t kStateAfterLiteral[kStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Copies n bytes from distance dist (1 <= dist <= what dst has before it) to dst. Writes
// exactly n bytes; source and destination may overlap the way LZMA matches do (each byte
// may repeat one written by the same copy). Wide copies read only bytes that are final:
// with dist >= w, a read of w bytes at src + i ends at or before dst + i; a last read that
// ends at src + n = dst + n - dist lies within what the earlier copies wrote.
inline void CopyMatch(std::uint8_t* dst, std::size_t dist, std::size_t n) {
    const std::uint8_t* src = dst - dist;
    if (dist >= 16 && n >= 16) {
        std::size_t i = 0;
        do {
            std::memcpy(dst + i, src + i, 16);
            i += 16;
        } while (i + 16 <= n);
        if (i < n) std::memcpy(dst + n - 16, src + n - 16, 16);
        return;
    }
    if (dist >= 8 && n >= 8) {
        std::size_t i = 0;
        do {
            std::memcpy(dst + i, src + i, 8);
            i += 8;
        } while (i + 8 <= n);
        if (i < n) std::memcpy(dst + n - 8, src + n - 8, 8);
        return;
    }
    if (dist >= 4 && n >= 4) {
        // n is below 8 here, or dist below 8 with a short match.
        if (n <= 8) {
            std::memcpy(dst, src, 4);
            std::memcpy(dst + n - 4, src + n - 4, 4);
            return;
        }
    } else if (dist >= 2 && n >= 2 && n <= 4) {
        std::memcpy(dst, src, 2);
        std::memcpy(dst + n - 2, src + n - 2, 2);
        return;
    } else if (dist == 1) {
        std::memset(dst, *src, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
}

}  // namespace

bool ParseLzmaProperties(const std::uint8_t* props, LzmaProperties& out) {
    unsigned d = props[0];
    if (d >= 9 * 5 * 5) return false;
    out.lc = d % 9;
    d /= 9;
    out.lp = d % 5;
    out.pb = d / 5;
    out.dictSize = ReadLe32(props + 1);
    return out.lc + out.lp <= 4;
}

LzmaDecoder::LzmaDecoder(const LzmaProperties& props, const std::uint8_t* in, std::size_t inSize)
    : in_(in),
      inSize_(inSize),
      lc_(props.lc),
      lpMask_((1u << props.lp) - 1),
      pbMask_((1u << props.pb) - 1),
      dictLimit_((std::max<std::uint64_t>(props.dictSize, kMinDictSize) + 15) & ~std::uint64_t{15}) {
    static_assert(kLiteral == kProbsBeforeLiterals);
    const std::size_t count = kLiteral + (kLiteralCoderSize << (props.lc + props.lp));
    std::fill(probs_, probs_ + count, static_cast<std::uint16_t>(kProbInit));
}

LzmaDecoder::Status LzmaDecoder::Start() {
    if (inSize_ < 5) {
        final_ = Status::InputEnd;
        return final_;
    }
    if (in_[0] != 0) {
        final_ = Status::DataError;
        return final_;
    }
    code_ = static_cast<std::uint32_t>(in_[1]) << 24 | static_cast<std::uint32_t>(in_[2]) << 16 |
            static_cast<std::uint32_t>(in_[3]) << 8 | in_[4];
    range_ = 0xFFFFFFFFu;
    pos_ = 5;
    return Status::OutputLimit;
}

bool LzmaDecoder::FlushPending(std::uint8_t* out, std::size_t limit) {
    if (pendingLiteral_) {
        if (produced_ >= limit) return false;
        out[produced_++] = pendingByte_;
        pendingLiteral_ = false;
    }
    if (pendingLen_ != 0) {
        if (rep0_ >= produced_) {
            final_ = Status::DataError;  // cannot happen: the distance was checked
            return false;
        }
        if (produced_ >= limit) return false;
        const std::size_t n = std::min<std::size_t>(pendingLen_, limit - produced_);
        CopyMatch(out + produced_, std::size_t{rep0_} + 1, n);
        produced_ += n;
        pendingLen_ -= static_cast<std::uint32_t>(n);
        if (pendingLen_ != 0) return false;
    }
    return true;
}

LzmaDecoder::Status LzmaDecoder::Decode(std::uint8_t* out, std::size_t limit) {
    if (final_ != Status::OutputLimit) return final_;
    // A limit below the output so far gives no room (and room is computed as limit - p).
    limit = std::max(limit, produced_);
    if (!FlushPending(out, limit)) return final_;
    Status status = Run<false>(out, limit);
    // InputEnd from the unchecked loop means only that the input's end is near.
    if (status == Status::InputEnd) status = Run<true>(out, limit);
    if (status != Status::OutputLimit) final_ = status;
    return status;
}

// The range decoder's steps. NORMALIZE takes one more input byte when the range has become
// too small; in the checked loop it first makes sure there is one.
#define LZMA_NORMALIZE                                                   \
    if (range < kTopValue) {                                             \
        if (kChecked && ip == inEnd) goto inputEnd;                      \
        range <<= 8;                                                     \
        code = (code << 8) | *ip++;                                      \
    }

// A bit whose two outcomes take different paths: IF_BIT0(p) { UPDATE0(p) ... } else {
// UPDATE1(p) ... }.
#define LZMA_IF_BIT0(p)                               \
    LZMA_NORMALIZE                                    \
    bound = (range >> kProbBits) * (p);               \
    if (code < bound)
#define LZMA_UPDATE0(p)                                                          \
    range = bound;                                                               \
    (p) = static_cast<std::uint16_t>((p) + (((1u << kProbBits) - (p)) >> kMoveBits));
#define LZMA_UPDATE1(p)                                         \
    range -= bound;                                             \
    code -= bound;                                              \
    (p) = static_cast<std::uint16_t>((p) - ((p) >> kMoveBits));

// One bit of a tree without branches (the bits of literals are hard to predict): decodes
// with the probability value `prob`, stores its update at `store` and leaves mask_ all
// ones for a 1. The probability moves towards the bit: p + ((2048 - p) >> 5) for 0,
// p - (p >> 5) for 1, written as one arithmetic shift of (31 - p) for 1 (which rounds the
// same way).
#define LZMA_BIT_CORE(store, prob)                                                                \
    const std::uint32_t bound_ = (range >> kProbBits) * (prob);                                  \
    const std::uint32_t mask_ = 0u - static_cast<std::uint32_t>(code >= bound_);                \
    range = ((range - bound_) & mask_) | (bound_ & ~mask_);                                      \
    code -= bound_ & mask_;                                                                      \
    {                                                                                            \
        const std::int32_t target_ = static_cast<std::int32_t>((mask_ & (31u - 2048u)) + 2048u); \
        (store) = static_cast<std::uint16_t>(                                                    \
            (prob) + static_cast<std::uint32_t>((target_ - static_cast<std::int32_t>(prob)) >> kMoveBits)); \
    }

// A bit of a tree, appended to sym (probs[sym] is the bit's probability).
#define LZMA_TREE_BIT(probs, sym)                      \
    {                                                  \
        LZMA_NORMALIZE                                 \
        const std::uint32_t prob_ = (probs)[sym];      \
        LZMA_BIT_CORE((probs)[sym], prob_)             \
        (sym) = ((sym) << 1) + (mask_ & 1u);           \
    }

// The same with the bit's probability value already in `prob`; loads both children's
// probabilities while the bit is decoded and leaves the right one in `prob`, so that the
// load is not part of the next bit's chain of dependencies.
#define LZMA_TREE_BIT_AHEAD(probs, sym, prob)                    \
    {                                                            \
        LZMA_NORMALIZE                                           \
        const std::uint32_t next0_ = (probs)[2 * (sym)];         \
        const std::uint32_t next1_ = (probs)[2 * (sym) + 1];     \
        LZMA_BIT_CORE((probs)[sym], prob)                        \
        (sym) = ((sym) << 1) + (mask_ & 1u);                     \
        (prob) = next0_ ^ ((next0_ ^ next1_) & mask_);           \
    }
#define LZMA_TREE_BIT_LAST(probs, sym, prob)                     \
    {                                                            \
        LZMA_NORMALIZE                                           \
        LZMA_BIT_CORE((probs)[sym], prob)                        \
        (sym) = ((sym) << 1) + (mask_ & 1u);                     \
    }

template <bool kChecked>
LzmaDecoder::Status LzmaDecoder::Run(std::uint8_t* out, std::size_t limit) {
    const std::uint8_t* ip = in_ + pos_;
    const std::uint8_t* const inEnd = in_ + inSize_;
    std::uint32_t range = range_;
    std::uint32_t code = code_;
    std::uint32_t bound = 0;
    std::uint32_t state = state_;
    std::uint32_t rep0 = rep0_, rep1 = rep1_, rep2 = rep2_, rep3 = rep3_;
    std::size_t p = produced_;
    std::uint16_t* const probs = probs_;
    const unsigned lc = lc_;
    const std::uint32_t lpMask = lpMask_;
    const std::uint32_t pbMask = pbMask_;
    const std::uint64_t dictLimit = dictLimit_;
    Status status = Status::OutputLimit;

    for (;;) {
        if (!kChecked && inEnd - ip < kMaxSymbolInput) {
            status = Status::InputEnd;  // not the end: the checked loop takes over
            break;
        }
        const std::uint32_t posState = static_cast<std::uint32_t>(p) & pbMask;
        std::uint16_t& isMatch = probs[kIsMatch + (state << 4) + posState];
        LZMA_IF_BIT0(isMatch) {
            LZMA_UPDATE0(isMatch)
            const std::uint32_t prev = p > 0 ? out[p - 1] : 0;
            std::uint16_t* const lit =
                probs + kLiteral +
                kLiteralCoderSize * (((static_cast<std::uint32_t>(p) & lpMask) << lc) + (prev >> (8 - lc)));
            std::uint32_t sym = 1;
            if (state < kLiteralStates) {
                std::uint32_t prob = lit[1];
                LZMA_TREE_BIT_AHEAD(lit, sym, prob) LZMA_TREE_BIT_AHEAD(lit, sym, prob)
                LZMA_TREE_BIT_AHEAD(lit, sym, prob) LZMA_TREE_BIT_AHEAD(lit, sym, prob)
                LZMA_TREE_BIT_AHEAD(lit, sym, prob) LZMA_TREE_BIT_AHEAD(lit, sym, prob)
                LZMA_TREE_BIT_AHEAD(lit, sym, prob) LZMA_TREE_BIT_LAST(lit, sym, prob)
            } else {
                // The byte at the last match distance steers which probabilities are used,
                // for as long as the literal's bits agree with its bits.
                std::uint32_t matchByte = static_cast<std::uint32_t>(out[p - rep0 - 1]) << 1;
                std::uint32_t offset = 0x100;
                std::uint32_t index = offset + (matchByte & offset) + 1;
                std::uint32_t prob = lit[index];
                // Both possible next probabilities are loaded while a bit is decoded.
                for (int i = 0; i < 7; ++i) {
                    LZMA_NORMALIZE
                    const std::uint32_t matchBit = matchByte & offset;
                    const std::uint32_t nextByte = matchByte << 1;
                    const std::uint32_t offset0 = offset & ~matchBit;
                    const std::uint32_t offset1 = offset & matchBit;
                    const std::uint32_t index0 = offset0 + (nextByte & offset0) + (sym << 1);
                    const std::uint32_t index1 = offset1 + (nextByte & offset1) + (sym << 1) + 1;
                    const std::uint32_t next0 = lit[index0];
                    const std::uint32_t next1 = lit[index1];
                    LZMA_BIT_CORE(lit[index], prob)
                    sym = (sym << 1) + (mask_ & 1u);
                    offset = offset0 ^ ((offset0 ^ offset1) & mask_);
                    index = index0 ^ ((index0 ^ index1) & mask_);
                    prob = next0 ^ ((next0 ^ next1) & mask_);
                    matchByte = nextByte;
                }
                LZMA_NORMALIZE
                LZMA_BIT_CORE(lit[index], prob)
                sym = (sym << 1) + (mask_ & 1u);
            }
            state = kStateAfterLiteral[state];
            const auto byte = static_cast<std::uint8_t>(sym);
            if (p < limit) {
                out[p++] = byte;
                continue;
            }
            pendingLiteral_ = true;
            pendingByte_ = byte;
            break;
        }
        LZMA_UPDATE1(isMatch)

        std::uint32_t len = 0;
        std::uint32_t lenCoder = 0;
        std::uint16_t& isRep = probs[kIsRep + state];
        LZMA_IF_BIT0(isRep) {
            LZMA_UPDATE0(isRep)
            state = state < kLiteralStates ? 7 : 10;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            lenCoder = kMatchLen;
        } else {
            LZMA_UPDATE1(isRep)
            if (p == 0) {
                status = Status::DataError;
                break;
            }
            std::uint16_t& isRep0 = probs[kIsRep0 + state];
            LZMA_IF_BIT0(isRep0) {
                LZMA_UPDATE0(isRep0)
                std::uint16_t& isRep0Long = probs[kIsRep0Long + (state << 4) + posState];
                LZMA_IF_BIT0(isRep0Long) {
                    LZMA_UPDATE0(isRep0Long)
                    // One byte from the last distance.
                    state = state < kLiteralStates ? 9 : 11;
                    if (rep0 >= p) {
                        status = Status::DataError;
                        break;
                    }
                    if (p < limit) {
                        out[p] = out[p - rep0 - 1];
                        ++p;
                        continue;
                    }
                    pendingLen_ = 1;
                    break;
                }
                LZMA_UPDATE1(isRep0Long)
            } else {
                LZMA_UPDATE1(isRep0)
                std::uint16_t& isRep1 = probs[kIsRep1 + state];
                LZMA_IF_BIT0(isRep1) {
                    LZMA_UPDATE0(isRep1)
                    std::swap(rep0, rep1);
                } else {
                    LZMA_UPDATE1(isRep1)
                    std::uint16_t& isRep2 = probs[kIsRep2 + state];
                    LZMA_IF_BIT0(isRep2) {
                        LZMA_UPDATE0(isRep2)
                        const std::uint32_t distance = rep2;
                        rep2 = rep1;
                        rep1 = rep0;
                        rep0 = distance;
                    } else {
                        LZMA_UPDATE1(isRep2)
                        const std::uint32_t distance = rep3;
                        rep3 = rep2;
                        rep2 = rep1;
                        rep1 = rep0;
                        rep0 = distance;
                    }
                }
            }
            state = state < kLiteralStates ? 8 : 11;
            lenCoder = kRepLen;
        }

        // The length: 2..9 from a low tree, 10..17 from a mid tree (both chosen by the
        // position), 18..273 from the high tree.
        {
            std::uint16_t* const lenProbs = probs + lenCoder;
            std::uint32_t sym = 1;
            std::uint16_t& choice = lenProbs[0];
            LZMA_IF_BIT0(choice) {
                LZMA_UPDATE0(choice)
                std::uint16_t* const tree = lenProbs + kLenLow + posState * 8;
                std::uint32_t prob = tree[1];
                LZMA_TREE_BIT_AHEAD(tree, sym, prob) LZMA_TREE_BIT_AHEAD(tree, sym, prob)
                LZMA_TREE_BIT_LAST(tree, sym, prob)
                len = 2 + sym - 8;
            } else {
                LZMA_UPDATE1(choice)
                std::uint16_t& choice2 = lenProbs[kLenChoice2];
                LZMA_IF_BIT0(choice2) {
                    LZMA_UPDATE0(choice2)
                    std::uint16_t* const tree = lenProbs + kLenMid + posState * 8;
                    std::uint32_t prob = tree[1];
                    LZMA_TREE_BIT_AHEAD(tree, sym, prob) LZMA_TREE_BIT_AHEAD(tree, sym, prob)
                    LZMA_TREE_BIT_LAST(tree, sym, prob)
                    len = 10 + sym - 8;
                } else {
                    LZMA_UPDATE1(choice2)
                    std::uint16_t* const tree = lenProbs + kLenHigh;
                    std::uint32_t prob = tree[1];
                    LZMA_TREE_BIT_AHEAD(tree, sym, prob) LZMA_TREE_BIT_AHEAD(tree, sym, prob)
                    LZMA_TREE_BIT_AHEAD(tree, sym, prob) LZMA_TREE_BIT_AHEAD(tree, sym, prob)
                    LZMA_TREE_BIT_AHEAD(tree, sym, prob) LZMA_TREE_BIT_AHEAD(tree, sym, prob)
                    LZMA_TREE_BIT_AHEAD(tree, sym, prob) LZMA_TREE_BIT_LAST(tree, sym, prob)
                    len = 18 + sym - 256;
                }
            }
        }

        if (lenCoder == kMatchLen) {
            // A new distance: a 6-bit slot chosen by the length, then the slot's low bits.
            std::uint16_t* const slotProbs = probs + kDistSlot + (len < 6 ? len - 2 : 3) * 64;
            std::uint32_t slot = 1;
            std::uint32_t slotProb = slotProbs[1];
            LZMA_TREE_BIT_AHEAD(slotProbs, slot, slotProb) LZMA_TREE_BIT_AHEAD(slotProbs, slot, slotProb)
            LZMA_TREE_BIT_AHEAD(slotProbs, slot, slotProb) LZMA_TREE_BIT_AHEAD(slotProbs, slot, slotProb)
            LZMA_TREE_BIT_AHEAD(slotProbs, slot, slotProb) LZMA_TREE_BIT_LAST(slotProbs, slot, slotProb)
            slot -= 64;
            if (slot < 4) {
                rep0 = slot;
            } else {
                const std::uint32_t numBits = (slot >> 1) - 1;
                rep0 = 2 | (slot & 1);
                if (slot < 14) {
                    rep0 <<= numBits;
                    std::uint16_t* const tree = probs + kDistSpecial + rep0 - slot - 1;
                    std::uint32_t sym = 1;
                    for (std::uint32_t i = 0; i < numBits; ++i) {
                        LZMA_TREE_BIT(tree, sym)
                        rep0 += (sym & 1u) << i;
                    }
                } else {
                    for (std::uint32_t i = numBits - 4; i > 0; --i) {
                        LZMA_NORMALIZE
                        range >>= 1;
                        code -= range;
                        const std::uint32_t t = 0u - (code >> 31);
                        code += range & t;
                        rep0 = (rep0 << 1) + (t + 1);
                    }
                    rep0 <<= 4;
                    std::uint16_t* const tree = probs + kAlign;
                    std::uint32_t sym = 1;
                    LZMA_TREE_BIT(tree, sym)
                    rep0 += sym & 1u;
                    LZMA_TREE_BIT(tree, sym)
                    rep0 += (sym & 1u) << 1;
                    LZMA_TREE_BIT(tree, sym)
                    rep0 += (sym & 1u) << 2;
                    LZMA_TREE_BIT(tree, sym)
                    rep0 += (sym & 1u) << 3;
                    if (rep0 == kEndMarkerDistance) {
                        // The end marker; the range coder must end at zero.
                        LZMA_NORMALIZE
                        status = code == 0 ? Status::StreamEnd : Status::DataError;
                        break;
                    }
                }
            }
            if (rep0 >= p || rep0 >= dictLimit) {
                status = Status::DataError;
                break;
            }
        } else if (rep0 >= p) {
            // Cannot happen: every distance was checked when it was first used.
            status = Status::DataError;
            break;
        }

        // The match, checked against the limit once.
        const std::size_t room = limit - p;
        if (len <= room) {
            CopyMatch(out + p, std::size_t{rep0} + 1, len);
            p += len;
            continue;
        }
        CopyMatch(out + p, std::size_t{rep0} + 1, room);
        p = limit;
        pendingLen_ = len - static_cast<std::uint32_t>(room);
        break;
    }

    pos_ = static_cast<std::size_t>(ip - in_);
    range_ = range;
    code_ = code;
    state_ = state;
    rep0_ = rep0;
    rep1_ = rep1;
    rep2_ = rep2;
    rep3_ = rep3;
    produced_ = p;
    return status;

inputEnd:
    // Only the checked loop gets here: the input ended inside a symbol. Its output so far
    // stays; nothing more can come.
    pos_ = inSize_;
    produced_ = p;
    final_ = Status::InputEnd;
    return p >= limit ? Status::OutputLimit : Status::InputEnd;
}

#undef LZMA_NORMALIZE
#undef LZMA_IF_BIT0
#undef LZMA_UPDATE0
#undef LZMA_UPDATE1
#undef LZMA_TREE_BIT
#undef LZMA_TREE_BIT_AHEAD
#undef LZMA_TREE_BIT_LAST
#undef LZMA_BIT_CORE

template LzmaDecoder::Status LzmaDecoder::Run<false>(std::uint8_t*, std::size_t);
template LzmaDecoder::Status LzmaDecoder::Run<true>(std::uint8_t*, std::size_t);

}  // namespace lzma
