/*
 * Decodes an Lzma86-compressed resource pack and indexes the container inside it into parallel
 * per-entry arrays. DecodeResPack reads the declared unpack size and refuses anything above 32
 * bits or the caller's limit. It then decodes, checks that the decoded length matches, and hands
 * the bytes to IndexResPackContainer. IndexResPackContainer validates them with ParsePackContainer
 * and copies each entry's name, converted to UTF-16, with its offset and sizes.
 * ResPackMaxUnpackSize supplies a limit taken from physical memory.
 */
#include "PackFormat/ResPackDecode.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

#include "PackFormat/PackContainer.h"
#include "Lzma/Lzma86.h"

// Parsing reads through a span over the vector, so it has to finish before the vector is moved
// into the result; the move keeps the same bytes, so the offsets it checked still apply to
// pack.container.
Result<DecodedResPack> IndexResPackContainer(std::vector<std::uint8_t> container) {
    Result<PackContainer> parsed = ParsePackContainer(container, PackEntryExtent::Size);
    if (!parsed) return Error{parsed.error()};

    DecodedResPack pack;
    const std::size_t count = parsed.value().entries.size();
    pack.names.reserve(count);
    pack.dataOffsets.reserve(count);
    pack.sizes.reserve(count);
    pack.storedSizes.reserve(count);
    for (const PackContainerEntry& entry : parsed.value().entries) {
        pack.names.push_back(PackNameToUtf16(entry.name));
        pack.dataOffsets.push_back(entry.dataOffset);
        pack.sizes.push_back(entry.size);
        pack.storedSizes.push_back(entry.storedSize);
    }
    pack.container = std::move(container);
    return pack;
}

Result<DecodedResPack> DecodeResPack(std::span<const std::uint8_t> stream,
                                     std::uint64_t maxUnpackSize) {
    std::uint64_t unpackSize = 0;
    if (stream.size() < LZMA86_HEADER_SIZE ||
        Lzma86_GetUnpackSize(stream.data(), stream.size(), &unpackSize) != SZ_OK) {
        return Error{kResPackCheckUnpackSize};
    }
    // The 32-bit bound matches the container's 32-bit offsets; a header declaring more, or more
    // than the caller allows, is refused here before any allocation.
    if (unpackSize > 0xFFFFFFFFu || unpackSize > maxUnpackSize) {
        return Error{kResPackCheckSizeError};
    }

    // The container grows as the stream yields it: a header that declares far more than
    // the stream holds costs no more than what the stream holds.
    std::vector<std::uint8_t> container;
    std::size_t consumed = stream.size();
    // The check above keeps unpackSize within 32 bits, so the cast to size_t keeps its value.
    if (Lzma86_DecodeGrowing(container, static_cast<std::size_t>(unpackSize), stream.data(), &consumed) != SZ_OK) {
        return Error{kResPackCheckDecode};
    }
    const std::size_t produced = container.size();
    // A decode that succeeds but yields fewer or more bytes than declared is refused with the
    // size-error text, not the decode-error text.
    if (produced != unpackSize) return Error{kResPackCheckSizeError};
    return IndexResPackContainer(std::move(container));
}

std::uint64_t ResPackMaxUnpackSize() {
    // Starts at the 32-bit ceiling and lowers it to pages times page size only when sysconf
    // reports both as positive; e.g. 4,194,304 pages of 4096 bytes is 16 GiB, so 0xFFFFFFFF stays
    // the limit.
    std::uint64_t limit = 0xFFFFFFFFu;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        limit = std::min(limit, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize));
    }
    return limit;
}
