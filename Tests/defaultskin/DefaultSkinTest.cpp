// The default skin as the build packs it: the pack's names and layout, the channel's
// binding of every pack id, the size of every picture, and config.xml / skin.xml read back
// through the launcher's own readers.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/ResPack/ResPack.h"
#include "Channel/GameEntry.h"
#include "PictureHeader.h"
#include "Skin/Model/ClientConfig.h"
#include "Skin/Model/SkinDocument.h"
#include "Skin/Model/SkinSeams.h"
#include "Skin/Model/SkinText.h"
#include "SkinPackFile.h"

namespace {

using Attributes = std::vector<std::pair<std::string, std::u16string>>;

// One parsed XML element: its tag and its attributes decoded to UTF-16. Attributes are kept in
// file order, so comparisons also check their order.
struct Element {
    std::string tag;
    Attributes attributes;
};

// Loads the built pack into the launcher's pack reader and lets the channel bind its ids.
class DefaultSkin : public ::testing::Test {
protected:
    // The order matters. The launcher's loader gets the file bytes as read, still Lzma86-wrapped.
    // Only after that does the channel bind ids to entries, so GetPackEntryData works in every
    // test. A failing ASSERT ends SetUp, and the test body is then skipped.
    void SetUp() override {
        ASSERT_TRUE(ReadBuiltPack(pack_));
        ASSERT_TRUE(LoadResPackFromBytes(pack_.raw.data(), pack_.raw.size()));
        theGameEntry.RegisterResources();
    }
    // Clears the image-decoder and message-box hooks that some tests install, one of which
    // captures a local vector by reference. It then releases the pack so the next test's SetUp
    // loads it afresh.
    void TearDown() override {
        SetSkinImageDecoder({});
        SetSkinMessageBox({});
        ReleaseResPack();
    }

    // Copies an entry's bytes by id. An id with no bound entry gives an empty string, which the
    // button test reads as a state that falls back.
    std::string Entry(int id) const {
        const std::uint8_t* data = GetPackEntryData(id);
        return data ? std::string(reinterpret_cast<const char*>(data), GetPackEntrySize(id)) : std::string();
    }

    // Holds both the file as read and its independently parsed container. The tests compare the
    // launcher's view against this parse.
    PackedContainer pack_;
};

// A null value pointer gives an empty string instead of reaching the codec.
std::u16string Decode(const SkinTextCodec& codec, const char* text) {
    return text ? codec.Decode(text) : std::u16string();
}

// Every element below root, in document order, with its attributes in file order.
std::vector<Element> Flatten(const tinyxml2::XMLElement* root, const SkinTextCodec& codec) {
    std::vector<Element> out;
    // Pre-order walk: each element is appended before its descendants, so <A><B/></A><C/> yields
    // A, B, C. The root's own tag and attributes are left out.
    for (auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        Element element{e->Name(), {}};
        for (auto* a = e->FirstAttribute(); a; a = a->Next()) {
            element.attributes.emplace_back(a->Name(), Decode(codec, a->Value()));
        }
        out.push_back(std::move(element));
        for (const Element& child : Flatten(e, codec)) {
            out.push_back(child);
        }
    }
    return out;
}

// Renders an element as one string, so a mismatch shows the whole element with its attributes in
// order and UTF-8 values. For example, FONT with size 12 becomes <FONT size="12">.
std::string Show(const Element& e) {
    std::string s = "<" + e.tag;
    for (const auto& [name, value] : e.attributes) {
        s += " " + name + "=\"" + Utf8(value) + "\"";
    }
    return s + ">";
}

void ExpectElements(const std::vector<Element>& actual, const std::vector<Element>& expected) {
    // The count is asserted first, so the loop never indexes past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Show(actual[i]), Show(expected[i])) << "element " << i;
    }
}

// The GB2312 title must appear in each XML file. The UTF-8 one must not, which catches text
// written in the wrong encoding.
const char kGb2312Title[] = "\xD0\xC7\xBA\xA3\xBC\xCD\xD4\xAA";  // 星海纪元 in GB2312
const char kUtf8Title[] = "\xE6\x98\x9F\xE6\xB5\xB7";             // 星海 in UTF-8

// ---------------------------------------------------------------------------------------

TEST_F(DefaultSkin, PackHoldsExactlyTheTableNamesInAscendingOrder) {
    // The names are collected in stored order. They are compared with the table's names sorted by
    // std::sort, which orders u16string by code unit, so ASCII names precede the Chinese ones.
    std::vector<std::u16string> names;
    for (const PackedEntry& e : pack_.entries) {
        names.push_back(e.name);
    }
    std::vector<std::u16string> expected;
    for (const SkinEntrySpec& spec : SkinEntrySpecs()) {
        expected.emplace_back(spec.name);
    }
    std::sort(expected.begin(), expected.end());
    // The fixed count also catches a table that grows or shrinks together with the pack.
    ASSERT_EQ(names.size(), 36u);
    EXPECT_EQ(names, expected) << "names must be the table's, in ascending code-point order";
}

TEST_F(DefaultSkin, ContainerTablesAndEntriesFollowEachOtherWithoutGaps) {
    // The three per-entry arrays of 4-byte values lie back to back. With 36 entries each one spans
    // 144 bytes, so the data starts 432 bytes after offsetArray.
    const std::uint32_t n = static_cast<std::uint32_t>(pack_.entries.size());
    EXPECT_EQ(pack_.tag, 0x00010345u);
    EXPECT_EQ(pack_.compressed, 0u);
    // The name table starts at 32, right after the eight 4-byte header fields that ReadBuiltPack
    // reads.
    EXPECT_EQ(pack_.nameTable, 32u);
    EXPECT_EQ(pack_.sizeArray, pack_.offsetArray + 4 * n);
    EXPECT_EQ(pack_.storedSizeArray, pack_.sizeArray + 4 * n);
    EXPECT_EQ(pack_.dataArea, pack_.storedSizeArray + 4 * n);
    // Entries must be stored uncompressed (stored size equals size) and non-empty. They must be
    // packed in table order, each starting where the previous one ended.
    std::uint32_t next = pack_.dataArea;
    for (const PackedEntry& e : pack_.entries) {
        EXPECT_EQ(e.offset, next) << Utf8(e.name);
        EXPECT_EQ(e.storedSize, e.size) << Utf8(e.name);
        EXPECT_GT(e.size, 0u) << Utf8(e.name);
        next = e.offset + e.size;
    }
    EXPECT_EQ(next, pack_.container.size()) << "the last entry ends the container";
}

TEST_F(DefaultSkin, ChannelBindsEveryIdToItsEntry) {
    // Finds each table row by name in the independent parse. Its size and bytes must equal what
    // the launcher returns for the row's id.
    for (const SkinEntrySpec& spec : SkinEntrySpecs()) {
        const PackedEntry* entry = pack_.Find(spec.name);
        ASSERT_NE(entry, nullptr) << Utf8(spec.name);
        EXPECT_EQ(GetPackEntrySize(spec.id), entry->size) << "id " << spec.id;
        EXPECT_EQ(Entry(spec.id), pack_.Bytes(*entry)) << "id " << spec.id;
    }
    // Ids between the table's are not bound: buttons rely on that for absent states.
    for (int id : {2, 99, 202, 203, 402, 702, 803, 903, 1003, 1103, 1203, 1301, 1801}) {
        // For example, 202 follows close's two pictures at 200 and 201, and 1301 follows top.jpg
        // at 1300.
        EXPECT_EQ(GetPackEntrySize(id), 0u) << "id " << id;
        EXPECT_EQ(GetPackEntryData(id), nullptr) << "id " << id;
    }
}

TEST_F(DefaultSkin, EveryPictureDecodesAtItsSize) {
    for (const SkinEntrySpec& spec : SkinEntrySpecs()) {
        // The config.xml and skin.xml rows carry zero sizes and are skipped.
        if (spec.width == 0) {
            continue;
        }
        SCOPED_TRACE(Utf8(spec.name));
        // Only the headers are read. Bytes that are neither PNG nor JPEG give Kind::None and fail
        // the kind assertion.
        const PictureHeader h = ReadPictureHeader(Entry(spec.id));
        if (spec.jpeg) {
            ASSERT_EQ(h.kind, PictureHeader::Kind::Jpeg);
            // top.jpg is the table's only JPEG row and must be three-component colour.
            EXPECT_EQ(h.jpegComponents, 3);
        } else {
            ASSERT_EQ(h.kind, PictureHeader::Kind::Png);
            // Colour type 6 is RGBA: the layered windows need the alpha. The opaque edges
            // may come out as RGB (2).
            if (spec.alpha) {
                EXPECT_EQ(h.pngColourType, 6);
            } else {
                EXPECT_TRUE(h.pngColourType == 2 || h.pngColourType == 6) << h.pngColourType;
            }
            // Eight bits per channel.
            EXPECT_EQ(h.pngBitDepth, 8);
        }
        EXPECT_EQ(h.width, spec.width);
        EXPECT_EQ(h.height, spec.height);
    }
}

// ---------------------------------------------------------------------------------------

const Attributes& ConfigTable() {
    // The expected attributes of the CONFIG element, in file order. This one table checks both the
    // stored XML and the launcher's reader, so it must change together with the pack's config.xml.
    static const Attributes table = {
        {"userClientAbout", u"星海纪元"},
        {"skinDir", u"zivare"},
        {"paymentUrl", u""},
        {"bbsUrl", u""},
        {"gwUrl", u""},
        {"kfUrl", u""},
        {"userInfoUrl", u""},
        {"userInfoApi", u""},
        {"homeUrl", u"http://127.0.0.1:8080/client/index"},
        {"configParam", u""},
        {"loginCheck", u""},
        {"gameCheck", u"7519"},
        {"runPlugin", u""},
        {"startUpUrl", u""},
        {"installUrl", u""},
        {"imClass", u"ZIVARE_CLASS"},
        {"quitTip", u"是否退出当前游戏？"},
        {"infoPath", u""},
        {"pwKey", u""},
        {"tipClass", u""},
        {"cache", u"starsea.example"},
        {"gwLink", u"星海纪元官网"},
        {"gamePath", u""},
    };
    return table;
}

TEST_F(DefaultSkin, ConfigIsStoredInGb2312WithTheTablesStructure) {
    const std::string bytes = Entry(kConfigPackId);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    // The declaration must be the very first bytes. On failure the first 60 bytes are printed.
    ASSERT_EQ(bytes.compare(0, declaration.size(), declaration), 0) << bytes.substr(0, 60);
    // The raw bytes must hold the GB2312 form of the title and not the UTF-8 form.
    EXPECT_NE(bytes.find(kGb2312Title), std::string::npos);
    EXPECT_EQ(bytes.find(kUtf8Title), std::string::npos) << "UTF-8 text in a GB2312 file";

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(bytes.data(), bytes.size()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "CLIENTCONFIG");
    // Values are decoded as GB2312, so they compare against the real characters in the table.
    SkinTextCodec codec("gb2312");
    // The root must hold exactly one element, CONFIG, with the table's attributes in the table's
    // order.
    ExpectElements(Flatten(root, codec), {{"CONFIG", ConfigTable()}});
}

TEST_F(DefaultSkin, ConfigReadsBackThroughTheLaunchersReader) {
    // Loads from the bytes the channel bound, not from the test's own parse, and then every table
    // value must read back by name.
    LoadClientConfigFromBytes(GetPackEntryData(kConfigPackId), GetPackEntrySize(kConfigPackId));
    for (const auto& [name, value] : ConfigTable()) {
        EXPECT_EQ(Utf8(GetConfigValue(name.c_str())), Utf8(value)) << name;
    }
    EXPECT_EQ(Utf8(GetConfigUserClientAbout()), "星海纪元");
    const std::u16string home = GetConfigHomeUrl();
    // rfind at position 0 is a prefix test: it returns 0 only when home starts with the loopback
    // address.
    EXPECT_EQ(home.rfind(u"http://127.0.0.1:", 0), 0u);
    // 13 is the length of "/client/index".
    EXPECT_EQ(home.substr(home.size() - 13), u"/client/index");
    const std::u16string check = GetConfigGameCheck();
    // The game check must be exactly four ASCII digits, as "7519" is.
    ASSERT_EQ(check.size(), 4u);
    EXPECT_TRUE(std::all_of(check.begin(), check.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }));
    EXPECT_EQ(home.find(check), std::u16string::npos) << "the start page itself would start the game";
}

// ---------------------------------------------------------------------------------------

std::vector<Element> SkinTable() {
    // img builds the seven common image attributes in the order skin.xml writes them.
    const auto img = [](std::u16string name, std::u16string stand, std::u16string left, std::u16string top,
                        std::u16string strech, std::u16string width, std::u16string height) {
        return Attributes{{"name", name},   {"stand", stand}, {"left", left},    {"top", top},
                          {"strech", strech}, {"width", width}, {"height", height}};
    };
    // btn builds a button element with its six attributes in file order.
    const auto btn = [](std::u16string name, std::u16string tip, std::u16string left, std::u16string top,
                        std::u16string stand, std::u16string align) {
        return Element{"BTN", {{"name", name}, {"tip", tip}, {"left", left}, {"top", top}, {"stand", stand}, {"align", align}}};
    };
    const auto font = [](std::u16string name, std::u16string style) {
        // Every font is 12 and 宋体; only the style differs.
        return Element{"FONT", {{"name", name}, {"size", u"12"}, {"family", u"宋体"}, {"style", style}}};
    };
    // right and bottom carry an extra align attribute after the common seven, so they are built
    // first and then extended.
    Attributes right = img(u"right", u"1500", u"0", u"34", u"2", u"7", u"18");
    right.emplace_back("align", u"TopRight");
    Attributes bottom = img(u"bottom", u"1400", u"0", u"0", u"1", u"170", u"18");
    bottom.emplace_back("align", u"BottomLeft");
    // Listed in the order Flatten yields. Only the sequence of tags and attributes is compared,
    // not the nesting.
    return {
        {"IMG", {{"name", u"logo"}, {"stand", u""}}},
        font(u"title", u"0"),
        font(u"normal", u"0"),
        font(u"bold", u"1"),
        font(u"hot", u"1"),
        font(u"underline", u"4"),
        {"GAMEWND",
         {{"titleHeight", u"50"}, {"title", u"星海纪元"}, {"color", u"0,0,0"}, {"font", u"title"},
          {"border", u"7"}, {"width", u"1380"}, {"height", u"820"}, {"bgcolor", u"0,0,0"},
          {"strech", u"1"}, {"logo", u"0"}}},
        {"IMG", img(u"left", u"1500", u"0", u"34", u"2", u"7", u"18")},
        {"IMG", img(u"top", u"1300", u"0", u"0", u"1", u"900", u"34")},
        {"IMG", right},
        {"IMG", bottom},
        {"IMG", img(u"logo", u"1600", u"10", u"0", u"0", u"99", u"34")},
        {"RECT", {{"name", u"ie"}, {"left", u"7"}, {"top", u"34"}, {"width", u"1366"}, {"height", u"768"}, {"strech", u"3"}}},
        btn(u"pack", u"收起", u"96", u"2", u"900", u"TopRight"),
        btn(u"min", u"最小化", u"66", u"2", u"1100", u"TopRight"),
        btn(u"max", u"最大化", u"36", u"2", u"1000", u"TopRight"),
        btn(u"restore", u"还原", u"36", u"2", u"1200", u"TopRight"),
        btn(u"close", u"关闭", u"6", u"2", u"800", u"TopRight"),
        {"MAINWND",
         {{"titleHeight", u"30"}, {"title", u"星海纪元"}, {"font", u"title"}, {"width", u"980"},
          {"height", u"650"}, {"bgcolor", u"255,255,255"}, {"strech", u"0"}, {"logo", u"0"}, {"border", u"0"}}},
        {"IMG", {{"name", u"bg"}, {"stand", u"100"}, {"left", u"0"}, {"top", u"0"}, {"width", u"980"}, {"height", u"650"}, {"strech", u"0"}}},
        {"RECT", {{"name", u"ie"}, {"left", u"290"}, {"top", u"150"}, {"width", u"620"}, {"height", u"350"}, {"strech", u"0"}}},
        btn(u"min", u"最小化", u"883", u"62", u"400", u"TopLeft"),
        btn(u"close", u"关闭", u"911", u"59", u"200", u"TopLeft"),
        btn(u"mainpage", u"官网首页", u"312", u"86", u"700", u"TopLeft"),
        btn(u"charge", u"游戏充值", u"414", u"88", u"710", u"TopLeft"),
        btn(u"forum", u"游戏论坛", u"693", u"86", u"730", u"TopLeft"),
        btn(u"service", u"客服中心", u"795", u"86", u"720", u"TopLeft"),
    };
}

TEST_F(DefaultSkin, SkinIsStoredInGb2312WithTheTablesStructure) {
    const std::string bytes = Entry(kSkinPackId);
    // rfind at position 0 is a prefix check: the root tag must be the very first bytes, unlike
    // config.xml, which opens with a declaration.
    EXPECT_EQ(bytes.rfind("<CLIENTSKIN version=\"1\">", 0), 0u) << "no declaration, root first";
    EXPECT_NE(bytes.find(kGb2312Title), std::string::npos);
    EXPECT_EQ(bytes.find(kUtf8Title), std::string::npos) << "UTF-8 text in a GB2312 file";

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(bytes.data(), bytes.size()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "CLIENTSKIN");
    // The root must carry exactly one attribute, version="1".
    ASSERT_NE(root->FirstAttribute(), nullptr);
    EXPECT_STREQ(root->FirstAttribute()->Name(), "version");
    EXPECT_STREQ(root->FirstAttribute()->Value(), "1");
    EXPECT_EQ(root->FirstAttribute()->Next(), nullptr);
    // Compares every element under the root with SkinTable, decoding values as GB2312.
    ExpectElements(Flatten(root, SkinTextCodec("gb2312")), SkinTable());
}

// A decoded picture known by its headers only: enough for the skin readers.
class HeaderImage : public SkinImage {
public:
    // Keeps only the width and height from the picture headers; no pixels are decoded.
    HeaderImage(int w, int h) : w_(w), h_(h) {}
    int Width() const override { return w_; }
    int Height() const override { return h_; }

private:
    int w_;
    int h_;
};

// The decoder builds a HeaderImage from the picture's headers, or returns null for bytes that are
// neither PNG nor JPEG. Each message-box text is appended to messages. messages is captured by
// reference, so it must outlive the hook, which TearDown removes.
void InstallHeaderDecoder(std::vector<std::string>& messages) {
    SetSkinImageDecoder([](const std::uint8_t* data, std::size_t size) -> std::unique_ptr<SkinImage> {
        const PictureHeader h = ReadPictureHeader({reinterpret_cast<const char*>(data), size});
        if (h.kind == PictureHeader::Kind::None) {
            return nullptr;
        }
        return std::make_unique<HeaderImage>(h.width, h.height);
    });
    SetSkinMessageBox([&messages](const std::string& text) { messages.push_back(text); });
}

TEST_F(DefaultSkin, WindowSectionsAndFontsReadBack) {
    auto skin = SkinDocument::FromBytes(GetPackEntryData(kSkinPackId), GetPackEntrySize(kSkinPackId));
    SkinWndDesc game;
    game.section = u"GAMEWND";
    // The section name selects the element to read. "0,0,0" must read as 0 for both colours.
    ASSERT_TRUE(skin->ReadWindowSection(game));
    EXPECT_EQ(game.titleHeight, 50);
    EXPECT_EQ(Utf8(game.title), "星海纪元");
    EXPECT_EQ(game.color, 0u);
    EXPECT_EQ(game.bgcolor, 0u);
    EXPECT_EQ(game.font, u"title");
    EXPECT_EQ(game.border, 7);
    EXPECT_EQ(game.width, 1380);
    EXPECT_EQ(game.height, 820);
    EXPECT_EQ(game.logo, 0);

    SkinWndDesc main;
    main.section = u"MAINWND";
    ASSERT_TRUE(skin->ReadWindowSection(main));
    EXPECT_EQ(main.titleHeight, 30);
    EXPECT_EQ(Utf8(main.title), "星海纪元");
    EXPECT_EQ(main.width, 980);
    EXPECT_EQ(main.height, 650);
    // "255,255,255" reads as 0xFFFFFF. MAINWND has no color attribute, and the reader's default is
    // expected to be the same value.
    EXPECT_EQ(main.bgcolor, 0xFFFFFFu);
    EXPECT_EQ(main.color, 0xFFFFFFu) << "absent: the default";
    EXPECT_EQ(main.border, 0);
    EXPECT_EQ(main.logo, 0);

    // Styles stored as "0", "1" and "4" must read as 0, kSkinFontBold and kSkinFontUnderline.
    const std::map<std::u16string, int> styles = {
        {u"title", 0}, {u"normal", 0}, {u"bold", kSkinFontBold}, {u"hot", kSkinFontBold}, {u"underline", kSkinFontUnderline}};
    for (const auto& [name, style] : styles) {
        SkinFontDesc font;
        font.name = name;
        ASSERT_TRUE(skin->FindFont(font)) << Utf8(name);
        EXPECT_EQ(font.size, 12);
        EXPECT_EQ(font.style, style) << Utf8(name);
        EXPECT_EQ(Utf8(font.family), "宋体");
    }
    // The expected logo path is empty; skin.xml's first IMG, named logo, has an empty stand.
    EXPECT_EQ(skin->GetLogoPath(), u"");

    std::vector<SkinRectDesc> rects;
    // Width and height become right and bottom: left 290 plus width 620 gives 910, and top 150
    // plus height 350 gives 500.
    skin->ReadRects(u"MAINWND", rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].name, u"ie");
    EXPECT_EQ(rects[0].rect, (SkinRect{290, 150, 910, 500}));
    EXPECT_EQ(rects[0].strech, 0);
    // The vector is reused and must again hold one rect, so the reader is expected to replace its
    // contents rather than append. 7 + 1366 = 1373 and 34 + 768 = 802.
    skin->ReadRects(u"GAMEWND", rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, (SkinRect{7, 34, 1373, 802}));
    EXPECT_EQ(rects[0].strech, 3);
}

// One expected button. Rows are matched in order against the buttons read from their section.
struct ButtonRow {
    const char16_t* section;
    const char16_t* name;
    const char* tip;
    int stand;
    int states;  // pictures the pack holds from stand on
};

TEST_F(DefaultSkin, ButtonsReadBackWithTheirTipsAndAllTheirStatePictures) {
    // MAINWND buttons hold two state pictures and GAMEWND buttons three, as SkinEntrySpecs lists
    // them.
    const std::vector<ButtonRow> rows = {
        {u"MAINWND", u"min", "最小化", 400, 2},       {u"MAINWND", u"close", "关闭", 200, 2},
        {u"MAINWND", u"mainpage", "官网首页", 700, 2}, {u"MAINWND", u"charge", "游戏充值", 710, 2},
        {u"MAINWND", u"forum", "游戏论坛", 730, 2},    {u"MAINWND", u"service", "客服中心", 720, 2},
        {u"GAMEWND", u"pack", "收起", 900, 3},         {u"GAMEWND", u"min", "最小化", 1100, 3},
        {u"GAMEWND", u"max", "最大化", 1000, 3},       {u"GAMEWND", u"restore", "还原", 1200, 3},
        {u"GAMEWND", u"close", "关闭", 800, 3},
    };
    auto skin = SkinDocument::FromBytes(GetPackEntryData(kSkinPackId), GetPackEntrySize(kSkinPackId));
    std::map<std::u16string, std::vector<SkinButtonDesc>> sections;
    // operator[] creates each section's vector before ReadButtons fills it.
    skin->ReadButtons(u"MAINWND", sections[u"MAINWND"]);
    skin->ReadButtons(u"GAMEWND", sections[u"GAMEWND"]);
    ASSERT_EQ(sections[u"MAINWND"].size(), 6u);
    ASSERT_EQ(sections[u"GAMEWND"].size(), 5u);

    std::map<std::u16string, std::size_t> next;
    for (const ButtonRow& row : rows) {
        SCOPED_TRACE(Utf8(row.name));
        // next counts rows per section, so the n-th row of a section is checked against the n-th
        // button read from it. at() throws if there are too few.
        const SkinButtonDesc& b = sections[row.section].at(next[row.section]++);
        EXPECT_EQ(b.name, row.name);
        EXPECT_EQ(Utf8(b.tip), row.tip);
        EXPECT_EQ(b.stand, row.stand);
        // Every state picture the button uses exists and has the normal picture's size,
        // because a button takes its size from the normal picture.
        const PictureHeader normal = ReadPictureHeader(Entry(b.stand));
        ASSERT_NE(normal.kind, PictureHeader::Kind::None);
        // States 1 to 3 sit at ids stand + 1 to stand + 3. For close in MAINWND (stand 200, states
        // 2), id 201 must hold a picture, and 202 and 203 must be unbound.
        for (int state = 1; state < 4; ++state) {
            const std::string bytes = Entry(b.stand + state);
            if (state >= row.states) {
                EXPECT_TRUE(bytes.empty()) << "state " << state << " must fall back";
                continue;
            }
            const PictureHeader h = ReadPictureHeader(bytes);
            EXPECT_EQ(h.width, normal.width) << "state " << state;
            EXPECT_EQ(h.height, normal.height) << "state " << state;
            // A state picture must not be byte-identical to the normal one.
            EXPECT_NE(bytes, Entry(b.stand)) << "state " << state << " looks like the normal one";
        }
    }
}

TEST_F(DefaultSkin, MainWindowButtonsSitInTheHeaderApartFromThePaneAndEachOther) {
    auto skin = SkinDocument::FromBytes(GetPackEntryData(kSkinPackId), GetPackEntrySize(kSkinPackId));
    std::vector<SkinButtonDesc> buttons;
    skin->ReadButtons(u"MAINWND", buttons);
    std::vector<SkinRect> placed;
    // Each button's box takes its size from its normal picture. For example, close at left 911,
    // top 59 with a 25x25 picture spans 911 to 936 across and 59 to 84 down.
    for (const SkinButtonDesc& b : buttons) {
        const PictureHeader h = ReadPictureHeader(Entry(b.stand));
        placed.push_back({b.left, b.top, b.left + h.width, b.top + h.height});
    }
    const SkinRect pane{290, 150, 910, 500};
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const SkinRect& r = placed[i];
        SCOPED_TRACE(Utf8(buttons[i].name));
        // Every box must lie inside the 980-wide window and end above the pane, which starts at y
        // 150.
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 980 && r.bottom <= pane.top);
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            const SkinRect& o = placed[j];
            // Two boxes are apart when one lies wholly left of, right of, above or below the
            // other. Touching edges count as apart.
            EXPECT_TRUE(r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top)
                << "overlaps " << Utf8(buttons[j].name);
        }
    }
    // The link buttons' pills line up although "charge" is placed 2 pixels lower: their
    // pictures are centred on the same line.
    for (std::size_t i = 2; i < placed.size(); ++i) {
        // An equal top + bottom means an equal vertical centre. mainpage at top 86 with a 40-high
        // picture gives 86 + 126, and charge at top 88 with a 36-high picture gives 88 + 124, the
        // same 212. From index 2 on are the four link buttons, in the order the button test
        // checks.
        EXPECT_EQ(placed[i].top + placed[i].bottom, 86 + 126) << Utf8(buttons[i].name);
    }
}

TEST_F(DefaultSkin, ImagesDecodeFromThePackAndMatchTheirRecords) {
    std::vector<std::string> messages;
    // Installed before the skin is read, so the picture decoding goes through the header decoder
    // and every message lands in messages.
    InstallHeaderDecoder(messages);
    auto skin = SkinDocument::FromBytes(GetPackEntryData(kSkinPackId), GetPackEntrySize(kSkinPackId));

    std::vector<SkinImageDesc> main;
    skin->ReadImages(u"MAINWND", main);
    ASSERT_EQ(main.size(), 1u);
    ASSERT_TRUE(main[0].image);
    // bg.png is 980x650 and its record says the same, so both sizes must match.
    EXPECT_EQ(main[0].image->Width(), main[0].width);
    EXPECT_EQ(main[0].image->Height(), main[0].height);

    std::vector<SkinImageDesc> game;
    skin->ReadImages(u"GAMEWND", game);
    ASSERT_EQ(game.size(), 5u) << "every frame picture decodes";
    // For example, left.png is 7x64 with record width 7, height 18 and stretch 2, so only its
    // width is compared.
    for (const SkinImageDesc& img : game) {
        SCOPED_TRACE(Utf8(img.name));
        ASSERT_TRUE(img.image);
        // Stretch 1 keeps the height, stretch 2 the width, stretch 0 both: the picture's
        // own extent along a kept direction matches the record, so nothing is squeezed.
        if (img.strech != 2) {
            EXPECT_EQ(img.image->Height(), img.height);
        }
        if (img.strech != 1) {
            EXPECT_EQ(img.image->Width(), img.width);
        }
    }
    // Any message-box text, from a failed load or otherwise, fails the test.
    EXPECT_EQ(messages, std::vector<std::string>{}) << "no picture may fail to load";
}

}  // namespace
