/*
 * Reads the pack the build produced, independently of the launcher. ReadBuiltPack loads the file,
 * unwraps its Lzma86 layer and parses the container's little-endian header, name table and three
 * per-entry arrays into a PackedContainer. It reports each problem with ADD_FAILURE and returns
 * false. Find and Bytes then look up entries by name and copy their bytes. SkinEntrySpecs is the
 * table of names, ids and picture expectations the tests check the pack against. Utf8 turns UTF-16
 * text into UTF-8 for test messages and comparisons.
 */
#include "SkinPackFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Lzma/Lzma86.h"

namespace {

// Little-endian: the bytes 01 00 00 00 read as 1. The caller must make sure at + 3 is in range.
std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// Linear search in stored order; returns nullptr when no entry has the name.
const PackedEntry* PackedContainer::Find(const std::u16string& name) const {
    for (const PackedEntry& entry : entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Meant for entries ReadBuiltPack accepted, which it has checked lie inside the container.
std::string PackedContainer::Bytes(const PackedEntry& entry) const {
    return std::string(reinterpret_cast<const char*>(container.data()) + entry.offset, entry.size);
}

bool ReadBuiltPack(PackedContainer& pack) {
    // The build names the pack it made; the environment may point at another one.
    const char* path = std::getenv("LAUNCHER_RESPACK_FILE");
    // An unset or empty variable falls back to the path the build compiles in.
    if (path == nullptr || *path == '\0') {
        path = LAUNCHER_BUILT_RESPACK_FILE;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot open the built pack " << path;
        return false;
    }
    pack.raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    std::uint64_t unpacked = 0;
    // The declared size is capped at 64 MiB before the container buffer is sized from it.
    if (Lzma86_GetUnpackSize(pack.raw.data(), pack.raw.size(), &unpacked) != SZ_OK ||
        unpacked > 64u * 1024 * 1024) {
        ADD_FAILURE() << "the pack's Lzma86 header is unreadable";
        return false;
    }
    pack.container.resize(static_cast<std::size_t>(unpacked));
    std::size_t destLen = pack.container.size();
    std::size_t srcLen = pack.raw.size();
    // destLen and srcLen are in/out parameters. The decode must succeed and fill exactly the
    // declared size.
    if (Lzma86_Decode(pack.container.data(), &destLen, pack.raw.data(), &srcLen) != SZ_OK ||
        destLen != unpacked) {
        ADD_FAILURE() << "the pack does not decode to its declared size";
        return false;
    }

    const auto& c = pack.container;
    if (c.size() < 32) {
        ADD_FAILURE() << "container shorter than its header";
        return false;
    }
    // The eight 32-bit fields make up the 32-byte header checked above. count is kept only to size
    // the entries and the arrays.
    pack.tag = ReadU32(c, 0);
    pack.compressed = ReadU32(c, 4);
    const std::uint32_t count = ReadU32(c, 8);
    pack.nameTable = ReadU32(c, 12);
    pack.offsetArray = ReadU32(c, 16);
    pack.sizeArray = ReadU32(c, 20);
    pack.storedSizeArray = ReadU32(c, 24);
    pack.dataArea = ReadU32(c, 28);
    const std::uint64_t arrayBytes = std::uint64_t{count} * 4;
    // at is widened to 64 bits by the addition, so a huge array offset cannot wrap round and pass
    // the bounds check.
    for (std::uint32_t at : {pack.offsetArray, pack.sizeArray, pack.storedSizeArray}) {
        if (at + arrayBytes > c.size()) {
            ADD_FAILURE() << "an entry array lies outside the container";
            return false;
        }
    }

    pack.entries.assign(count, {});
    std::size_t at = pack.nameTable;
    // Each name is a 4-byte byte length followed by that many bytes of UTF-16LE; for example, a
    // length of 6 holds three code units. An odd trailing byte is skipped but still counted in the
    // step to the next name.
    for (PackedEntry& entry : pack.entries) {
        if (at + 4 > c.size() || at + 4 + ReadU32(c, at) > c.size()) {
            ADD_FAILURE() << "the name table runs past the container";
            return false;
        }
        const std::uint32_t length = ReadU32(c, at);
        for (std::uint32_t i = 0; i + 1 < length; i += 2) {
            entry.name.push_back(static_cast<char16_t>(c[at + 4 + i] | c[at + 5 + i] << 8));
        }
        at += 4 + length;
    }
    // The names must fill their space exactly and end where the offset array begins.
    if (at != pack.offsetArray) {
        ADD_FAILURE() << "the name table does not end where the offset array starts";
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        PackedEntry& entry = pack.entries[i];
        entry.offset = ReadU32(c, pack.offsetArray + 4 * i);
        entry.size = ReadU32(c, pack.sizeArray + 4 * i);
        entry.storedSize = ReadU32(c, pack.storedSizeArray + 4 * i);
        // The sum is done in 64 bits so that offset plus size cannot overflow before the
        // comparison.
        if (std::uint64_t{entry.offset} + entry.size > c.size()) {
            ADD_FAILURE() << "entry " << i << " lies outside the container";
            return false;
        }
    }
    return true;
}

const std::vector<SkinEntrySpec>& SkinEntrySpecs() {
    // Each state of a button has a consecutive id, for example close01 at 200 and close02 at 201.
    // Ids between rows are left unbound. The two XML rows carry zeros where picture rows carry
    // their sizes.
    static const std::vector<SkinEntrySpec> specs = {
        {u"config.xml", 0, 0, 0, false, false},
        {u"skin.xml", 1, 0, 0, false, false},
        {u"bg.png", 100, 980, 650, false, true},
        {u"close01.png", 200, 25, 25, false, true},
        {u"close02.png", 201, 25, 25, false, true},
        {u"minimize01.png", 400, 25, 19, false, true},
        {u"minimize02.png", 401, 25, 19, false, true},
        {u"游戏官网01.png", 700, 96, 40, false, true},
        {u"游戏官网02.png", 701, 96, 40, false, true},
        {u"充值中心01.png", 710, 96, 36, false, true},
        {u"充值中心02.png", 711, 96, 36, false, true},
        {u"官方客服01.png", 720, 96, 40, false, true},
        {u"官方客服02.png", 721, 96, 40, false, true},
        {u"游戏论坛01.png", 730, 96, 40, false, true},
        {u"游戏论坛02.png", 731, 96, 40, false, true},
        {u"gameclose01.png", 800, 25, 25, false, true},
        {u"gameclose02.png", 801, 25, 25, false, true},
        {u"gameclose03.png", 802, 25, 25, false, true},
        {u"hide01.png", 900, 25, 25, false, true},
        {u"hide02.png", 901, 25, 25, false, true},
        {u"hide03.png", 902, 25, 25, false, true},
        {u"max01.png", 1000, 25, 25, false, true},
        {u"max02.png", 1001, 25, 25, false, true},
        {u"max03.png", 1002, 25, 25, false, true},
        {u"mini01.png", 1100, 25, 25, false, true},
        {u"mini02.png", 1101, 25, 25, false, true},
        {u"mini03.png", 1102, 25, 25, false, true},
        {u"restore01.png", 1200, 25, 25, false, true},
        {u"restore02.png", 1201, 25, 25, false, true},
        {u"restore03.png", 1202, 25, 25, false, true},
        {u"top.jpg", 1300, 900, 34, true, false},
        {u"bottom.png", 1400, 170, 18, false, false},
        {u"left.png", 1500, 7, 64, false, false},
        {u"logo.png", 1600, 99, 34, false, true},
        {u"loading_bg.png", 1700, 588, 158, false, true},
        {u"loading_bar.png", 1800, 462, 38, false, true},
    };
    return specs;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    // Each UTF-16 unit becomes one, two or three bytes by its range. 'A' (0x41) stays one byte,
    // 'é' (0xE9) becomes C3 A9, and units from 0x800 up take three bytes.
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
