/*
 * Converts between UTF-8 and UTF-16 by going through code points. NextUtf8 decodes one UTF-8
 * sequence and refuses truncated, overlong, surrogate and out-of-range forms; Utf8ToUtf16Strict
 * calls it in a loop and splits each code point above U+FFFF into a surrogate pair. The other way,
 * ToUtf8 walks the UTF-16 units, joins valid surrogate pairs, and either gives up on a lone
 * surrogate or puts U+FFFD in its place. Each code point is then encoded by AppendUtf8.
 */
#include "Utf.h"

#include <cstdint>

namespace {

// Encodes one code point as 1 to 4 bytes, for example U+00E9 as 0xC3 0xA9. Callers only pass
// values up to 0x10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one code point at text[i]; advances i. Nothing on malformed input.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    // The caller's loop keeps i below text.size(), so reading the lead byte stays in range.
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) { length = 1; c = lead; }
    else if ((lead & 0xE0) == 0xC0) { length = 2; c = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; c = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; c = lead & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    // A sequence cut off by the end of the text is refused before any continuation byte is read.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80. UTF-16
    // surrogate values are never valid code points either.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    // i moves only on success, so on a failure it still points at the bad lead byte.
    i += length;
    return c;
}

template <bool Strict>
std::optional<std::string> ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // This case is a lone or reversed surrogate. Strict mode gives up on the whole text;
            // lossy mode substitutes U+FFFD.
            if (Strict) return std::nullopt;
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::optional<char32_t> c = NextUtf8(text, i);
        if (!c) return std::nullopt;
        // Example: 0x1F600 - 0x10000 = 0xF600. Its top ten bits, 0x3D, give D83D, and its low ten
        // bits, 0x200, give DE00.
        if (*c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(*c));
        }
    }
    return out;
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text) { return ToUtf8<true>(text); }

// The non-strict instance never returns nullopt, so dereferencing the result is sound.
std::string Utf16ToUtf8Lossy(std::u16string_view text) { return *ToUtf8<false>(text); }
