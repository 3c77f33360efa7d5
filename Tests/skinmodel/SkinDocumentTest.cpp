/*
 * Exercises SkinDocument's readers against small XML texts. A window section is a direct child of
 * the root found by exact name, and buttons, rects, texts and images are the matching elements
 * inside it. Missing sections, unparsable text and empty documents leave the defaults (width 0,
 * border 1, white colours), and the readers still return true. Images pass through the fixture's
 * pack and decoder, and fonts and the logo are looked for only among root children. The
 * process-wide document comes from kSkinPackId unless bytes are loaded directly.
 */
#include <gtest/gtest.h>

#include "Skin/Model/SkinDocument.h"
#include "Skin/Model/SkinText.h"
#include "SkinTestSupport.h"

namespace {

// Builds a fresh document from the string's bytes and length.
std::unique_ptr<SkinDocument> Parse(const std::string& xml) {
    return SkinDocument::FromBytes(Bytes(xml), xml.size());
}

// The section name is the record's only input; every call here expects true, even when the section
// is absent.
SkinWndDesc ReadWindow(const std::string& xml, const std::u16string& section) {
    SkinWndDesc desc;
    desc.section = section;
    EXPECT_TRUE(Parse(xml)->ReadWindowSection(desc));
    return desc;
}

TEST(SkinDocument, WindowSectionFieldsAndDefaults) {
    const std::string full =
        "<CLIENTSKIN version=\"1\"><GAMEWND titleHeight=\"50\" title=\"T\" color=\"0,0,0\" "
        "font=\"title\" border=\"7\" width=\"1380\" height=\"820\" bgcolor=\"1,2,3\" logo=\"1\"/>"
        "</CLIENTSKIN>";
    // color 0,0,0 gives 0, while bgcolor 1,2,3 packs red into the low byte to give 0x030201.
    SkinWndDesc d = ReadWindow(full, u"GAMEWND");
    EXPECT_EQ(d.titleHeight, 50);
    EXPECT_EQ(d.title, u"T");
    EXPECT_EQ(d.color, 0u);
    EXPECT_EQ(d.font, u"title");
    EXPECT_EQ(d.border, 7);
    EXPECT_EQ(d.width, 1380);
    EXPECT_EQ(d.height, 820);
    EXPECT_EQ(d.bgcolor, 0x030201u);
    EXPECT_EQ(d.logo, 1);

    // Each row lists the width, border and colours expected after the read; a miss leaves width 0,
    // border 1 and white.
    const struct {
        const char* what;
        std::string xml;
        std::u16string section;
        int width, border;
        std::uint32_t color, bgcolor;
    } cases[] = {
        {"missing section", full, u"MAINWND", 0, 1, kSkinWhite, kSkinWhite},
        {"section name is case-sensitive", full, u"gamewnd", 0, 1, kSkinWhite, kSkinWhite},
        {"lower-case element is not the section", "<R><mainwnd width=\"5\"/></R>", u"MAINWND", 0,
         1, kSkinWhite, kSkinWhite},
        {"renamed root", "<OTHER><MAINWND width=\"5\"/></OTHER>", u"MAINWND", 5, 1, kSkinWhite,
         kSkinWhite},
        {"first of two sections", "<R><MAINWND width=\"5\"/><MAINWND width=\"6\"/></R>",
         u"MAINWND", 5, 1, kSkinWhite, kSkinWhite},
        {"empty colours keep white", "<R><M color=\"\" bgcolor=\"\" border=\"0\"/></R>", u"M", 0,
         0, kSkinWhite, kSkinWhite},
        {"nested section is not found", "<R><X><M width=\"5\"/></X></R>", u"M", 0, 1, kSkinWhite,
         kSkinWhite},
        {"integer with unit", "<R><M width=\"12px\" border=\"px\"/></R>", u"M", 12, 1,
         kSkinWhite, kSkinWhite},
        {"does not parse", "<R><M width=\"5\"></R>", u"M", 0, 1, kSkinWhite, kSkinWhite},
        {"empty document", "", u"M", 0, 1, kSkinWhite, kSkinWhite},
        {"empty section name", full, u"", 0, 1, kSkinWhite, kSkinWhite},
    };
    for (const auto& c : cases) {
        SkinWndDesc w = ReadWindow(c.xml, c.section);
        EXPECT_EQ(w.width, c.width) << c.what;
        EXPECT_EQ(w.border, c.border) << c.what;
        EXPECT_EQ(w.color, c.color) << c.what;
        EXPECT_EQ(w.bgcolor, c.bgcolor) << c.what;
    }
}

TEST(SkinDocument, WindowSectionResetsAStaleRecord) {
    SkinWndDesc d;
    d.section = u"NONE";
    d.width = 99;
    d.border = 5;
    d.color = 0;
    // Every field is reset to its default before the lookup, so values from an earlier read do not
    // survive a missing section.
    EXPECT_TRUE(Parse("<R/>")->ReadWindowSection(d));
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.border, 1);
    EXPECT_EQ(d.color, kSkinWhite);
}

TEST(SkinDocument, Buttons) {
    auto doc = Parse(
        "<R><W>"
        "<BTN name=\"a\" color=\"255,0,0\" stand=\"200\" left=\"883\" top=\"62\" align=\"topright\"/>"
        "<IMG/>"
        "<BTN name=\"b\" color=\"0,255,0\" hotcolor=\"0,0,255\" tip=\"t\" title=\"T\" font=\"f\" "
        "style=\"3\" check=\"1\" icon=\"5\" icon1=\"6\" align=\"\"/>"
        "<BTN name=\"c\" left=\"4\" hotcolor=\"\"/>"
        "<BTN name=\"d\" align=\"Right\"/>"
        "</W></R>");
    std::vector<SkinButtonDesc> buttons(3);  // filled lists are emptied first
    // BTN children of W are collected in document order, and the IMG between them is skipped.
    ASSERT_TRUE(doc->ReadButtons(u"W", buttons));
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(buttons[0].name, u"a");
    // 255,0,0 yields 0x0000FF because red is stored in the low byte.
    EXPECT_EQ(buttons[0].color, 0x0000FFu);
    EXPECT_EQ(buttons[0].hotcolor, 0x0000FFu);  // hot colour defaults to the colour
    EXPECT_EQ(buttons[0].stand, 200);
    EXPECT_EQ(buttons[0].left, 883);
    EXPECT_EQ(buttons[0].top, 62);
    EXPECT_EQ(buttons[0].align, u"topright");  // kept as written, compared without case
    EXPECT_EQ(buttons[1].color, 0x00FF00u);
    // hotcolor 0,0,255 becomes 0xFF0000.
    EXPECT_EQ(buttons[1].hotcolor, 0xFF0000u);
    EXPECT_EQ(buttons[1].tip, u"t");
    EXPECT_EQ(buttons[1].title, u"T");
    EXPECT_EQ(buttons[1].font, u"f");
    EXPECT_EQ(buttons[1].style, 3);
    EXPECT_EQ(buttons[1].check, 1);
    EXPECT_EQ(buttons[1].icon, 5);
    EXPECT_EQ(buttons[1].icon1, 6);
    EXPECT_EQ(buttons[1].align, u"TopLeft");  // empty alignment
    EXPECT_EQ(buttons[2].left, 4);
    EXPECT_EQ(buttons[2].top, 0);  // an omitted coordinate is 0, not the one before
    EXPECT_EQ(buttons[2].color, kSkinWhite);
    // With no color given, the colour and the hot colour both stay white.
    EXPECT_EQ(buttons[2].hotcolor, kSkinWhite);
    EXPECT_EQ(buttons[2].stand, 0);
    EXPECT_EQ(buttons[2].align, u"TopLeft");
    // A name outside the four corner names is kept as text, but it maps to SkinAlign::None.
    EXPECT_EQ(buttons[3].align, u"Right");
    EXPECT_EQ(SkinAlignFromName(buttons[3].align), SkinAlign::None);

    // A missing section still returns true and leaves the list empty.
    EXPECT_TRUE(doc->ReadButtons(u"MISSING", buttons));
    EXPECT_TRUE(buttons.empty());
}

TEST(SkinDocument, RectsAndTextsStoreEdges) {
    auto doc = Parse(
        "<R><M>"
        "<RECT name=\"ie\" left=\"290\" top=\"150\" width=\"620\" height=\"350\" strech=\"3\"/>"
        "<TEXT/>"
        "<RECT name=\"b\" left=\"10\"/>"
        "<TEXT name=\"t\" title=\"hi\" font=\"normal\" left=\"1\" top=\"2\" width=\"30\" "
        "height=\"40\" color=\"0,0,0\" align=\"BottomRight\"/>"
        "</M></R>");
    std::vector<SkinRectDesc> rects;
    ASSERT_TRUE(doc->ReadRects(u"M", rects));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].name, u"ie");
    // Rects are stored as edges: right is left plus width (290 + 620 = 910) and bottom is top plus
    // height (150 + 350 = 500).
    EXPECT_EQ(rects[0].rect, (SkinRect{290, 150, 910, 500}));
    EXPECT_EQ(rects[0].strech, 3);
    // With only left given, width and height read 0, so the rect collapses to {10, 0, 10, 0}.
    EXPECT_EQ(rects[1].rect, (SkinRect{10, 0, 10, 0}));
    EXPECT_EQ(rects[1].strech, 0);

    std::vector<SkinTextDesc> texts;
    ASSERT_TRUE(doc->ReadTexts(u"M", texts));
    ASSERT_EQ(texts.size(), 2u);
    // A bare TEXT element yields an empty title along with the default colour and alignment.
    EXPECT_EQ(texts[0].title, u"");
    EXPECT_EQ(texts[0].color, kSkinWhite);
    EXPECT_EQ(texts[0].align, u"TopLeft");
    EXPECT_EQ(texts[1].name, u"t");
    EXPECT_EQ(texts[1].title, u"hi");
    EXPECT_EQ(texts[1].font, u"normal");
    // 1 + 30 = 31 and 2 + 40 = 42.
    EXPECT_EQ(texts[1].rect, (SkinRect{1, 2, 31, 42}));
    EXPECT_EQ(texts[1].color, 0u);
    EXPECT_EQ(texts[1].align, u"BottomRight");
}

TEST(SkinDocument, ImagesAreDecodedAndBadOnesReportedAndSkipped) {
    SkinSeamsFixture seams;
    // The fixture decoder accepts only PIC:<w>x<h>, so entry 102 fails to decode and id 1234 has
    // no entry at all.
    seams.pack[100] = "PIC:980x650";
    seams.pack[101] = "PIC:30x20";
    seams.pack[102] = "not a picture";
    auto doc = Parse(
        "<R><M>"
        "<IMG name=\"bg\" stand=\"100\" left=\"3\" top=\"4\" width=\"980\" height=\"0\" strech=\"2\" "
        "align=\"bottomleft\"/>"
        "<IMG name=\"missing\" stand=\"1234\"/>"
        "<IMG name=\"g\" stand=\"101\" rect=\"5,6,7,8\"/>"
        "<IMG name=\"broken\" stand=\"102\"/>"
        "<IMG name=\"z\" stand=\"101\" rect=\"0,0,0,0\"/>"
        "<IMG name=\"p\" stand=\"101\" rect=\"3,4\"/>"
        "<IMG name=\"e\" stand=\"101\" rect=\"\"/>"
        "</M></R>");
    std::vector<SkinImageDesc> images;
    ASSERT_TRUE(doc->ReadImages(u"M", images));
    // Each failure is reported once, in document order, and the failed images are left out; the
    // five that remain keep their order.
    EXPECT_EQ(seams.messages,
              (std::vector<std::string>{"Load Img Fail : 1234", "Load Img Fail : 102"}));
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[0].name, u"bg");
    EXPECT_EQ(images[0].stand, 100);
    EXPECT_EQ(images[0].left, 3);
    EXPECT_EQ(images[0].top, 4);
    EXPECT_EQ(images[0].width, 980);
    EXPECT_EQ(images[0].height, 0);
    EXPECT_EQ(images[0].strech, 2);
    EXPECT_EQ(images[0].align, u"bottomleft");
    EXPECT_TRUE(images[0].visible);
    // The width comes from the decoded pack entry, 980 from PIC:980x650.
    ASSERT_TRUE(images[0].image);
    EXPECT_EQ(images[0].image->Width(), 980);
    // With no rect attribute the picture gets no nine-grid margins.
    EXPECT_FALSE(images[0].image->HasNineGrid());

    EXPECT_EQ(images[1].name, u"g");
    EXPECT_TRUE(images[1].image->HasNineGrid());
    EXPECT_EQ(images[1].image->Margins(), (SkinMargins{5, 6, 7, 8}));
    EXPECT_EQ(images[2].name, u"z");
    EXPECT_FALSE(images[2].image->HasNineGrid());  // all-zero margins: no nine-grid
    EXPECT_EQ(images[3].name, u"p");
    EXPECT_TRUE(images[3].image->HasNineGrid());
    EXPECT_EQ(images[3].image->Margins(), (SkinMargins{3, 4, 0, 0}));  // missing read 0
    // An empty rect attribute also leaves the picture without nine-grid margins.
    EXPECT_FALSE(images[4].image->HasNineGrid());
    // Each record holds its own decoded picture.
    EXPECT_NE(images[1].image.get(), images[3].image.get());
}

// Only direct children of the root are searched, and the first name that matches without case
// wins, so Title with size 14 is never returned.
TEST(SkinDocument, FontsFirstMatchWinsWithoutCase) {
    auto doc = Parse(
        "<R><FONT name=\"title\" size=\"12\" family=\"A\" style=\"0\"/>"
        "<M><FONT name=\"inner\" size=\"1\"/></M>"
        "<FONT name=\"Title\" size=\"14\" family=\"B\" style=\"1\"/>"
        "<FONT name=\"u\" size=\"9px\" family=\"C\" style=\"4\"/></R>");
    const struct {
        std::u16string name;
        bool found;
        int size;
        std::u16string family;
        int style;
    } cases[] = {
        {u"title", true, 12, u"A", 0}, {u"TITLE", true, 12, u"A", 0}, {u"Title", true, 12, u"A", 0},
        {u"u", true, 9, u"C", 4},      {u"inner", false, 0, u"", 0},  {u"", false, 0, u"", 0},
    };
    for (const auto& c : cases) {
        SkinFontDesc font;
        font.name = c.name;
        // A failed lookup leaves the fresh record at size 0, empty family and style 0.
        EXPECT_EQ(doc->FindFont(font), c.found) << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(font.size, c.size);
        EXPECT_EQ(font.family, c.family);
        EXPECT_EQ(font.style, c.style);
    }
}

// The path is the stand of the last root-level IMG named logo in any case; the logo inside M is
// not considered.
TEST(SkinDocument, LogoPathLastLogoWinsAndIsKept) {
    auto doc = Parse(
        "<R><IMG name=\"logo\" stand=\"a.png\"/><IMG name=\"other\" stand=\"x\"/>"
        "<IMG name=\"LOGO\" stand=\"b.png\"/><M><IMG name=\"logo\" stand=\"c\"/></M></R>");
    EXPECT_EQ(doc->GetLogoPath(), u"b.png");
    EXPECT_EQ(Parse("<R><IMG name=\"logo\" stand=\"\"/></R>")->GetLogoPath(), u"");
    // A later logo element with no stand overrides the earlier path with empty text.
    EXPECT_EQ(Parse("<R><IMG name=\"logo\" stand=\"a\"/><IMG name=\"logo\"/></R>")->GetLogoPath(),
              u"");
    EXPECT_EQ(Parse("")->GetLogoPath(), u"");
}

TEST(SkinDocument, Gb2312SkinWithoutDeclarationAndWithCrLf) {
    std::string xml = ReadFixture("skin.gb2312.xml");
    // Makes sure the fixture really holds CR bytes, so the test covers CR LF line endings.
    ASSERT_NE(xml.find('\r'), std::string::npos);
    auto doc = Parse(xml);
    SkinWndDesc w;
    w.section = u"MAINWND";
    doc->ReadWindowSection(w);
    EXPECT_EQ(w.title, u"星海纪元");
    EXPECT_EQ(w.width, 980);
    std::vector<SkinButtonDesc> buttons;
    doc->ReadButtons(u"MAINWND", buttons);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].tip, u"关闭");
    std::vector<SkinTextDesc> texts;
    doc->ReadTexts(u"MAINWND", texts);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].title, u"游戏充值");
    SkinFontDesc font;
    font.name = u"title";
    ASSERT_TRUE(doc->FindFont(font));
    EXPECT_EQ(font.family, u"宋体");
}

TEST(SkinDocument, SectionNameInTheDocumentsEncoding) {
    // A section element named in Chinese, written in GB2312.
    auto doc = Parse("<R><\xD6\xF7 width=\"7\"/></R>");  // 主
    SkinWndDesc w;
    w.section = u"主";
    doc->ReadWindowSection(w);
    EXPECT_EQ(w.width, 7);
}

TEST(SkinDocument, ProcessWideSkinComesFromPackEntryOne) {
    SkinSeamsFixture seams;
    seams.pack[kSkinPackId] = "<R><M width=\"3\"/><FONT name=\"f\" size=\"5\"/></R>";
    SkinWndDesc w;
    w.section = u"M";
    TheSkinDocument().ReadWindowSection(w);
    EXPECT_EQ(w.width, 3);
    // TheSkinDocument returns the same object on every call.
    EXPECT_EQ(&TheSkinDocument(), &TheSkinDocument());

    std::string other = "<R><M width=\"9\"/></R>";
    // Loading bytes directly replaces the process-wide document, and the next read sees width 9.
    LoadSkinDocumentFromBytes(Bytes(other), other.size());
    TheSkinDocument().ReadWindowSection(w);
    EXPECT_EQ(w.width, 9);
}

}  // namespace
