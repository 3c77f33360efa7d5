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
