// Any bytes as a decoded resource-pack container, and as a whole pack (Lzma86 stream):
// the reader either refuses them or yields entries that lie inside the container.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "PackFormat/PackContainer.h"
#include "PackFormat/ResPackDecode.h"

namespace {

void CheckInside(const DecodedResPack& pack) {
    for (std::size_t i = 0; i < pack.sizes.size(); ++i) {
        const std::uint64_t end = std::uint64_t{pack.dataOffsets[i]} + pack.sizes[i];
        if (end > pack.container.size()) std::abort();
        // Touch the first and last byte so the sanitizer sees any stray read.
        if (pack.sizes[i] > 0) {
            volatile std::uint8_t first = pack.container[pack.dataOffsets[i]];
            volatile std::uint8_t last = pack.container[end - 1];
            (void)first;
            (void)last;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    for (PackEntryExtent extent : {PackEntryExtent::Size, PackEntryExtent::StoredSize}) {
        Result<PackContainer> parsed = ParsePackContainer(bytes, extent);
        if (parsed) {
            for (const PackContainerEntry& e : parsed.value().entries) {
                const std::uint64_t length = extent == PackEntryExtent::Size ? e.size : e.storedSize;
                if (std::uint64_t{e.dataOffset} + length > size) std::abort();
                (void)PackNameToUtf16(e.name);
            }
        }
    }

    Result<DecodedResPack> indexed = IndexResPackContainer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (indexed) CheckInside(indexed.value());

    // The same bytes as a whole pack; 16 MiB keeps the fuzzer within its memory limit.
    Result<DecodedResPack> decoded = DecodeResPack(bytes, 16u << 20);
    if (decoded) CheckInside(decoded.value());
    return 0;
}
