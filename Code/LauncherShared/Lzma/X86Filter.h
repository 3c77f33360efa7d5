// The x86 branch converter of Lzma86 streams. CALL (E8) and JMP (E9) instructions carry a
// relative 32-bit target; converting them to absolute targets before compression makes
// repeated calls of one function identical byte strings, which LZMA compresses far better.
// The decoder converts back after decompression.
#pragma once

#include <cstddef>
#include <cstdint>

enum class X86Direction { ToAbsolute, ToRelative };

// Converts one whole buffer that starts at stream position 0, from a fresh converter
// state: the way Lzma86 applies the filter (once, over the whole unpacked data). The last
// four bytes are never converted. Returns the number of bytes the converter went through.
std::size_t X86BranchConvert(std::uint8_t* data, std::size_t size, X86Direction direction);

// The same conversion done in steps while the buffer fills: each call goes on from where
// the previous one stopped, over a buffer that starts at stream position 0 and has grown to
// `size` bytes (the bytes before the previous call's `size` are not looked at again except
// for the four that may have been waiting for their successors). A candidate is only
// converted once all five of its bytes are there, so calls over a growing buffer give
// exactly the bytes of one X86BranchConvert over the final one, which is also what
// Convert(data, finalSize) returns.
class X86Converter {
public:
    explicit X86Converter(X86Direction direction) : toAbsolute_(direction == X86Direction::ToAbsolute) {}
    std::size_t Convert(std::uint8_t* data, std::size_t size);

private:
    bool toAbsolute_;
    std::size_t pos_ = 0;
    std::size_t previous_ = static_cast<std::size_t>(0) - 1;  // no candidate seen yet
    std::uint32_t mask_ = 0;
};
