// The container format: the layout the writer produces and every way the reader refuses
// a container whose tables or entries do not fit.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "PackFormat/PackContainer.h"
#include "RespackTestSupport.h"

using namespace respacktest;

namespace {

// Each name is stored as UTF-16 code units, two bytes each. The last entry, "z", has no data, so
// the entry that ends the container is the second one.
std::vector<PackWriteEntry> ThreeEntries() {
    return {Entry(u"a.xml", "<a/>"), Entry(u"游戏官网01.png", "picture"), Entry(u"z", "")};
}

TEST(PackContainer, WritesTheShippedLayoutAndReadsItBack) {
    const Bytes c = Container(ThreeEntries());
    // Each name record is a 4-byte length followed by the name bytes. "a.xml" has 5 units (10
    // bytes) and the Chinese name has 10 units (20 bytes), giving records of 14, 24 and 6 bytes,
    // 44 in all.
    const std::uint32_t nameBytes = (4 + 10) + (4 + 20) + (4 + 2);
    // The 32-byte header holds tag, flag, count and the offsets of the name table (32), data
    // offsets (76), sizes (88), stored sizes (100) and data (112). Each array is 3 × 4 bytes.
    EXPECT_EQ(GetLe32(c, 0), kPackContainerTag);
    EXPECT_EQ(GetLe32(c, 4), 0u);
    EXPECT_EQ(GetLe32(c, 8), 3u);
    EXPECT_EQ(GetLe32(c, 12), 32u);
    EXPECT_EQ(GetLe32(c, 16), 32 + nameBytes);
    EXPECT_EQ(GetLe32(c, 20), 32 + nameBytes + 12);
    EXPECT_EQ(GetLe32(c, 24), 32 + nameBytes + 24);
    EXPECT_EQ(GetLe32(c, 28), 32 + nameBytes + 36);
    // The total is 112 + 4 + 7 + 0 = 123.
    EXPECT_EQ(c.size(), 32 + nameBytes + 36 + 4 + 7 + 0);

    Result<PackContainer> parsed = ParsePackContainer(c, PackEntryExtent::Size);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& e = parsed.value().entries;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(PackNameToUtf16(e[1].name), u"游戏官网01.png");
    // The first entry's data begins at the header's data offset, 112, and the second follows after
    // its 4 bytes.
    EXPECT_EQ(e[0].dataOffset, GetLe32(c, 28));
    EXPECT_EQ(e[1].dataOffset, e[0].dataOffset + 4);
    EXPECT_EQ(e[1].size, 7u);
    EXPECT_EQ(e[1].storedSize, 7u);
    EXPECT_EQ(e[1].dataOffset + e[1].size, c.size()) << "the last entry with bytes ends the container";
    EXPECT_EQ(std::string(c.begin() + e[1].dataOffset, c.end()), "picture");
}

// The log container of the report upload: narrow names, flag 1, an entry that could not
// be compressed keeps offset 0 and its own size as stored size.
TEST(PackContainer, LogContainerVariant) {
    PackWriteEntry packed = RawEntry("game.log", "LZMA-bytes");
    // Here size is the length before compression and storedSize the 10 bytes actually written, so
    // the two differ.
    packed.size = 100;
    PackWriteEntry failed = RawEntry("other.log", "");
    failed.size = 50;
    // A NotStored entry is written with data offset 0, and its stored size equals its size, 50.
    failed.placement = PackEntryPlacement::NotStored;
    // The second argument becomes the header's compressionFlag.
    Result<std::vector<std::uint8_t>> c = WritePackContainer(std::vector{packed, failed}, 1);
    ASSERT_TRUE(c);
    Result<PackContainer> parsed = ParsePackContainer(c.value(), PackEntryExtent::StoredSize);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().header.compressionFlag, 1u);
    const auto& e = parsed.value().entries;
    EXPECT_EQ(e[0].name, "game.log");
    EXPECT_EQ(e[0].size, 100u);
    EXPECT_EQ(e[0].storedSize, 10u);
    EXPECT_EQ(e[1].dataOffset, 0u);
    EXPECT_EQ(e[1].storedSize, 50u);
}

// check is the exact error text the reader must return.
struct Damage {
    std::string name;
    std::function<void(Bytes&)> apply;
    std::string check;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedContainer : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedContainer, IsRefusedWithItsCheck) {
    Bytes c = Container(ThreeEntries());
    GetParam().apply(c);
    Result<PackContainer> parsed = ParsePackContainer(c, PackEntryExtent::Size);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), GetParam().check);
}

// Offsets in the three-entry container: name table 32 (records of 14, 24 and 6 bytes),
// data offsets 76, sizes 88, stored sizes 100, data 112, total 123.
INSTANTIATE_TEST_SUITE_P(
    PackContainer, DamagedContainer,
    ::testing::Values(
        Damage{"header_truncated", [](Bytes& c) { c.resize(31); }, kPackCheckHeader},
        Damage{"count_all_ones", [](Bytes& c) { PutLe32(c, 8, 0xFFFFFFFF); }, kPackCheckCount},
        Damage{"count_beyond_container", [](Bytes& c) { PutLe32(c, 8, static_cast<std::uint32_t>(c.size() / 4 + 1)); },
               kPackCheckCount},
        Damage{"count_tables_overrun", [](Bytes& c) { PutLe32(c, 8, 10); }, kPackCheckTable},
        Damage{"name_table_at_end", [](Bytes& c) { PutLe32(c, 12, static_cast<std::uint32_t>(c.size())); },
               kPackCheckTable},
        Damage{"offset_array_overruns", [](Bytes& c) { PutLe32(c, 16, static_cast<std::uint32_t>(c.size() - 8)); },
               kPackCheckTable},
        Damage{"size_array_wraps", [](Bytes& c) { PutLe32(c, 20, 0xFFFFFFF8); }, kPackCheckTable},
        Damage{"stored_size_array_outside", [](Bytes& c) { PutLe32(c, 24, 0x10000); }, kPackCheckTable},
        Damage{"name_length_all_ones", [](Bytes& c) { PutLe32(c, 32, 0xFFFFFFFF); }, kPackCheckName},
        Damage{"last_name_runs_into_offsets", [](Bytes& c) { PutLe32(c, 70, 3); }, kPackCheckName},
        Damage{"entry_offset_at_end", [](Bytes& c) { PutLe32(c, 76, static_cast<std::uint32_t>(c.size())); },
               kPackCheckEntry},
        Damage{"entry_size_past_end", [](Bytes& c) { PutLe32(c, 92, 12); }, kPackCheckEntry},
        Damage{"entry_offset_wraps", [](Bytes& c) { PutLe32(c, 80, 0xFFFFFFFF); }, kPackCheckEntry}),
    [](const auto& info) { return info.param.name; });

// The stored sizes start at 100, so offset 104 is the second entry's. The Size reader never checks
// it, but the StoredSize reader finds 0x7FFFFFFF bytes past the end.
TEST(PackContainer, WhichLengthMustFitDependsOnTheReader) {
    Bytes c = Container(ThreeEntries());
    PutLe32(c, 104, 0x7FFFFFFF);  // second entry's stored size: never read by the pack reader
    EXPECT_TRUE(ParsePackContainer(c, PackEntryExtent::Size));
    Result<PackContainer> log = ParsePackContainer(c, PackEntryExtent::StoredSize);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), kPackCheckEntry);
}

TEST(PackContainer, EmptyContainerHasNoEntries) {
    // A container with zero entries is still valid: its arrays are empty and nothing is read past
    // the header.
    Result<PackContainer> parsed = ParsePackContainer(Container({}), PackEntryExtent::Size);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(parsed.value().entries.empty());
}

TEST(PackContainer, NameDecodingFollowsThePackReader) {
    struct Case {
        std::string bytes;
        std::u16string name;
    };
    // Names are read as two-byte units, low byte first, stopping at the first zero unit or at a
    // lone trailing byte.
    const Case cases[] = {
        {std::string("a\0b\0", 4), u"ab"},
        {std::string("a\0b\0c", 5), u"ab"},          // odd length: the last byte is lost
        {std::string("a\0\0\0b\0", 6), u"a"},        // ends at the first zero character
        {std::string(), u""},
        {std::string("\x38\x6e\x0f\x62", 4), u"游戏"},
    };
    for (const Case& c : cases) EXPECT_EQ(PackNameToUtf16(c.bytes), c.name);
}

}  // namespace
