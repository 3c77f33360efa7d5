// The built resource pack read back independently of the launcher's reader: the Lzma86
// stream is decoded and the container's tables are parsed field by field, so the tests can
// see the names, order and layout the build produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PackedEntry {
    std::u16string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t storedSize = 0;
};

struct PackedContainer {
    std::vector<std::uint8_t> raw;        // the Lzma86 stream as built
    std::vector<std::uint8_t> container;  // its decoded bytes
    std::uint32_t tag = 0;
    std::uint32_t compressed = 0;
    std::uint32_t nameTable = 0;
    std::uint32_t offsetArray = 0;
    std::uint32_t sizeArray = 0;
    std::uint32_t storedSizeArray = 0;
    std::uint32_t dataArea = 0;
    std::vector<PackedEntry> entries;

    const PackedEntry* Find(const std::u16string& name) const;
    std::string Bytes(const PackedEntry& entry) const;
};

// The pack the build made (or the one the environment variable LAUNCHER_RESPACK_FILE
// names). Reports a test
// failure (and returns false) when it cannot be read or its tables lie outside it.
bool ReadBuiltPack(PackedContainer& pack);

// One entry of the pack as the build is meant to make it.
struct SkinEntrySpec {
    const char16_t* name;
    int id;
    int width;   // 0 for the two XML documents
    int height;
    bool jpeg;
    bool alpha;  // drawn with per-pixel alpha (everything but the JPEG and the opaque edges)
};

// The 36 entries with their pack ids and picture sizes.
const std::vector<SkinEntrySpec>& SkinEntrySpecs();

std::string Utf8(const std::u16string& text);
