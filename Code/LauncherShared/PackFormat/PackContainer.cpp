/*
 * Reads and writes a flat container of named entries. WritePackContainer lays out, after the fixed
 * header, a table of length-prefixed names. Three arrays of little-endian 32-bit values follow
 * (data offset, size, stored size), one slot per entry, then a data area holding the bytes of
 * Appended entries in order. The header records the count and the offset of each region.
 * ParsePackContainer reads the header back and checks each table, name and entry range against the
 * container length before use, returning the first failed check as an Error. PackNameFromUtf16 and
 * PackNameToUtf16 convert names to and from the byte form kept in the table.
 */
#include "PackFormat/PackContainer.h"

#include <algorithm>
#include <limits>

namespace {

// Makes no bounds check, so the caller must already have checked that four bytes exist at `at`.
std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Writes v low byte first into four bytes the vector already holds, because the output is sized
// before anything is written.
void PutLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// [offset, offset + length) lies inside [0, limit); computed in 64 bits, so no overflow.
bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

}  // namespace

Result<PackContainer> ParsePackContainer(std::span<const std::uint8_t> container,
                                         PackEntryExtent extent) {
    const std::uint64_t total = container.size();
    if (total < kPackContainerHeaderSize) return Error{kPackCheckHeader};

    PackContainer result;
    PackContainerHeader& h = result.header;
    h.tag = ReadLe32(container, 0);
    h.compressionFlag = ReadLe32(container, 4);
    h.count = ReadLe32(container, 8);
    h.nameTableOffset = ReadLe32(container, 12);
    h.dataOffsetsOffset = ReadLe32(container, 16);
    h.sizesOffset = ReadLe32(container, 20);
    h.storedSizesOffset = ReadLe32(container, 24);
    h.dataAreaOffset = ReadLe32(container, 28);

    // Every entry needs at least one 4-byte integer in each array: a count beyond that is
    // refused before anything is sized by it.
    const std::uint64_t arrayBytes = std::uint64_t{h.count} * 4;
    if (arrayBytes > total) return Error{kPackCheckCount};
    for (std::uint32_t offset : {h.nameTableOffset, h.dataOffsetsOffset, h.sizesOffset,
                                 h.storedSizesOffset}) {
        // Each array must fit whole. For example, a count of 3 needs 12 bytes from each array's
        // offset.
        if (!Inside(offset, arrayBytes, total)) return Error{kPackCheckTable};
    }

    // The name table runs up to the next of the three arrays that follows it, or to the
    // end of the container when they all lie before it.
    std::uint64_t nameTableEnd = total;
    // For example, a name table at 32 with arrays at 60, 68 and 76 ends at 60.
    for (std::uint32_t offset : {h.dataOffsetsOffset, h.sizesOffset, h.storedSizesOffset}) {
        if (offset > h.nameTableOffset) nameTableEnd = std::min<std::uint64_t>(nameTableEnd, offset);
    }

    // The count check above bounds this to total / 4 entries.
    result.entries.resize(h.count);
    // Names are consecutive length-prefixed strings. Both the 4-byte length and the bytes it
    // announces must end by nameTableEnd, or parsing stops with kPackCheckName.
    std::uint64_t at = h.nameTableOffset;
    for (PackContainerEntry& entry : result.entries) {
        if (!Inside(at, 4, nameTableEnd)) return Error{kPackCheckName};
        const std::uint32_t length = ReadLe32(container, static_cast<std::size_t>(at));
        at += 4;
        if (!Inside(at, length, nameTableEnd)) return Error{kPackCheckName};
        // The raw bytes are kept, including any zero bytes, as in the byte form made by
        // PackNameFromUtf16.
        entry.name.assign(reinterpret_cast<const char*>(container.data() + at), length);
        at += length;
    }

    for (std::uint32_t i = 0; i < h.count; ++i) {
        PackContainerEntry& entry = result.entries[i];
        // Slot i lies within its array, since each array was checked for count * 4 bytes.
        entry.dataOffset = ReadLe32(container, h.dataOffsetsOffset + std::size_t{i} * 4);
        entry.size = ReadLe32(container, h.sizesOffset + std::size_t{i} * 4);
        entry.storedSize = ReadLe32(container, h.storedSizesOffset + std::size_t{i} * 4);
        // `extent` decides whether the size or the stored size must fit in the container from the
        // entry's data offset.
        const std::uint32_t length = extent == PackEntryExtent::Size ? entry.size : entry.storedSize;
        if (!Inside(entry.dataOffset, length, total)) return Error{kPackCheckEntry};
    }
    return result;
}

Result<std::vector<std::uint8_t>> WritePackContainer(std::span<const PackWriteEntry> entries,
                                                     std::uint32_t compressionFlag) {
    // Every header field and table slot is 32 bits, so the count and the total length must both
    // fit in 32 bits.
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t count = entries.size();
    std::uint64_t nameBytes = 0;
    std::uint64_t dataBytes = 0;
    for (const PackWriteEntry& e : entries) {
        // Each name costs a 4-byte length plus its bytes. Only Appended entries add bytes to the
        // data area.
        nameBytes += 4 + std::uint64_t{e.name.size()};
        if (e.placement == PackEntryPlacement::Appended) dataBytes += e.bytes.size();
    }
    // Example: with header size H and names of 4 and 6 bytes, the names take 18 bytes. The offsets
    // are then H+18, H+26 and H+34, and the data area starts at H+42.
    const std::uint64_t nameTable = kPackContainerHeaderSize;
    const std::uint64_t dataOffsets = nameTable + nameBytes;
    const std::uint64_t sizes = dataOffsets + count * 4;
    const std::uint64_t storedSizes = sizes + count * 4;
    const std::uint64_t dataArea = storedSizes + count * 4;
    const std::uint64_t total = dataArea + dataBytes;
    if (count > kLimit || total > kLimit) return Error{"container larger than 4 GiB"};

    // The buffer starts zero-filled and is then written region by region, in the order the offsets
    // were computed.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total));
    PutLe32(out, 0, kPackContainerTag);
    PutLe32(out, 4, compressionFlag);
    PutLe32(out, 8, static_cast<std::uint32_t>(count));
    PutLe32(out, 12, static_cast<std::uint32_t>(nameTable));
    PutLe32(out, 16, static_cast<std::uint32_t>(dataOffsets));
    PutLe32(out, 20, static_cast<std::uint32_t>(sizes));
    PutLe32(out, 24, static_cast<std::uint32_t>(storedSizes));
    PutLe32(out, 28, static_cast<std::uint32_t>(dataArea));

    std::size_t at = static_cast<std::size_t>(nameTable);
    for (const PackWriteEntry& e : entries) {
        PutLe32(out, at, static_cast<std::uint32_t>(e.name.size()));
        std::copy(e.name.begin(), e.name.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
        at += 4 + e.name.size();
    }
    std::size_t data = static_cast<std::size_t>(dataArea);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PackWriteEntry& e = entries[i];
        std::uint32_t offset = 0;
        // An entry that is not Appended gets offset 0, a stored size equal to its size, and no
        // bytes in the data area.
        std::uint32_t stored = e.size;
        if (e.placement == PackEntryPlacement::Appended) {
            offset = static_cast<std::uint32_t>(data);
            stored = static_cast<std::uint32_t>(e.bytes.size());
            std::copy(e.bytes.begin(), e.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(data));
            data += e.bytes.size();
        }
        PutLe32(out, static_cast<std::size_t>(dataOffsets + i * 4), offset);
        PutLe32(out, static_cast<std::size_t>(sizes + i * 4), e.size);
        PutLe32(out, static_cast<std::size_t>(storedSizes + i * 4), stored);
    }
    return out;
}

// Stores each UTF-16 code unit low byte first, so "AB" becomes 41 00 42 00. No terminator is
// added.
std::string PackNameFromUtf16(std::u16string_view name) {
    std::string bytes;
    bytes.reserve(name.size() * 2);
    for (char16_t c : name) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

std::u16string PackNameToUtf16(std::string_view bytes) {
    std::u16string name;
    // Reads pairs low byte first, so a trailing odd byte is dropped. The first zero unit ends the
    // name.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                 static_cast<std::uint8_t>(bytes[i + 1]) << 8);
        if (c == 0) break;
        name.push_back(c);
    }
    return name;
}
