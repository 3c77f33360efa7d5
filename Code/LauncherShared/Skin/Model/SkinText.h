// Text helpers shared by the configuration and skin documents: decoding the documents'
// 8-bit texts, the value syntax of their attributes and name comparison.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Turns the 8-bit texts of one document into UTF-16 and back. The encoding is the one the
// document declares; a document that declares none is taken as GB18030 (a superset of the
// GB2312 the embedded files are written in). Bytes that are not valid in the encoding
// become U+FFFD one byte at a time, so a damaged text never loses the rest of the value.
class SkinTextCodec {
public:
    // An unknown encoding name falls back to GB18030.
    explicit SkinTextCodec(std::string_view encoding);
    ~SkinTextCodec();
    SkinTextCodec(const SkinTextCodec&) = delete;
    SkinTextCodec& operator=(const SkinTextCodec&) = delete;

    std::u16string Decode(std::string_view bytes) const;
    // Characters the encoding cannot hold become "?".
    std::string Encode(std::u16string_view text) const;
    // The iconv name actually used.
    const std::string& Encoding() const { return encoding_; }

private:
    std::string encoding_;
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// The encoding named in an XML declaration such as
//   xml version="1.0" encoding="gb2312"
// (the declaration's text without "<?" and "?>"), or empty when it names none.
std::string DeclaredEncoding(std::string_view declaration);

// Splits text at every occurrence of delimiter. Adjacent delimiters give empty pieces, a
// delimiter at the very end adds no empty piece, an empty text yields one empty piece.
std::vector<std::u16string> SplitText(std::u16string_view text, std::u16string_view delimiter);

// "r,g,b" to the 24-bit value r + 256*g + 65536*b (red in the low byte). Each piece is read
// as its leading decimal number (0 when none) and taken modulo 256 as an unsigned byte;
// missing pieces read as 0.
std::uint32_t ParseSkinColor(std::u16string_view text);

// A decimal integer with optional leading white space and sign; reading stops at the
// first character that cannot continue the number ("12px" is 12). False, leaving value
// alone, when the text does not start with a number. Values beyond 32 bits saturate.
bool ParseSkinInt(std::string_view text, int& value);
bool ParseSkinInt(std::u16string_view text, int& value);

// ASCII letters compared without regard to case, everything else exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// The four corner names a position can be measured from.
enum class SkinAlign { TopLeft, TopRight, BottomLeft, BottomRight, None };
// "TopLeft" ... "BottomRight" in any letter case; any other text is None (unaligned).
SkinAlign SkinAlignFromName(std::u16string_view name);
