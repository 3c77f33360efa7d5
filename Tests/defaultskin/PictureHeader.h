// Size and layout of a PNG or JPEG read from its headers, without a GUI library, so the
// core tests can check every picture of the pack.
#pragma once

#include <string_view>

struct PictureHeader {
    enum class Kind { None, Png, Jpeg } kind = Kind::None;
    int width = 0;
    int height = 0;
    int pngColourType = -1;   // 6: RGBA
    int pngBitDepth = 0;
    int jpegComponents = 0;   // 3: colour
};

// Kind::None when the bytes are neither a PNG (signature and IHDR first) nor a JPEG (SOI,
// a frame header before the scan, EOI at the end).
PictureHeader ReadPictureHeader(std::string_view bytes);
