// Drawing helpers of the skinned windows: corner-anchored placement, fonts, colours and
// the text format.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

class QPainter;

// Moves pt, given as distances from the corner that align names, into container
// coordinates for an element of the size of element. "TopLeft" adds the container's
// origin; "TopRight", "BottomLeft" and "BottomRight" measure from the container's right
// and/or bottom edge (the container is the client rectangle, origin 0). Any other name,
// the empty one included, leaves the point as it is. Letter case is ignored.
void AlignPoint(QPoint& pt, std::u16string_view align, const QRect& container, const QRect& element);

// The skin's 24-bit colour (red in the low byte) as an opaque 0xAARRGGBB value / QColor.
std::uint32_t SkinColorToArgb(std::uint32_t color);
QColor SkinColorToQColor(std::uint32_t color);

// A font of that family (the generic sans-serif when it is not installed), sizePx pixels
// high (12 when not above 0), with the style bits 1 bold, 2 italic, 4 underline,
// 8 strikeout. Texts are drawn without smoothing.
QFont CreateSkinFont(const QString& family, double sizePx, int style);

// The skin text format: left-aligned, vertically centred, one line, cut with an ellipsis
// when it does not fit, drawn in a solid colour.
void DrawSkinTextFormat(QPainter& painter, const QRectF& layout, const QString& text,
                        const QFont& font, const QColor& color);

inline QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}
inline std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}
