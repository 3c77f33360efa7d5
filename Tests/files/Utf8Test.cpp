/*
 * Checks the UTF-8 and UTF-16 conversions from FileUtil against tables of byte strings and the
 * code units expected from them. Malformed, overlong, surrogate, out-of-range and cut-off
 * sequences each become a single '?'. Decoding copies a zero byte, while encoding stops at the
 * first zero unit. A last test round-trips every BMP character that both directions accept.
 */
#include <gtest/gtest.h>

#include "LauncherModule/Files/FileUtil.h"

namespace {

// One row of a table: the UTF-8 bytes and UTF-16 units that must match.
struct Utf8Case {
    // Streamed after a failed check, so the report names the row.
    const char* what;
    std::string bytes;
    std::u16string wide;
};

TEST(Utf8ToWide, DecodesAndReplacesMalformedSequences) {
    // Code points above U+FFFF come out as a surrogate pair, since one 16-bit unit cannot hold
    // them.
    const Utf8Case cases[] = {
        {"ascii", "Startup.xml", u"Startup.xml"},
        {"two-byte", "\xC3\xA9", u"\u00E9"},
        {"three-byte chinese", "\xE6\x98\x9F\xE6\xB5\xB7", u"星海"},
        {"stray continuation", "\xA9", u"?"},
        {"two-byte step swallows a wrong second byte", "\xC3\x41", u"?"},
        {"overlong two-byte", "\xC0\x80x", u"?x"},
        {"overlong three-byte", "\xE0\x80\xAFx", u"?x"},
        {"encoded surrogate", "\xED\xA0\x80", u"?"},
        {"U+FFFE is refused", "\xEF\xBF\xBE", u"?"},
        {"cut off at the end", "a\xE6\x98", u"a?"},
        {"four-byte becomes a surrogate pair", "\xF0\x9F\x9A\x80", u"\U0001F680"},
        {"four-byte above U+10FFFF", "\xF4\x90\x80\x80", u"?"},
        {"four-byte lead without continuations advances one", "\xF0" "AB", u"?AB"},
        {"five-byte form is one ?", "\xF8\x88\x80\x80\x80Z", u"?Z"},
        {"six-byte form is one ?", "\xFC\x84\x80\x80\x80\x80Z", u"?Z"},
        {"five-byte lead alone advances one", "\xF8Z", u"?Z"},
        {"zero byte is copied", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.bytes), c.wide) << c.what;
    }
}

TEST(WideToUtf8, EncodesUnitsAndStopsAtZero) {
    const Utf8Case cases[] = {
        {"ascii", "abc", u"abc"},
        {"two-byte", "\xC3\xA9", u"\u00E9"},
        {"chinese", "\xE6\x98\x9F\xE6\xB5\xB7", u"星海"},
        {"U+FFFF", "?", u"\uFFFF"},
        {"surrogate pair", "\xF0\x9F\x9A\x80", u"\U0001F680"},
        {"lone high surrogate", "?a", std::u16string{char16_t(0xD800), u'a'}},
        {"lone low surrogate", "?", std::u16string{char16_t(0xDC00)}},
        {"stops at the first zero unit", "a", std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide), c.bytes) << c.what;
    }
}

TEST(Utf8RoundTrip, EveryBmpCharacterSurvives) {
    // Starts at 1: a zero unit would end encoding early.
    for (char32_t c = 1; c < 0x10000; ++c) {
        // Lone surrogates cannot round-trip, U+FFFE is refused by decoding and U+FFFF becomes '?'
        // when encoding.
        if ((c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) continue;
        std::u16string wide(1, static_cast<char16_t>(c));
        // ASSERT stops at the first failure, printing its code point in hex.
        ASSERT_EQ(Utf8ToWide(WideToUtf8(wide)), wide) << "U+" << std::hex << unsigned(c);
    }
}

}  // namespace
