// Our LZMA decoder against liblzma's on any raw stream: the same outcome, the same bytes and
// the same input consumed, with the output handed out whole or in steps. Input: output
// capacity (2 bytes, little-endian), step (1 byte, 0 for all at once), the five property
// bytes, then the stream. The sanitizers catch any read past the stream or write past the
// capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "LzmaRawDiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const std::size_t capacity = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8;
    const std::uint8_t step = data[2];
    const std::uint8_t* props = data + 3;
    // The stream gets a buffer of its own, so that a read past its end is one past an allocation.
    const std::vector<std::uint8_t> stream(data + 8, data + size);

    const lzmadiff::Decoded reference = lzmadiff::Liblzma(props, stream.data(), stream.size(), capacity);
    if (reference.outcome == lzmadiff::Outcome::Memory) return 0;
    const std::vector<std::vector<std::size_t>> patterns = {{}, {step == 0 ? std::size_t{1} : step}};
    for (const auto& steps : patterns) {
        const lzmadiff::Decoded ours = lzmadiff::Ours(props, stream.data(), stream.size(), capacity, steps);
        if (ours.outcome != reference.outcome || ours.consumed != reference.consumed ||
            ours.bytes != reference.bytes) {
            std::abort();
        }
        if (ours.bytes.size() > capacity || ours.consumed > stream.size()) std::abort();
    }
    return 0;
}
