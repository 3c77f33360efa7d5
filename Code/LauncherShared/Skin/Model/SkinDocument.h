// The skin description: skin.xml from the resource pack. It names, per skinned window
// (one section element such as "MAINWND"), the images, rectangles, buttons and texts to
// draw, plus a table of fonts. The windows read their section into the records below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Skin/Model/SkinSeams.h"

// The pack id the channel binds to skin.xml.
inline constexpr int kSkinPackId = 1;

// Colours are 24-bit values with red in the low byte: r + 256*g + 65536*b.
inline constexpr std::uint32_t kSkinWhite = 0xFFFFFF;

// A rectangle stored as edges.
struct SkinRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const SkinRect&) const = default;
};

struct SkinWndDesc {
    int logo = 0;
    int titleHeight = 0;
    int width = 0;
    int height = 0;
    int border = 1;
    std::uint32_t color = kSkinWhite;
    std::uint32_t bgcolor = kSkinWhite;
    std::u16string section;  // set by the window before reading
    std::u16string title;
    std::u16string font;
};

struct SkinImageDesc {
    int strech = 0;
    int left = 0;
    int top = 0;
    int width = 0;   // 0: the picture's own width
    int height = 0;  // 0: the picture's own height
    std::u16string name;
    int stand = 0;  // pack id of the picture
    std::u16string align = u"TopLeft";
    bool visible = true;
    // The decoded picture with its nine-grid margins; shared by copies of the record.
    std::shared_ptr<SkinImage> image;
};

struct SkinRectDesc {
    int strech = 0;
    SkinRect rect;
    std::u16string name;
};

struct SkinTextDesc {
    std::uint32_t color = kSkinWhite;
    SkinRect rect;
    std::u16string name;
    std::u16string title;
    std::u16string font;
    std::u16string align = u"TopLeft";
};

struct SkinButtonDesc {
    std::uint32_t color = kSkinWhite;
    std::uint32_t hotcolor = kSkinWhite;
    int style = 0;
    int check = 0;
    int left = 0;
    int top = 0;
    std::u16string name;
    std::u16string title;
    int stand = 0;  // normal image; hover, pressed, disabled are stand+1, +2, +3
    int icon = 0;
    int icon1 = 0;
    std::u16string font;
    std::u16string align = u"TopLeft";
    std::u16string tip;
};

struct SkinFontDesc {
    int size = 0;   // pixels
    int style = 0;  // 1 bold, 2 italic, 4 underline, 8 strikeout
    std::u16string name;  // set by the caller before FindFont
    std::u16string family;
};

// Font style bits.
inline constexpr int kSkinFontBold = 1;
inline constexpr int kSkinFontItalic = 2;
inline constexpr int kSkinFontUnderline = 4;
inline constexpr int kSkinFontStrikeout = 8;

class SkinDocument {
public:
    // Parses a skin document. Never fails: bytes that are missing or do not parse give a
    // document without sections, fonts or logo.
    static std::unique_ptr<SkinDocument> FromBytes(const std::uint8_t* data, std::size_t size);
    ~SkinDocument();

    // Fills desc from the section named desc.section, defaults first (white colours,
    // size 0 x 0, border 1). Always true; a missing section leaves the defaults.
    bool ReadWindowSection(SkinWndDesc& desc) const;
    // The list readers empty the list first and always succeed; a missing section or
    // element gives an empty list. Elements are taken in document order.
    // ReadImages decodes each picture from the pack; one that does not decode is
    // reported with the message "Load Img Fail : <stand>" and left out.
    bool ReadImages(const std::u16string& section, std::vector<SkinImageDesc>& images) const;
    bool ReadRects(const std::u16string& section, std::vector<SkinRectDesc>& rects) const;
    bool ReadButtons(const std::u16string& section, std::vector<SkinButtonDesc>& buttons) const;
    bool ReadTexts(const std::u16string& section, std::vector<SkinTextDesc>& texts) const;
    // The first top-level FONT whose name matches font.name without regard to letter
    // case fills size, family and style. False when there is none.
    bool FindFont(SkinFontDesc& font) const;
    // The stand text of the last top-level IMG named "logo" (any case), or empty. A
    // non-empty result is kept and returned from then on.
    std::u16string GetLogoPath();

private:
    SkinDocument();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide skin, loaded from pack entry kSkinPackId on first use and kept until
// the process ends. User-interface thread only.
SkinDocument& TheSkinDocument();
// Replaces the process-wide skin by one parsed from bytes (tools and tests).
void LoadSkinDocumentFromBytes(const std::uint8_t* data, std::size_t size);
