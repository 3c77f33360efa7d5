// Any bytes as an Lzma86 stream: decoding never reads or writes outside its buffers,
// whatever the header claims, and never produces more than the capacity it was given; the
// growing decode gives exactly what the decode into a buffer of that capacity gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Lzma/Lzma86.h"
#include "Lzma/Lzma86Buffer.h"
#include "Lzma/X86Filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t declared = 0;
    if (Lzma86_GetUnpackSize(data, size, &declared) != SZ_OK) {
        if (size >= LZMA86_HEADER_SIZE) std::abort();
        return 0;
    }

    // The declared size, capped; and a capacity that is smaller than the declared size.
    const std::size_t capped = static_cast<std::size_t>(std::min<std::uint64_t>(declared, 1u << 20));
    for (std::size_t capacity : {capped, capped / 3}) {
        // Left uninitialised: the decoder only ever writes it.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity + 1]);
        std::size_t produced = capacity;
        std::size_t consumed = size;
        const int res = Lzma86_Decode(out.get(), &produced, data, &consumed);
        if (produced > capacity || consumed > size) std::abort();
        if (res == SZ_OK && data[0] > 1) std::abort();

        std::vector<std::uint8_t> grown;
        std::size_t grownConsumed = size;
        const int grownRes = Lzma86_DecodeGrowing(grown, capacity, data, &grownConsumed);
        if (grownRes != res || grownConsumed != consumed || grown.size() != produced) std::abort();
        if (!std::equal(grown.begin(), grown.end(), out.get())) std::abort();
    }

    (void)Lzma86DecodeAll({data, size}, 1u << 20);

    // The converter is its own inverse on any buffer.
    std::vector<std::uint8_t> copy(data, data + size);
    X86BranchConvert(copy.data(), copy.size(), X86Direction::ToAbsolute);
    X86BranchConvert(copy.data(), copy.size(), X86Direction::ToRelative);
    if (!std::equal(copy.begin(), copy.end(), data)) std::abort();
    return 0;
}
