/*
 * Converts document bytes to and from UTF-16 through a pair of iconv handles opened once per
 * codec, and parses the attribute value syntax: split lists, colours, integers and corner names. A
 * codec resolves its encoding name and opens both directions, falling back to GB18030 or, failing
 * that, to an ASCII-only path. Decode and Encode reset the shared handle state on every call and
 * replace bad input piece by piece rather than stopping. ParseSkinColor and ParseSkinInt share one
 * atoi-like reader, and SplitText supplies the colour parser's pieces.
 */
#include "Skin/Model/SkinText.h"

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

const char kFallbackEncoding[] = "GB18030";

// iconv_open signals failure with (iconv_t)-1; turning that into nullptr lets the Handles
// destructor and the Decode/Encode checks test a single value.
iconv_t OpenOrNull(const char* to, const char* from) {
    iconv_t handle = iconv_open(to, from);
    return handle == reinterpret_cast<iconv_t>(-1) ? nullptr : handle;
}

char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char16_t ToLowerAscii16(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The names under which documents commonly declare the simplified-Chinese code pages all
// decode correctly as GB18030, which is the superset; iconv's own "GB2312" refuses the
// GBK extensions that files labelled gb2312 often contain.
std::string IconvName(std::string_view declared) {
    std::string lower;
    for (char c : declared) lower += ToLowerAscii(c);
    // The lowered copy is used only for comparing; a name outside this list is passed on as
    // declared, in its own letter case.
    if (lower.empty() || lower == "gb2312" || lower == "gbk" || lower == "cp936" ||
        lower == "euc-cn" || lower == "x-gbk" || lower == "gb18030")
        return kFallbackEncoding;
    return std::string(declared);
}

}  // namespace

struct SkinTextCodec::Handles {
    iconv_t decode = nullptr;  // encoding -> UTF-16LE
    iconv_t encode = nullptr;  // UTF-16LE -> encoding
    ~Handles() {
        if (decode) iconv_close(decode);
        if (encode) iconv_close(encode);
    }
};

SkinTextCodec::SkinTextCodec(std::string_view encoding)
    : encoding_(IconvName(encoding)), handles_(std::make_unique<Handles>()) {
    handles_->decode = OpenOrNull("UTF-16LE", encoding_.c_str());
    handles_->encode = OpenOrNull(encoding_.c_str(), "UTF-16LE");
    // If either direction fails to open, both are discarded: the fresh Handles destroys the old
    // one, which closes whichever handle did open, and both are reopened for GB18030. If that
    // fails too, a null handle selects the ASCII paths in Decode and Encode.
    if (!handles_->decode || !handles_->encode) {
        handles_ = std::make_unique<Handles>();
        encoding_ = kFallbackEncoding;
        handles_->decode = OpenOrNull("UTF-16LE", kFallbackEncoding);
        handles_->encode = OpenOrNull(kFallbackEncoding, "UTF-16LE");
    }
}

SkinTextCodec::~SkinTextCodec() = default;

std::u16string SkinTextCodec::Decode(std::string_view bytes) const {
    std::u16string out;
    if (bytes.empty()) return out;
    if (!handles_->decode) {  // no iconv at all: keep ASCII, mark the rest
        for (unsigned char c : bytes) out += c < 0x80 ? char16_t(c) : u'\xFFFD';
        return out;
    }
    // Resets the conversion state, because the same handle serves every call on this const codec
    // and an earlier call may have stopped mid-sequence.
    iconv(handles_->decode, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[1024];
    // Appends the UTF-16LE bytes iconv wrote as code units, low byte first.
    auto flush = [&](const char* end) {
        for (const char* p = buffer; p + 1 < end; p += 2) {
            out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                         (static_cast<unsigned char>(p[1]) << 8));
        }
    };
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t result = iconv(handles_->decode, &in, &inLeft, &outPtr, &outLeft);
        flush(outPtr);
        if (result == static_cast<size_t>(-1)) {
            // E2BIG only means the 1024-byte buffer filled; its contents were already flushed, so
            // the loop resumes with an empty buffer where the input stopped.
            if (errno == E2BIG) continue;
            // EILSEQ or a sequence cut off at the end (EINVAL): skip one byte.
            out += u'\xFFFD';
            // Any other error advances past exactly one byte and resets the state, so three bad
            // bytes give three U+FFFD and decoding resumes at the fourth.
            ++in;
            --inLeft;
            iconv(handles_->decode, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

std::string SkinTextCodec::Encode(std::u16string_view text) const {
    std::string out;
    if (text.empty()) return out;
    if (!handles_->encode) {
        for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
        return out;
    }
    // The text is laid out as little-endian bytes to match the handle's UTF-16LE source; u'中'
    // (0x4E2D) becomes the bytes 0x2D, 0x4E.
    std::string le;
    le.reserve(text.size() * 2);
    for (char16_t c : text) {
        le += static_cast<char>(c & 0xFF);
        le += static_cast<char>(c >> 8);
    }
    iconv(handles_->encode, nullptr, nullptr, nullptr, nullptr);
    char* in = le.data();
    size_t inLeft = le.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t result = iconv(handles_->encode, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr);
        if (result == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            out += '?';
            // An unconvertible unit costs one '?' and two input bytes, that is one UTF-16 unit.
            size_t skip = inLeft >= 2 ? 2 : inLeft;
            in += skip;
            inLeft -= skip;
            iconv(handles_->encode, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // A call with no input writes any closing shift sequence the target encoding needs.
    iconv(handles_->encode, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr);
    return out;
}

std::string DeclaredEncoding(std::string_view declaration) {
    // Find the pseudo-attribute "encoding", then its quoted value.
    size_t pos = 0;
    // pos moves past each "encoding" found, so an occurrence not followed by = and a quote is
    // skipped and the search goes on; for version="1.0" encoding = 'gbk' the result is gbk.
    while ((pos = declaration.find("encoding", pos)) != std::string_view::npos) {
        size_t p = pos + 8;
        pos = p;
        while (p < declaration.size() && (declaration[p] == ' ' || declaration[p] == '\t' ||
                                          declaration[p] == '\r' || declaration[p] == '\n'))
            ++p;
        if (p >= declaration.size() || declaration[p] != '=') continue;
        ++p;
        while (p < declaration.size() && (declaration[p] == ' ' || declaration[p] == '\t' ||
                                          declaration[p] == '\r' || declaration[p] == '\n'))
            ++p;
        if (p >= declaration.size() || (declaration[p] != '"' && declaration[p] != '\'')) continue;
        char quote = declaration[p++];
        size_t end = declaration.find(quote, p);
        // An opening quote without its closing one gives an empty name, which the codec turns into
        // GB18030.
        if (end == std::string_view::npos) return {};
        return std::string(declaration.substr(p, end - p));
    }
    return {};
}

std::vector<std::u16string> SplitText(std::u16string_view text, std::u16string_view delimiter) {
    std::vector<std::u16string> pieces;
    if (delimiter.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        size_t hit = text.find(delimiter, start);
        if (hit == std::u16string_view::npos) {
            // A delimiter at the very end adds no empty piece; an empty text is one piece.
            if (start < text.size() || pieces.empty()) pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, hit - start));
        // Searching resumes after the whole delimiter: "a,,b," split at "," hits at 1, 2 and 4,
        // giving "a", "" and "b"; the final start of 5 equals the size, so no empty piece follows.
        start = hit + delimiter.size();
    }
}

namespace {

// Leading white space, sign and decimal digits, as the C library's atoi reads them; 0
// when there is no number. Saturates at the 32-bit limits.
bool ReadLeadingInt(std::u16string_view text, long long& value) {
    size_t p = 0;
    while (p < text.size() && (text[p] == u' ' || (text[p] >= u'\t' && text[p] <= u'\r'))) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == u'+' || text[p] == u'-')) negative = text[p++] == u'-';
    if (p >= text.size() || text[p] < u'0' || text[p] > u'9') return false;
    long long v = 0;
    for (; p < text.size() && text[p] >= u'0' && text[p] <= u'9'; ++p) {
        v = v * 10 + (text[p] - u'0');
        // The magnitude is capped at INT_MAX + 1 while digits accumulate, so a long run of digits
        // never overflows; after the sign, "-99999999999" ends at INT_MIN and "99999999999" is
        // lowered to INT_MAX.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    v = negative ? -v : v;
    if (v > INT_MAX) v = INT_MAX;
    value = v;
    return true;
}

}  // namespace

std::uint32_t ParseSkinColor(std::u16string_view text) {
    std::vector<std::u16string> pieces = SplitText(text, u",");
    std::uint32_t colour = 0;
    for (size_t i = 0; i < 3 && i < pieces.size(); ++i) {
        long long v = 0;
        ReadLeadingInt(pieces[i], v);
        // Each byte takes the low 8 bits of its piece, so "300" contributes 44 and "-1"
        // contributes 255; "255,128" gives 0x0080FF, and pieces past the third are ignored.
        colour |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(v & 0xFF)) << (8 * i);
    }
    return colour;
}

bool ParseSkinInt(std::u16string_view text, int& value) {
    long long v = 0;
    if (!ReadLeadingInt(text, v)) return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseSkinInt(std::string_view text, int& value) {
    std::u16string wide;
    // Each byte widens to one unit; bytes at or above 0x80 are never digits, so they just end the
    // number.
    for (char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return ParseSkinInt(std::u16string_view(wide), value);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii16(a[i]) != ToLowerAscii16(b[i])) return false;
    return true;
}

SkinAlign SkinAlignFromName(std::u16string_view name) {
    if (EqualsNoCase(name, u"TopLeft")) return SkinAlign::TopLeft;
    if (EqualsNoCase(name, u"TopRight")) return SkinAlign::TopRight;
    if (EqualsNoCase(name, u"BottomLeft")) return SkinAlign::BottomLeft;
    if (EqualsNoCase(name, u"BottomRight")) return SkinAlign::BottomRight;
    return SkinAlign::None;
}
