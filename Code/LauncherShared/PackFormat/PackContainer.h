// The container of named entries inside the resource pack (names UTF-16LE, entries stored
// as they are) and inside the log upload (narrow names, each entry its own Lzma86 stream).
// All integers are 32-bit little-endian; all offsets count from the container's first byte.
//
//   0  format tag 0x00010345      16  offset of the data-offset array
//   4  compression flag (0 / 1)   20  offset of the size array
//   8  entry count N              24  offset of the second (stored) size array
//  12  offset of the name table   28  offset of the data area
//
// The name table holds N records (32-bit byte length, then the name's bytes); the three
// arrays hold N integers each; the data area holds the entries back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Result.h"

inline constexpr std::uint32_t kPackContainerTag = 0x00010345;
inline constexpr std::size_t kPackContainerHeaderSize = 32;

struct PackContainerHeader {
    std::uint32_t tag = kPackContainerTag;
    std::uint32_t compressionFlag = 0;
    std::uint32_t count = 0;
    std::uint32_t nameTableOffset = 0;
    std::uint32_t dataOffsetsOffset = 0;
    std::uint32_t sizesOffset = 0;
    std::uint32_t storedSizesOffset = 0;
    std::uint32_t dataAreaOffset = 0;
};

struct PackContainerEntry {
    std::string name;  // the name's bytes as stored, without terminator
    std::uint32_t dataOffset = 0;
    std::uint32_t size = 0;        // unpacked length
    std::uint32_t storedSize = 0;  // bytes in the data area
};

struct PackContainer {
    PackContainerHeader header;
    std::vector<PackContainerEntry> entries;
};

// Which length of an entry has to lie inside the container: the resource pack reads its
// entries as stored uncompressed (size), the log container holds storedSize bytes.
enum class PackEntryExtent { Size, StoredSize };

// Check texts of a rejected container (the error text of ParsePackContainer).
inline constexpr const char* kPackCheckHeader = "container header truncated";
inline constexpr const char* kPackCheckCount = "entry count exceeds container";
inline constexpr const char* kPackCheckTable = "table outside container";
inline constexpr const char* kPackCheckName = "name length past table";
inline constexpr const char* kPackCheckEntry = "entry outside container";

// Reads and validates a container: the count and every table fit inside it, every name
// record ends before the next table (or the container's end), every entry's bytes lie
// inside the container. The format tag, the compression flag, the data-area offset and the
// order of names are reported, not judged. The error text is one of the kPackCheck texts.
Result<PackContainer> ParsePackContainer(std::span<const std::uint8_t> container,
                                         PackEntryExtent extent);

enum class PackEntryPlacement {
    Appended,   // bytes go to the data area; storedSize = bytes.size()
    NotStored,  // nothing stored: data offset 0, storedSize = size (a log file that could
                // not be compressed)
};

struct PackWriteEntry {
    std::string name;                 // name bytes (see PackNameFromUtf16)
    std::vector<std::uint8_t> bytes;  // what goes to the data area
    std::uint32_t size = 0;           // unpacked length
    PackEntryPlacement placement = PackEntryPlacement::Appended;
};

// Writes the container in the shipped layout: header, name table at 32, the three arrays,
// then the data, without gaps. Fails when the result would not fit 32-bit offsets.
Result<std::vector<std::uint8_t>> WritePackContainer(std::span<const PackWriteEntry> entries,
                                                     std::uint32_t compressionFlag);

// Resource-pack names: UTF-16LE bytes. Decoding follows the pack reader: an odd length
// loses its last byte and the name ends at the first zero character.
std::string PackNameFromUtf16(std::u16string_view name);
std::u16string PackNameToUtf16(std::string_view bytes);
