// UTF-8 <-> UTF-16 with the launcher's rules for malformed input: every malformed
// sequence becomes one "?" and the walk skips the bytes the lead byte announced, so a
// damaged name stays recognisable instead of being dropped. Characters beyond U+FFFF
// travel as surrogate pairs; lone or encoded surrogates become "?".
#include "LauncherModule/Files/FileUtil.h"

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// True when the count bytes after position i exist and are all continuation bytes.
bool ContinuationsFollow(std::string_view text, std::size_t i, std::size_t count) {
    if (text.size() - i - 1 < count) return false;
    for (std::size_t k = 1; k <= count; ++k) {
        if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return false;
    }
    return true;
}

unsigned Bits(std::string_view text, std::size_t i, std::size_t k) {
    return static_cast<unsigned char>(text[i + k]) & 0x3Fu;
}

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const unsigned lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            i += 1;
        } else if (lead < 0xC0) {
            out.push_back(u'?');
            i += 1;
        } else if (lead < 0xE0) {
            if (ContinuationsFollow(text, i, 1)) {
                unsigned value = ((lead & 0x1Fu) << 6) | Bits(text, i, 1);
                out.push_back(value >= 0x80 ? static_cast<char16_t>(value) : u'?');
            } else {
                out.push_back(u'?');
            }
            i += 2;  // the two-byte step swallows the second byte even when it is wrong
        } else if (lead < 0xF0) {
            if (ContinuationsFollow(text, i, 2)) {
                unsigned value = ((lead & 0x0Fu) << 12) | (Bits(text, i, 1) << 6) | Bits(text, i, 2);
                bool surrogate = value >= 0xD800 && value <= 0xDFFF;
                bool valid = value >= 0x800 && value <= 0xFFFD && !surrogate;
                out.push_back(valid ? static_cast<char16_t>(value) : u'?');
            } else {
                out.push_back(u'?');
            }
            i += 3;
        } else if (lead < 0xF8) {
            if (ContinuationsFollow(text, i, 3)) {
                unsigned value = ((lead & 0x07u) << 18) | (Bits(text, i, 1) << 12) |
                                 (Bits(text, i, 2) << 6) | Bits(text, i, 3);
                if (value >= 0x10000 && value <= 0x10FFFF) {
                    value -= 0x10000;
                    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
                    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
                } else {
                    out.push_back(u'?');
                }
                i += 4;
            } else {
                out.push_back(u'?');
                i += 1;
            }
        } else {
            // Five- and six-byte forms are no longer UTF-8: one "?" for the whole sequence.
            std::size_t continuations = lead < 0xFC ? 4 : 5;
            out.push_back(u'?');
            i += ContinuationsFollow(text, i, continuations) ? continuations + 1 : 1;
        }
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned unit = text[i];
        if (unit == 0) break;
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            bool pair = unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                        text[i + 1] <= 0xDFFF;
            if (!pair) {
                out.push_back('?');
                continue;
            }
            unsigned value = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
            out.push_back(static_cast<char>(0xF0 | (value >> 18)));
            out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (unit == 0xFFFE || unit == 0xFFFF) {
            out.push_back('?');
        } else {
            out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
            out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    return out;
}
