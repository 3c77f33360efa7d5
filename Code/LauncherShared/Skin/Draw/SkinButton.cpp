/*
 * Implements a skin-described button as a Qt child widget that never paints itself; the parent
 * calls DrawButton into its own picture. SetImages loads one image per state from consecutive pack
 * ids. The mouse handlers keep hovered_, pressed_ and checked_, and UpdateState turns these into
 * the current image and asks the parent to repaint that area. Release emits Command with the id
 * given to Create. TrimCaptionAtWord shortens captions to the width DrawButton gives them.
 */
#include "Skin/Draw/SkinButton.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

#include "Skin/Draw/SkinPaint.h"

// Returns the whole caption when it fits. Otherwise it returns the longest beginning that fits,
// cut at a line break if possible and else within the first word. The result is empty when not
// even one character fits.
QString TrimCaptionAtWord(const QString& caption, const QFontMetricsF& metrics, double width) {
    if (metrics.horizontalAdvance(caption) <= width) return caption;
    // The longest beginning that ends where a line may break (after a word, or between
    // two ideographs) and fits, without the spaces before the break.
    QString fitting;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, caption);
    // toNextBoundary returns -1 past the end, which ends the loop. Example: with room for "Play
    // Online", the caption "Play Online Now" keeps "Play" at boundary 5 and the trimmed "Play
    // Online" at 12, then stops at 15.
    for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
        const QString part = caption.left(at).trimmed();
        if (metrics.horizontalAdvance(part) > width) break;
        fitting = part;
    }
    if (!fitting.isEmpty()) return fitting;
    // Not even the first word fits: as many of its characters as do.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, caption);
    for (qsizetype at = characters.toNextBoundary(); at > 0; at = characters.toNextBoundary()) {
        if (metrics.horizontalAdvance(caption.left(at)) > width) break;
        fitting = caption.left(at);
    }
    return fitting;
}

CSkinButton::CSkinButton() = default;
CSkinButton::~CSkinButton() = default;

bool CSkinButton::Create(QWidget* parent, int id) {
    // Without a parent nothing is set up and false is returned.
    if (!parent) return false;
    setParent(parent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Mouse tracking makes move events arrive with no button held, which mouseMoveEvent uses to
    // start hover.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    id_ = id;
    // The button stays zero-sized and hidden until Init loads the images and places it.
    resize(0, 0);
    hide();
    return true;
}

void CSkinButton::Init(const std::u16string& /*section*/, const SkinButtonDesc& desc, bool tooltips) {
    desc_ = desc;
    // Images are loaded before Place because the alignment uses the size SetImages gives the
    // widget.
    SetImages(desc.stand);
    if (desc.icon) icon_.LoadFromPackId(desc.icon);
    if (desc.icon1) icon1_.LoadFromPackId(desc.icon1);
    if (parentWidget()) Place(parentWidget()->rect());
    show();
    if (tooltips && !desc.tip.empty()) setToolTip(ToQString(desc.tip));
    // Styles 0 and 2 align the caption left and right, 1 and 3 centre it, and 4 centres it at the
    // bottom. Any other style keeps the previous alignment.
    switch (desc.style) {
        case 0: captionAlignment_ = Qt::AlignLeft | Qt::AlignVCenter; break;
        case 2: captionAlignment_ = Qt::AlignRight | Qt::AlignVCenter; break;
        case 1:
        case 3: captionAlignment_ = Qt::AlignHCenter | Qt::AlignVCenter; break;
        case 4: captionAlignment_ = Qt::AlignHCenter | Qt::AlignBottom; break;
        default: break;
    }
}

void CSkinButton::SetImages(int base) {
    // Everything is reset first. With base 0 the button has no images, CurrentImage is null and
    // nothing is drawn.
    for (CSkinImage& image : images_) image = CSkinImage();
    has_.fill(false);
    hasCurrent_ = false;
    base_ = base;
    if (base == 0) return;
    // The normal image is taken whether or not the pack has it (a missing one stays empty).
    images_[Normal].LoadFromPackId(base);
    has_[Normal] = true;
    // State s is looked up at pack id base + s, and has_ records which of these images exist.
    for (int state = Hover; state <= Disabled; ++state)
        has_[state] = images_[state].LoadFromPackId(base + state);
    // The size comes from the normal image, or from the hover image when the normal one is empty.
    // With neither, the button is 50 by 20.
    const CSkinImage& sizing = images_[Normal].Width() == 0 ? images_[Hover] : images_[Normal];
    if (sizing.Width() <= 0)
        resize(50, 20);
    else
        resize(sizing.Width(), sizing.Height());
    current_ = Normal;
    hasCurrent_ = true;
}

void CSkinButton::Place(const QRect& parentClient) {
    QPoint pt(desc_.left, desc_.top);
    // desc_.left and desc_.top are offsets resolved against the parent rect by desc_.align, using
    // the current size.
    AlignPoint(pt, desc_.align, parentClient, geometry());
    move(pt);
    // The parent repaints because it is the one that draws the button.
    if (parentWidget()) parentWidget()->update();
}

void CSkinButton::SetHandCursor(bool hand) {
    handCursor_ = hand;
    setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CSkinButton::UpdateState() {
    if (hasCurrent_) {
        // A disabled button shows the Disabled image when there is one. An enabled plain button
        // shows Pressed while held over, Hover while over and Normal otherwise, falling back to
        // Normal when an image is missing.
        if (!enabled_) {
            current_ = has_[Disabled] ? Disabled : Normal;
        } else if (!desc_.check) {
            current_ = Normal;
            if (hovered_ && pressed_ && has_[Pressed]) current_ = Pressed;
            if (hovered_ && !pressed_ && has_[Hover]) current_ = Hover;
        }
        // A check button keeps the image it has.
    }
    if (QWidget* parent = parentWidget()) {
        // The shifted drawing of a missing hover or pressed image reaches 2 pixels beyond
        // the button, so the area asked for is a little larger than the image.
        const CSkinImage* image = CurrentImage();
        QSize size = image ? QSize(image->Width(), image->Height()) : this->size();
        // Example: a 40x20 image on a 30x20 widget at (10,10) repaints the rectangle from (8,8) to
        // (51,31).
        parent->update(QRect(pos(), size.expandedTo(this->size())).adjusted(-2, -2, 2, 2));
    }
}

const CSkinImage* CSkinButton::CurrentImage() const {
    // Null until SetImages has run with a non-zero base.
    return hasCurrent_ ? &images_[current_] : nullptr;
}

void CSkinButton::StartHover() {
    // A disabled button never hovers. Only the first call changes the state and repaints.
    if (!enabled_) return;
    if (!tracking_) tracking_ = true;
    if (!hovered_) {
        hovered_ = true;
        UpdateState();
    }
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
    const bool inside = rect().contains(event->position().toPoint());
    // While the button is held, hovered_ follows the pointer alone. Otherwise, movement inside
    // starts hover just as an enter event does.
    if (enabled_ && pressed_) {
        // Held and dragged off, the button shows its normal picture; back over it, the
        // pressed one again (a release there still clicks).
        if (inside != hovered_) {
            hovered_ = inside;
            UpdateState();
        }
    } else if (enabled_ && inside) {
        StartHover();
    }
    QWidget::mouseMoveEvent(event);
}

void CSkinButton::enterEvent(QEnterEvent* event) {
    StartHover();
    QWidget::enterEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
    // Leaving clears pressed_, so a release after leaving emits no Command. A disabled button
    // keeps its flags.
    if (enabled_) {
        pressed_ = false;
        hovered_ = false;
        tracking_ = false;
        UpdateState();
    }
    QWidget::leaveEvent(event);
}

void CSkinButton::mousePressEvent(QMouseEvent* event) {
    // Other mouse buttons are ignored so that their events reach the parent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (!enabled_) return;  // accepted, so the parent does not start a drag
    pressed_ = true;
    hovered_ = true;
    UpdateState();
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (!enabled_) return;
    const bool wasPressed = pressed_;
    const bool inside = rect().contains(event->position().toPoint());
    // Only a press that began on this button and is still held can click. A release outside just
    // clears hover.
    if (wasPressed) Release(inside);
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click in quick succession is a click like the first.
    mousePressEvent(event);
}

void CSkinButton::Release(bool inside) {
    pressed_ = false;
    // A click inside toggles checked_ on check buttons; on other buttons checked_ stays false.
    if (inside)
        checked_ = desc_.check != 0 && !checked_;
    else
        hovered_ = false;
    UpdateState();
    // Command is emitted after the state and repaint are updated, and only for a release inside.
    if (inside) emit Command(id_);
}

void CSkinButton::Click() {
    // A programmatic click requests the pressed picture and then releases inside at once, so
    // Command fires as it does for a mouse click.
    if (!enabled_) return;
    pressed_ = true;
    UpdateState();
    Release(true);
}

void CSkinButton::paintEvent(QPaintEvent*) {
    // The parent draws the button into its own picture.
}

void CSkinButton::DrawButton(QPainter& painter) {
    const CSkinImage* image = CurrentImage();
    if (!image) return;
    QRect r = geometry();
    // The caption box keeps the widget geometry, while r grows to the image size when the widget
    // is smaller.
    QRectF caption(r.left(), r.top(), r.width(), r.height());
    if (r.width() < image->Width() || r.height() < image->Height())
        r = QRect(r.left(), r.top(), image->Width(), image->Height());
    // Without a picture of its own the button still rises under the pointer and sinks
    // while pressed.
    if (hovered_ && !pressed_ && !has_[Hover]) r.translate(-1, -2);
    // These shifts of up to 2 pixels are what UpdateState's padded repaint covers.
    if (hovered_ && pressed_ && !has_[Pressed]) r.translate(1, 2);
    image->DrawTo(painter, r);

    const bool drawCaption = !desc_.font.empty();
    QFont font;
    if (drawCaption) {
        SkinFontDesc fontDesc;
        fontDesc.name = desc_.font;
        // A font name with no FONT entry gets the default size and regular style.
        TheSkinDocument().FindFont(fontDesc);
        font = CreateSkinFont(ToQString(fontDesc.family), fontDesc.size, fontDesc.style);
    }
    // A hovered or checked button takes hotcolor; otherwise it takes color.
    const QColor colour = SkinColorToQColor(hovered_ || checked_ ? desc_.hotcolor : desc_.color);
    const QString title = ToQString(desc_.title);
    auto drawTitle = [&](const QRectF& box) {
        if (!drawCaption || title.isEmpty()) return;
        painter.save();
        painter.setFont(font);
        painter.setPen(colour);
        painter.setClipRect(box, Qt::IntersectClip);
        painter.drawText(box, static_cast<int>(captionAlignment_) | Qt::TextSingleLine,
                         TrimCaptionAtWord(title, QFontMetricsF(font), box.width()));
        painter.restore();
    };
    const int wi = icon_.Width(), hi = icon_.Height();
    const bool hasIcon = !icon_.IsNull();
    auto drawIcon = [&](int x, int y) {
        if (!hasIcon) return;
        // An icon larger than r in both width and height is scaled into r inset by 1 pixel. One
        // larger in only one dimension keeps its size at (x, y).
        if (wi > r.width() && hi > r.height())
            icon_.DrawTo(painter, r.adjusted(1, 1, -1, -1));
        else
            icon_.DrawTo(painter, QRect(x, y, wi, hi));
    };
    const bool hasTitle = !title.isEmpty();
    switch (desc_.style) {
        case 0: {
            if (hasIcon) {
                // With a title, the icon sits 5 pixels in from the left and the caption starts 1
                // pixel after it: with r.left 10 and a 16-wide icon, the caption starts at 32.
                // Without a title, the icon is centred.
                int x = hasTitle ? r.left() + 5 : r.left() + (r.width() - wi) / 2;
                int y = r.top() + (r.height() - hi) / 2;
                drawIcon(x, y);
                const double right = caption.right();
                caption.setLeft(x + wi + 1);
                caption.setRight(right);
            }
            drawTitle(caption.translated(0, 2));
            break;
        }
        case 1: {
            if (hasIcon) {
                // The icon is centred 5 pixels below the top.
                drawIcon(r.left() + (r.width() - wi) / 2, r.top() + 5);
                caption.setTop(caption.top() + hi);  // keeps the bottom: height shrinks by hi
            }
            drawTitle(caption.translated(0, 2));
            break;
        }
        case 2: {
            if (hasIcon) {
                // The icon is flush with the right edge and the caption ends 5 pixels before it:
                // with r spanning 0..99 and a 16-wide icon, x is 84 and the caption width 79.
                int x = r.right() + 1 - wi;
                drawIcon(x, r.top() + (r.height() - hi) / 2);
                caption.setLeft(r.left());
                caption.setWidth(x - r.left() - 5);
            }
            drawTitle(caption.translated(0, 3));
            break;
        }
        case 3: {
            drawTitle(caption);
            // The icon starts half the text width right of centre, where centred text ends: with
            // width 100 and text 40 wide, the text spans 30..70 and the icon starts at left + 70.
            const int tw = hasTitle && drawCaption
                               ? static_cast<int>(QFontMetricsF(font).horizontalAdvance(title))
                               : 0;
            drawIcon(r.left() + r.width() / 2 + tw / 2, r.top() + (r.height() - hi) / 2);
            break;
        }
        case 4:
            drawTitle(caption);
            break;
        default:
            break;
    }
    if (!icon1_.IsNull()) {
        const int w1 = icon1_.Width(), h1 = icon1_.Height();
        // icon1_ has its bottom-right corner 62 pixels right of and below r's top-left, whatever
        // the button's size. A 16x16 icon goes at left + 46, top + 46.
        icon1_.DrawTo(painter, QRect(r.left() + 62 - w1, r.top() + 62 - h1, w1, h1));
    }
}
