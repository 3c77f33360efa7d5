// RegisterResources binds the skin's pack ids to the entries of a real (encoded) pack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PackFormat/PackContainer.h"
#include "App/ResPack/ResPack.h"
#include "LauncherPX/GameEntryPX.h"
#include "Lzma/Lzma86Buffer.h"

namespace {

// The names and ids the skin description relies on.
const std::vector<std::pair<std::u16string, int>> kSkinIds = {
    {u"config.xml", 0},         {u"skin.xml", 1},
    {u"bg.png", 100},           {u"close01.png", 200},
    {u"close02.png", 201},      {u"minimize01.png", 400},
    {u"minimize02.png", 401},   {u"\u6E38\u620F\u5B98\u7F5101.png", 700},
    {u"\u6E38\u620F\u5B98\u7F5102.png", 701}, {u"\u5145\u503C\u4E2D\u5FC301.png", 710},
    {u"\u5145\u503C\u4E2D\u5FC302.png", 711}, {u"\u5B98\u65B9\u5BA2\u670D01.png", 720},
    {u"\u5B98\u65B9\u5BA2\u670D02.png", 721}, {u"\u6E38\u620F\u8BBA\u575B01.png", 730},
    {u"\u6E38\u620F\u8BBA\u575B02.png", 731}, {u"gameclose01.png", 800},
    {u"gameclose02.png", 801},  {u"gameclose03.png", 802},
    {u"hide01.png", 900},       {u"hide02.png", 901},
    {u"hide03.png", 902},       {u"max01.png", 1000},
    {u"max02.png", 1001},       {u"max03.png", 1002},
    {u"mini01.png", 1100},      {u"mini02.png", 1101},
    {u"mini03.png", 1102},      {u"restore01.png", 1200},
    {u"restore02.png", 1201},   {u"restore03.png", 1202},
    {u"top.jpg", 1300},         {u"bottom.png", 1400},
    {u"left.png", 1500},        {u"logo.png", 1600},
    {u"loading_bg.png", 1700},  {u"loading_bar.png", 1800},
};

// Entry i holds i + 1 bytes of value i, so size and content both tell entries apart.
std::vector<std::uint8_t> ContentOf(std::size_t i) {
    return std::vector<std::uint8_t>(i + 1, static_cast<std::uint8_t>(i));
}

TEST(GameEntryPX, RegisterResourcesBindsEverySkinFileToItsId) {
    // The pack lists the entries in reverse order, behind a decoy whose name differs
    // only in case, so a binding by position or without regard to case shows.
    std::vector<PackWriteEntry> entries;
    entries.push_back({PackNameFromUtf16(u"Config.xml"), std::vector<std::uint8_t>(40, 0xEE), 40});
    for (std::size_t k = kSkinIds.size(); k-- > 0;) {
        const auto content = ContentOf(k);
        entries.push_back({PackNameFromUtf16(kSkinIds[k].first), content,
                           static_cast<std::uint32_t>(content.size())});
    }
    auto container = WritePackContainer(entries, 0);
    ASSERT_TRUE(container) << container.error();
    auto pack = Lzma86EncodeAll(container.value(), 5, 1u << 16, SZ_FILTER_NO);
    ASSERT_TRUE(pack) << pack.error();
    ASSERT_TRUE(LoadResPackFromBytes(pack.value().data(), pack.value().size()));

    GameEntryPX entry;
    entry.RegisterResources();

    for (std::size_t k = 0; k < kSkinIds.size(); ++k) {
        SCOPED_TRACE(kSkinIds[k].second);
        const auto expected = ContentOf(k);
        ASSERT_EQ(GetPackEntrySize(kSkinIds[k].second), expected.size());
        const std::uint8_t* data = GetPackEntryData(kSkinIds[k].second);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + expected.size()), expected);
    }
    // Ids between the bound ones stay unbound.
    for (int id : {2, 101, 202, 402, 702, 803, 1003, 1900}) {
        EXPECT_EQ(GetPackEntrySize(id), 0u) << id;
    }
    ReleaseResPack();
}

}  // namespace
