/*
 * Places skin elements by a named corner, converts skin colours, and builds and draws skin text.
 * The functions share no state except the sans-serif family, which is looked up once.
 */
#include "Skin/Draw/SkinPaint.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "Skin/Model/SkinDocument.h"
#include "Skin/Model/SkinText.h"

void AlignPoint(QPoint& pt, std::u16string_view align, const QRect& container, const QRect& element) {
    // Edges as the skin measures them: right and bottom are exclusive.
    const int cLeft = container.x(), cTop = container.y();
    const int cRight = container.x() + container.width();
    const int cBottom = container.y() + container.height();
    // Example: container 200 x 100, element 50 x 20 and pt (10, 5) with "BottomRight" give (200 -
    // 50 - 10, 100 - 20 - 5) = (140, 75).
    switch (SkinAlignFromName(align)) {
        case SkinAlign::TopLeft:
            pt = QPoint(pt.x() + cLeft, pt.y() + cTop);
            break;
        case SkinAlign::TopRight:
            pt = QPoint(cRight - element.width() - pt.x(), pt.y());
            break;
        case SkinAlign::BottomLeft:
            pt = QPoint(pt.x(), cBottom - element.height() - pt.y());
            break;
        case SkinAlign::BottomRight:
            pt = QPoint(cRight - element.width() - pt.x(), cBottom - element.height() - pt.y());
            break;
        case SkinAlign::None:
            break;
    }
}

std::uint32_t SkinColorToArgb(std::uint32_t c) {
    // The low byte becomes red and the third byte blue, with alpha forced to 255; the modulos drop
    // any bits above 24. Example: 0x123456 gives 0xFF563412.
    return 0xFF000000u + 65536u * (c % 256) + 256u * ((c / 256) % 256) + ((c / 65536) % 256);
}

QColor SkinColorToQColor(std::uint32_t color) {
    return QColor::fromRgba(SkinColorToArgb(color));
}

namespace {

const QString& GenericSansSerif() {
    // Built once on first use; QFontInfo reports the family that font matching actually chose for
    // the generic request.
    static const QString family = [] {
        QFont probe;
        probe.setStyleHint(QFont::SansSerif);
        probe.setFamily(QStringLiteral("sans-serif"));
        return QFontInfo(probe).family();
    }();
    return family;
}

}  // namespace

QFont CreateSkinFont(const QString& family, double sizePx, int style) {
    QFont font;
    font.setFamily(!family.isEmpty() && QFontDatabase::hasFamily(family) ? family
                                                                          : GenericSansSerif());
    // Rounded to whole pixels: 11.5 becomes 12, while 0.4, zero or a negative size rounds to 0 or
    // below and falls back to 12.
    int pixels = static_cast<int>(std::lround(sizePx));
    font.setPixelSize(pixels > 0 ? pixels : 12);
    font.setBold((style & kSkinFontBold) != 0);
    font.setItalic((style & kSkinFontItalic) != 0);
    font.setUnderline((style & kSkinFontUnderline) != 0);
    font.setStrikeOut((style & kSkinFontStrikeout) != 0);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

void DrawSkinTextFormat(QPainter& painter, const QRectF& layout, const QString& text,
                        const QFont& font, const QColor& color) {
    // Saved and restored so that the font and pen set here do not carry over into later drawing on
    // the same painter.
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    QFontMetricsF metrics(font);
    // The text is cut to the layout width first, since drawText on its own would not shorten it or
    // add the ellipsis.
    QString shown = metrics.elidedText(text, Qt::ElideRight, layout.width(), Qt::TextSingleLine);
    painter.drawText(layout, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();
}
