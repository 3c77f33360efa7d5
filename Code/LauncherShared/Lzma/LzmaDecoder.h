// Raw LZMA decoding (no container) straight into the caller's output buffer, which holds
// the whole history: there is no circular dictionary and nothing is copied out. The
// buffer may move between calls (a vector that grows); the bytes before Produced() must
// stay as they were.
//
// The decoder behaves like liblzma's raw LZMA1 decoder with an unknown uncompressed size,
// so the same stream gives the same bytes, the same errors at the same places and the same
// input consumption:
//  - the first byte of the range coder must be 0;
//  - a match distance must lie within the output so far and within the dictionary the
//    properties name (at least 4096 bytes, rounded up to a multiple of 16);
//  - an end marker ends the stream, and the range coder must then be left at zero;
//  - after the output limit is reached by a whole symbol, the next symbol is decoded all
//    the same (its bytes are kept for a later call with more room), so an error or an end
//    marker right after the limit is seen, and its input is consumed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzma {

struct LzmaProperties {
    unsigned lc = 3;
    unsigned lp = 0;
    unsigned pb = 2;
    std::uint32_t dictSize = 0;
};

// Reads the five property bytes. False when the first is out of range (225 or more) or
// lc + lp is above 4 (the limit of liblzma, whose streams we must match).
bool ParseLzmaProperties(const std::uint8_t* props, LzmaProperties& out);

class LzmaDecoder {
public:
    enum class Status {
        OutputLimit,  // the output reached the limit of this call; call again with more room
        InputEnd,     // the input ran out before the limit
        StreamEnd,    // an end marker ended the stream
        DataError,    // the stream is corrupt
    };

    // `in` must stay valid while the decoder is used; nothing is read from it here.
    LzmaDecoder(const LzmaProperties& props, const std::uint8_t* in, std::size_t inSize);

    // Reads the range coder's first five bytes. InputEnd when there are fewer, DataError
    // when the first is not 0 (nothing consumed then); else OutputLimit.
    Status Start();

    // Decodes into out[Produced(), limit), where out[0, Produced()) is the output so far;
    // nothing at or beyond limit is written. OutputLimit means Produced() == limit (a
    // symbol decoded beyond it is kept for the next call). Once InputEnd, StreamEnd or
    // DataError has been returned, later calls return it again.
    Status Decode(std::uint8_t* out, std::size_t limit);

    std::size_t Produced() const { return produced_; }
    std::size_t Consumed() const { return static_cast<std::size_t>(pos_); }
    // How far back a match may reach: output further back than this is never read again.
    std::uint64_t HistoryReach() const { return dictLimit_; }

private:
    template <bool kChecked>
    Status Run(std::uint8_t* out, std::size_t limit);
    // Writes what the last symbol still owes to the output, as far as the limit allows.
    bool FlushPending(std::uint8_t* out, std::size_t limit);

    // Probabilities, one array: see the offsets in the source.
    static constexpr std::size_t kLiteralCoderSize = 0x300;
    static constexpr std::size_t kMaxLiteralCoders = 16;
    static constexpr std::size_t kProbsBeforeLiterals = 1846;
    std::uint16_t probs_[kProbsBeforeLiterals + kLiteralCoderSize * kMaxLiteralCoders];

    const std::uint8_t* in_;
    std::size_t inSize_;
    std::size_t pos_ = 0;  // input consumed
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint32_t code_ = 0;

    unsigned lc_;
    std::uint32_t lpMask_;
    std::uint32_t pbMask_;
    std::uint64_t dictLimit_;  // a distance must be below this and below the output so far

    std::uint32_t state_ = 0;
    std::uint32_t rep0_ = 0, rep1_ = 0, rep2_ = 0, rep3_ = 0;
    std::size_t produced_ = 0;

    // Output of a decoded symbol that did not fit under the limit yet.
    std::uint32_t pendingLen_ = 0;      // bytes still to copy from distance rep0_ + 1
    bool pendingLiteral_ = false;        // or one literal byte
    std::uint8_t pendingByte_ = 0;

    Status final_ = Status::OutputLimit;  // set once the decode has ended
};

}  // namespace lzma
