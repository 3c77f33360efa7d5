/*
 * Table-driven checks of the skin text helpers: parsing colours and integers, splitting on a
 * delimiter, alignment names, reading the declared encoding, the text codec and comparison without
 * case. Each row carries its own input and expected value, and the streamed input names the
 * failing row.
 */
#include <gtest/gtest.h>

#include <climits>

#include "Skin/Model/SkinText.h"

namespace {

TEST(SkinText, ParseSkinColor) {
    const struct {
        std::u16string text;
        std::uint32_t expected;
    } cases[] = {
        {u"255,255,255", 0xFFFFFF},
        {u"0,0,0", 0},
        {u"256,1,2", 0x020100},     // each piece modulo 256
        {u"255,0,0", 0x0000FF},     // red in the low byte
        {u"0,0,255", 0xFF0000},
        {u"12px,3,4", 0x04030C},    // leading digits only
        {u" 7, 8 ,9", 0x090807},    // leading white space
        {u"-1,0,0", 0x0000FF},      // taken as an unsigned byte
        {u"1,2", 0x000201},         // a missing piece reads 0
        {u"x,2,3", 0x030200},       // no digits reads 0
        {u"1,2,3,4", 0x030201},     // a fourth piece is ignored
        {u"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSkinColor(c.text), c.expected) << std::string(c.text.begin(), c.text.end());
}

TEST(SkinText, ParseSkinInt) {
    // Leading space and a sign are accepted before the digits, and reading stops at the first
    // non-digit, so 0x10 reads 0. Out-of-range values clamp to INT_MAX or INT_MIN.
    const struct {
        const char* text;
        bool ok;
        int expected;  // the value afterwards, starting from 77
    } cases[] = {
        {"12", true, 12},         {"12px", true, 12},   {"  -5", true, -5},
        {"+3", true, 3},          {"px12", false, 77},  {"", false, 77},
        {"-", false, 77},         {" ", false, 77},     {"99999999999", true, INT_MAX},
        {"-99999999999", true, INT_MIN}, {"0x10", true, 0}, {"007", true, 7},
    };
    for (const auto& c : cases) {
        // Starting from 77 shows that a failed parse leaves the value untouched.
        int value = 77;
        EXPECT_EQ(ParseSkinInt(std::string_view(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

TEST(SkinText, SplitText) {
    using Pieces = std::vector<std::u16string>;
    const struct {
        std::u16string text;
        std::u16string delimiter;
        Pieces expected;
    } cases[] = {
        {u"5,5,5,5", u",", {u"5", u"5", u"5", u"5"}},
        {u"a,,b", u",", {u"a", u"", u"b"}},
        {u"a,b,", u",", {u"a", u"b"}},       // a delimiter at the end adds nothing
        {u"", u",", {u""}},                  // empty text: one empty piece
        {u",", u",", {u""}},
        {u",a", u",", {u"", u"a"}},
        {u"abc", u",", {u"abc"}},
        {u"a::b::::c", u"::", {u"a", u"b", u"", u"c"}},
        {u"a||b", u"|", {u"a", u"", u"b"}},
    };
    // Text is split on the whole delimiter, so :::: leaves one empty piece between b and c, and a
    // trailing delimiter adds no piece.
    for (const auto& c : cases)
        EXPECT_EQ(SplitText(c.text, c.delimiter), c.expected)
            << std::string(c.text.begin(), c.text.end());
}

TEST(SkinText, AlignmentNames) {
    const struct {
        std::u16string name;
        SkinAlign expected;
    } cases[] = {
        {u"TopLeft", SkinAlign::TopLeft},         {u"topright", SkinAlign::TopRight},
        {u"BOTTOMLEFT", SkinAlign::BottomLeft},   {u"BottomRight", SkinAlign::BottomRight},
        {u"Right", SkinAlign::None},              {u"", SkinAlign::None},
        {u"TopRight ", SkinAlign::None},
    };
    // Only the four corner names match, ignoring case; a trailing space or any other name gives
    // None.
    for (const auto& c : cases)
        EXPECT_EQ(SkinAlignFromName(c.name), c.expected) << std::string(c.name.begin(), c.name.end());
}

TEST(SkinText, DeclaredEncoding) {
    // The value may use either kind of quote, and spaces around = are allowed; an unclosed quote
    // gives an empty result.
    EXPECT_EQ(DeclaredEncoding("xml version=\"1.0\" encoding=\"gb2312\""), "gb2312");
    EXPECT_EQ(DeclaredEncoding("xml version='1.0' encoding = 'UTF-8' standalone='yes'"), "UTF-8");
    EXPECT_EQ(DeclaredEncoding("xml version=\"1.0\""), "");
    EXPECT_EQ(DeclaredEncoding("xml encoding=\"broken"), "");
}

TEST(SkinText, CodecRoundTripsAndFallsBack) {
    SkinTextCodec gb("gb2312");
    // A gb2312 declaration is widened to GB18030.
    EXPECT_EQ(gb.Encoding(), "GB18030");
    EXPECT_EQ(gb.Decode("\xD0\xC7\xBA\xA3"), u"星海");
    EXPECT_EQ(gb.Encode(u"星海MAINWND"), "\xD0\xC7\xBA\xA3MAINWND");
    EXPECT_EQ(gb.Decode("ab\xD0"), u"ab\uFFFD");  // cut-off sequence at the end

    // An unknown encoding falls back to GB18030 instead of failing.
    SkinTextCodec unknown("no-such-encoding");
    EXPECT_EQ(unknown.Encoding(), "GB18030");
    SkinTextCodec latin("ISO-8859-1");
    EXPECT_EQ(latin.Decode("caf\xE9"), u"café");
    // A character that Latin-1 cannot hold is encoded as a question mark.
    EXPECT_EQ(latin.Encode(u"星"), "?");
}

TEST(SkinText, EqualsNoCase) {
    EXPECT_TRUE(EqualsNoCase(u"Close", u"CLOSE"));
    EXPECT_TRUE(EqualsNoCase(u"", u""));
    EXPECT_FALSE(EqualsNoCase(u"close", u"closer"));
    // Ignoring case does not make two different Chinese characters equal.
    EXPECT_FALSE(EqualsNoCase(u"关闭", u"关门"));
}

}  // namespace
