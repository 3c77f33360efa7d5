// The part of loading the resource pack that can be tried without consequences: decode
// the Lzma86 stream and validate the container. LoadResPack turns a failure into the
// fatal internal check; tools, tests and the fuzzer look at the error text instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Common/Result.h"

// Check texts of a pack that cannot be decoded (besides the container's kPackCheck texts).
inline constexpr const char* kResPackCheckUnpackSize = "failed get unpack size";
inline constexpr const char* kResPackCheckDecode = "failed decode";
inline constexpr const char* kResPackCheckSizeError = "unpack size error";

struct DecodedResPack {
    std::vector<std::uint8_t> container;
    std::vector<std::u16string> names;  // in entry order
    std::vector<std::uint32_t> dataOffsets;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> storedSizes;  // loaded, never used by lookups
};

// Decodes and validates a pack. A decoded size above maxUnpackSize (or above 32 bits) is
// refused before allocating. The error text is exactly one check text.
Result<DecodedResPack> DecodeResPack(std::span<const std::uint8_t> stream,
                                     std::uint64_t maxUnpackSize);
// The same for a decoded container (the fuzzer drives this directly).
Result<DecodedResPack> IndexResPackContainer(std::vector<std::uint8_t> container);

// The largest decoded pack this machine is asked to hold: 32 bits, and no more than its
// physical memory.
std::uint64_t ResPackMaxUnpackSize();
