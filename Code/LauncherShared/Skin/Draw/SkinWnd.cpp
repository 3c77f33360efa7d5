/*
 * A skinned window built from one section of the skin document. InitSkin reads the section's size,
 * pictures, rectangles, buttons and texts, and each paint composes them all into one transparent
 * picture. That picture is drawn to the window and also sets the window's shape, so only covered
 * pixels are shown and take the pointer. Buttons are child widgets for input but draw into the
 * window's picture, and their clicks come back through OnCommand by id. A press elsewhere drags
 * the window, and a system close becomes a click on the "close" button.
 */
#include "Skin/Draw/SkinWnd.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include "Skin/Draw/SkinPaint.h"
#include "Skin/Model/SkinText.h"

namespace {

int& ButtonIdCounter() {
    // One counter for the whole process, so buttons in different windows get different ids.
    static int next = kFirstSkinButtonId;
    return next;
}

QRect WorkArea(const QWidget* widget) {
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Opaque wherever the picture has any alpha at all.
QRegion OpaqueRegion(const QImage& picture) {
    if (picture.isNull()) return QRegion();
    QImage mask(picture.size(), QImage::Format_MonoLSB);
    mask.fill(0);
    for (int y = 0; y < picture.height(); ++y) {
        // Reads four bytes per pixel, so the picture must be a 32-bit format such as the
        // ARGB32_Premultiplied one ComposeLayered makes.
        const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        uchar* bits = mask.scanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(line[x]) != 0) bits[x >> 3] |= static_cast<uchar>(1u << (x & 7));
    }
    // In a bitmap, colour 1 (set bits) is the shape.
    mask.setColorCount(2);
    mask.setColor(0, qRgb(255, 255, 255));
    mask.setColor(1, qRgb(0, 0, 0));
    return QRegion(QBitmap::fromImage(mask));
}

}  // namespace

int NextSkinButtonId() { return ButtonIdCounter()++; }
int PeekSkinButtonId() { return ButtonIdCounter(); }

CSkinWnd::CSkinWnd(std::u16string section) : section_(std::move(section)) {}

CSkinWnd::~CSkinWnd() {
    // Each deleted button leaves its parent's child list, so QWidget's destructor finds nothing
    // more to delete.
    buttons_.clear();  // before QWidget deletes its children
}

bool CSkinWnd::Create(QWidget* parent, Qt::WindowFlags flags) {
    setParent(parent, flags);
    // Only top-level windows get the transparent background and the screen limit; an embedded
    // child keeps the defaults.
    if (flags & Qt::Window) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        // The buttons' tips show whether or not the window is the active one.
        setAttribute(Qt::WA_AlwaysShowToolTips);
        setWindowIcon(QApplication::windowIcon());
        // Maximised size and the largest size the user can drag to: the work area.
        const QRect area = WorkArea(this);
        if (area.isValid()) setMaximumSize(area.size());
    }
    // Zero size until InitSkin sets the section's position and size.
    setGeometry(0, 0, 0, 0);
    InitSkin();
    return true;
}

void CSkinWnd::InitSkin() {
    SkinDocument& document = TheSkinDocument();
    desc_.section = section_;
    document.ReadWindowSection(desc_);
    currentWidth_ = desc_.width;
    currentHeight_ = desc_.height;
    setWindowTitle(ToQString(desc_.title));

    QPoint position(0, 0);
    if (centre_) {
        const QRect w = WorkArea(this);
        // Edges as the system gives them (right and bottom exclusive), halves toward zero.
        const int right = w.x() + w.width(), bottom = w.y() + w.height();
        // Example: a work area at (0, 0) of 1920 x 1040 and a 400 x 300 window give (760, 370).
        position = QPoint(w.x() + (right - desc_.width - w.x()) / 2,
                          w.y() + (bottom - desc_.height - w.y()) / 2);
    }
    setGeometry(QRect(position, QSize(desc_.width, desc_.height)));

    document.ReadImages(section_, images_);
    document.ReadRects(section_, rects_);

    std::vector<SkinButtonDesc> buttons;
    document.ReadButtons(section_, buttons);
    for (const SkinButtonDesc& desc : buttons) {
        auto button = std::make_unique<CSkinButton>();
        // Ids are handed out in the document's order of buttons.
        const int id = NextSkinButtonId();
        button->Create(this, id);
        connect(button.get(), &CSkinButton::Command, this, &CSkinWnd::OnCommand);
        button->Init(section_, desc);
        buttons_.push_back(std::move(button));
    }
    document.ReadTexts(section_, texts_);
}

void CSkinWnd::Show(bool show) {
    if (!show) {
        hide();
        return;
    }
    // A minimised window is restored with showNormal; show alone would leave it minimised.
    if (minimised_)
        showNormal();
    else
        this->show();
    raise();
    activateWindow();
    PaintLayered();
}

void CSkinWnd::DrawSkinText(QPainter& painter, const QString& text, std::uint32_t color,
                            const SkinFontDesc& font, const QRectF& layout) {
    DrawSkinTextFormat(painter, layout, text, CreateSkinFont(ToQString(font.family), font.size, font.style),
                       SkinColorToQColor(color));
}

CSkinButton* CSkinWnd::FindButton(const std::u16string& name) const {
    for (const auto& button : buttons_)
        if (EqualsNoCase(button->Desc().name, name)) return button.get();
    return nullptr;
}

void CSkinWnd::HideImage(const std::u16string& name) {
    for (SkinImageDesc& image : images_)
        if (EqualsNoCase(image.name, name)) image.visible = false;
    update();
}

std::optional<SkinRectDesc> CSkinWnd::FindRect(const std::u16string& name) const {
    for (const SkinRectDesc& rect : rects_)
        if (EqualsNoCase(rect.name, name)) return rect;
    return std::nullopt;
}

void CSkinWnd::OnCommand(int id) {
    // Ids outside the skin button range, or of a button not in this window, are ignored.
    if (id < kFirstSkinButtonId || id > kLastSkinButtonId) return;
    for (const auto& button : buttons_) {
        if (button->Id() == id) {
            OnButtonClicked(button->Desc());
            return;
        }
    }
}

void CSkinWnd::DrawSkin(QPainter& painter) {
    const QRect client(0, 0, currentWidth_, currentHeight_);
    // The pictures were decoded when the section was read and are kept with the records.
    for (const SkinImageDesc& record : images_) {
        if (!record.visible) continue;
        const auto* image = dynamic_cast<const CSkinImage*>(record.image.get());
        if (!image || image->IsNull()) continue;
        const int W = image->Width(), H = image->Height();
        // Alignment uses the record's size only when both of its sides are at least 1; the drawn
        // size takes each side separately, falling back to the image's own side.
        const QRect element = record.width >= 1 && record.height >= 1
                                  ? QRect(0, 0, record.width, record.height)
                                  : QRect(0, 0, W, H);
        QPoint pt(record.left, record.top);
        AlignPoint(pt, record.align, client, element);
        image->DrawTo(painter, QRect(pt.x(), pt.y(), record.width > 0 ? record.width : W,
                                     record.height > 0 ? record.height : H));
    }
    for (const auto& button : buttons_)
        if (button->isVisibleTo(this)) button->DrawButton(painter);
    SkinDocument& document = TheSkinDocument();
    for (const SkinTextDesc& text : texts_) {
        // A text without a title or font, or whose font the document does not find, is not drawn.
        if (text.title.empty() || text.font.empty()) continue;
        const QRect rect(QPoint(text.rect.left, text.rect.top), QSize(text.rect.Width(), text.rect.Height()));
        QPoint pt(text.rect.left, text.rect.top);
        AlignPoint(pt, text.align, client, rect);
        SkinFontDesc font;
        font.name = text.font;
        if (!document.FindFont(font)) continue;
        DrawSkinText(painter, ToQString(text.title), text.color, font,
                     QRectF(pt, QSizeF(rect.width(), rect.height())));
    }
}

QImage CSkinWnd::ComposeLayered() {
    // Negative sizes become zero, and a zero size gives a null image that is returned undrawn; the
    // shape then falls back to one pixel.
    QImage picture(QSize(std::max(currentWidth_, 0), std::max(currentHeight_, 0)),
                   QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return picture;
    picture.fill(Qt::transparent);  // what nothing covers stays transparent
    QPainter painter(&picture);
    DrawSkin(painter);
    painter.end();
    return picture;
}

void CSkinWnd::UpdateInputRegion(const QImage& picture) {
    QRegion region = OpaqueRegion(picture);
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Buttons are skipped because their pixels are already in the picture; other visible child
        // widgets are not drawn into it, so their whole rectangles are added.
        if (!widget || qobject_cast<CSkinButton*>(widget) || !widget->isVisibleTo(this)) continue;
        region += widget->geometry();
    }
    // An unchanged shape is not set again on every paint.
    if (region == inputRegion_) return;
    inputRegion_ = region;
    // The window's shape: outside it nothing is shown and the pointer reaches what lies
    // beneath. An empty shape would mean "no shape", so keep one pixel.
    if (isWindow()) setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
}

void CSkinWnd::PaintLayered() {
    // A hidden window is not painted; Show paints it when it appears.
    if (isVisible()) repaint();
}

void CSkinWnd::paintEvent(QPaintEvent*) {
    const QImage picture = ComposeLayered();
    UpdateInputRegion(picture);
    QPainter painter(this);
    // Source mode makes the transparent fill replace what was there instead of blending over it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.drawImage(0, 0, picture);
}

void CSkinWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize size = this->size();
    // A zero or negative client size marks the window minimised and leaves the stored size and the
    // buttons as they were.
    if (size.width() <= 0 || size.height() <= 0) {
        minimised_ = true;
        return;
    }
    currentWidth_ = size.width();
    currentHeight_ = size.height();
    for (const auto& button : buttons_) button->Place(rect());
    minimised_ = false;
    update();
}

void CSkinWnd::changeEvent(QEvent* event) {
    // Minimising does not shrink a window here; the state change stands for the empty
    // client area the resize handler looks for.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) minimised_ = true;
    QWidget::changeEvent(event);
}

void CSkinWnd::closeEvent(QCloseEvent* event) {
    // Closing by the system acts as a click on the "close" button, posted; without one
    // the window stays.
    event->ignore();
    if (CSkinButton* close = FindButton(u"close")) {
        QPointer<CSkinButton> target(close);
        // Queued so the click runs after this handler returns; the QPointer skips it when the
        // button has been deleted meanwhile.
        QMetaObject::invokeMethod(
            this, [target] { if (target) target->Click(); }, Qt::QueuedConnection);
    }
}

void CSkinWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Any point that is not a button drags the window.
    if (isWindow() && windowHandle() && windowHandle()->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CSkinWnd::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

void CSkinWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void CSkinWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double-click does nothing more than its first press did.
    event->accept();
}
