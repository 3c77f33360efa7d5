// Whole-buffer helpers around the Lzma86 functions, for callers that hold the stream and
// want the unpacked bytes in a vector (tools, tests, the pack reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Common/Result.h"
#include "Lzma/Lzma86.h"

// Text for an SZ_* result code ("SZ_ERROR_DATA"), for error messages.
const char* Lzma86ResultName(int code);

// Decodes a whole Lzma86 stream. Fails when the header cannot be read, when the unpacked
// size is above maxUnpackSize (checked before anything is allocated), when decoding fails,
// or when the stream yields a different number of bytes than its header says. A header
// size of all ones (written for streams of unknown length, which then end with an end
// marker) is accepted: the data is decoded up to its end marker, within maxUnpackSize.
Result<std::vector<std::uint8_t>> Lzma86DecodeAll(std::span<const std::uint8_t> stream,
                                                  std::uint64_t maxUnpackSize);

// Encodes a whole buffer; the output buffer is sized so that any input fits.
Result<std::vector<std::uint8_t>> Lzma86EncodeAll(std::span<const std::uint8_t> data, int level,
                                                  std::uint32_t dictSize,
                                                  Lzma86FilterMode filterMode);

// An output capacity that holds the Lzma86 stream of any input of this size.
std::size_t Lzma86MaxEncodedSize(std::size_t inputSize);
