/*
 * Reads a picture's kind, size and format details straight from its header bytes, with no image
 * library. ReadPictureHeader tells a PNG by its 8-byte signature and a JPEG by its start marker,
 * then hands off to a reader for that format. Each reader checks bounds before every read it
 * makes. On anything malformed it returns the default header, whose kind is None. Multi-byte
 * fields are read big-endian, as both formats store them.
 */
#include "PictureHeader.h"

#include <cstdint>

namespace {

unsigned Byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

unsigned Be16(std::string_view b, std::size_t at) { return Byte(b, at) << 8 | Byte(b, at + 1); }

std::uint32_t Be32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(Be16(b, at)) << 16 | Be16(b, at + 2);
}

PictureHeader ReadPng(std::string_view b) {
    PictureHeader h;
    // signature, then the first chunk must be IHDR of length 13
    if (b.size() < 33 || Be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") {
        return h;
    }
    h.kind = PictureHeader::Kind::Png;
    h.width = static_cast<int>(Be32(b, 16));
    h.height = static_cast<int>(Be32(b, 20));
    h.pngBitDepth = static_cast<int>(Byte(b, 24));
    h.pngColourType = static_cast<int>(Byte(b, 25));
    return h;
}

PictureHeader ReadJpeg(std::string_view b) {
    PictureHeader h;
    // The file must end with the EOI marker before any segment is walked.
    if (b.size() < 4 || Byte(b, b.size() - 2) != 0xFF || Byte(b, b.size() - 1) != 0xD9) {
        return h;
    }
    std::size_t at = 2;
    // Segments start right after SOI, at offset 2. Each length counts its own two bytes, so the
    // next segment starts at at + 2 + length.
    while (at + 4 <= b.size()) {
        if (Byte(b, at) != 0xFF) {
            return h;
        }
        const unsigned marker = Byte(b, at + 1);
        const unsigned length = Be16(b, at + 2);
        if (length < 2 || at + 2 + length > b.size()) {
            return h;
        }
        // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC) carry the frame size.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // A length of at least 8 reaches the component count at at + 9, after the precision at
            // at + 4, the height at at + 5 and the width at at + 7.
            if (length < 8) {
                return h;
            }
            h.kind = PictureHeader::Kind::Jpeg;
            h.height = static_cast<int>(Be16(b, at + 5));
            h.width = static_cast<int>(Be16(b, at + 7));
            h.jpegComponents = static_cast<int>(Byte(b, at + 9));
            return h;
        }
        if (marker == 0xDA) {  // scan before any frame header
            return h;
        }
        at += 2 + length;
    }
    return h;
}

}  // namespace

PictureHeader ReadPictureHeader(std::string_view bytes) {
    static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.substr(0, 8) == kPngSignature) {
        return ReadPng(bytes);
    }
    if (bytes.size() >= 2 && Byte(bytes, 0) == 0xFF && Byte(bytes, 1) == 0xD8) {
        return ReadJpeg(bytes);
    }
    return {};
}
