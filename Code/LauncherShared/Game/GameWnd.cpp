/*
 * Builds and runs the game window. InitSkin reads the GAMEWND skin section into the window
 * description, images, rectangles, buttons and texts; CreateGameView then makes the game view and
 * places it over the "ie" rectangle. Button clicks come back by id through OnCommand and are acted
 * on in OnButton, and paintEvent draws every layer, links last. The mouse handlers share hitZone_,
 * track_ and the press position and geometry: a press chooses sizing or moving, asking the window
 * manager first and following the pointer itself otherwise. ApplyMaximised and OnStateChanged keep
 * maximised_, normalState_ and the max and restore buttons in step.
 */
#include "Game/GameWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "Common/Log.h"
#include "Game/GameView.h"
#include "Game/X11Link.h"
#include "LauncherModule/Task/LauncherTask.h"
#include "Skin/Draw/SkinImage.h"
#include "Skin/Draw/SkinPaint.h"
#include "Skin/Model/SkinText.h"
#include "Windows/WindowRegistry.h"

namespace {

// Set at the end of Create and cleared by the destructor; the game view's constructor reads it as
// null to tell that the window is still being built.
CGameWnd* theGameWnd = nullptr;
constexpr char16_t kSection[] = u"GAMEWND";
// Corners reach this far in, whatever the edge width.
constexpr int kCornerReach = 10;

// A function-local static, so every game window in the process draws from one sequence; ids go
// 10000, 10001, ... and only grow.
int& GameButtonCounter() {
    static int next = 10000;
    return next;
}

}  // namespace

CGameWnd* TheGameWnd() { return theGameWnd; }
int NextGameButtonId() { return GameButtonCounter()++; }

// Corners are tested before edges, so they win within kCornerReach of both sides however wide e
// is. Example with client 0,0 800x600 and e 4: (5,5) is ZoneTopLeft, (2,300) is ZoneLeft,
// (797,300) is ZoneRight since 797 >= 800 - 4, and (400,300) is ZoneNone.
GameHitZone GameHitZoneAt(QPoint p, const QRect& client, int e) {
    const int L = client.left(), T = client.top();
    // R and B lie one past the last pixel (left plus width), not at QRect::right().
    const int R = client.left() + client.width(), B = client.top() + client.height();
    const int x = p.x(), y = p.y();
    if (x <= L + kCornerReach && y <= T + kCornerReach) return ZoneTopLeft;
    if (x >= R - kCornerReach && y <= T + kCornerReach) return ZoneTopRight;
    if (x <= L + kCornerReach && y >= B - kCornerReach) return ZoneBottomLeft;
    if (x >= R - kCornerReach && y >= B - kCornerReach) return ZoneBottomRight;
    if (x <= L + e) return ZoneLeft;
    if (x >= R - e) return ZoneRight;
    if (y <= T + e) return ZoneTop;
    if (y >= B - e) return ZoneBottom;
    return ZoneNone;
}

Qt::CursorShape GameZoneCursor(GameHitZone zone) {
    switch (zone) {
        case ZoneTopLeft:
        case ZoneBottomRight: return Qt::SizeFDiagCursor;
        case ZoneTopRight:
        case ZoneBottomLeft: return Qt::SizeBDiagCursor;
        case ZoneLeft:
        case ZoneRight: return Qt::SizeHorCursor;
        case ZoneTop:
        case ZoneBottom: return Qt::SizeVerCursor;
        case ZoneNone: break;
    }
    return Qt::ArrowCursor;
}

// The edges handed to startSystemResize and to TrackPointer's own sizing; a corner combines two
// edges.
Qt::Edges GameZoneEdges(GameHitZone zone) {
    switch (zone) {
        case ZoneLeft: return Qt::LeftEdge;
        case ZoneRight: return Qt::RightEdge;
        case ZoneTop: return Qt::TopEdge;
        case ZoneBottom: return Qt::BottomEdge;
        case ZoneTopLeft: return Qt::TopEdge | Qt::LeftEdge;
        case ZoneTopRight: return Qt::TopEdge | Qt::RightEdge;
        case ZoneBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
        case ZoneBottomRight: return Qt::BottomEdge | Qt::RightEdge;
        case ZoneNone: break;
    }
    return {};
}

// One font is made here and used for every title, text record and link the window draws.
CGameWnd::CGameWnd() : textFont_(CreateSkinFont(QStringLiteral(u"宋体"), 12, 0)) {}

CGameWnd::~CGameWnd() {
    buttons_.clear();  // before QWidget deletes its children
    if (theGameWnd == this) theGameWnd = nullptr;
}

// The order matters: InitSkin must fill rects_ before CreateGameView looks up "ie", and theGameWnd
// is set only last, so the view's constructor still sees no game window and first takes the whole
// window size.
bool CGameWnd::Create() {
    setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The buttons' tips show whether or not the window is the active one.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowIcon(QApplication::windowIcon());
    setMouseTracking(true);
    setMinimumSize(kGameWndMinWidth, kGameWndMinHeight);
    InitSkin();
    CreateGameView();
    for (const char16_t* name : {u"home", u"bbs", u"kf", u"refresh", u"lock", u"pay", u"more", u"vip", u"host"})
        if (CSkinButton* button = FindButton(name)) button->SetHandCursor(true);
    // The window starts in its normal state, so only "max" is shown.
    if (CSkinButton* restore = FindButton(u"restore")) restore->hide();
    theGameWnd = this;
    return true;
}

// desc_ starts from a fresh value and gets its section name before the read; currentWidth_ and
// currentHeight_ start at the design size and follow resizes afterwards.
void CGameWnd::InitSkin() {
    SkinDocument& document = TheSkinDocument();
    desc_ = SkinWndDesc{};
    desc_.section = kSection;
    document.ReadWindowSection(desc_);
    currentWidth_ = desc_.width;
    currentHeight_ = desc_.height;
    setWindowTitle(ToQString(desc_.title));
    CentreInWorkArea();

    document.ReadImages(kSection, images_);
    document.ReadRects(kSection, rects_);
    std::vector<SkinButtonDesc> buttons;
    document.ReadButtons(kSection, buttons);
    // Each button takes the next id from the shared counter, which OnCommand later matches to find
    // it again.
    for (const SkinButtonDesc& desc : buttons) {
        auto button = std::make_unique<CSkinButton>();
        button->Create(this, NextGameButtonId());
        connect(button.get(), &CSkinButton::Command, this, &CGameWnd::OnCommand);
        button->Init(kSection, desc);
        buttons_.push_back(std::move(button));
    }
    document.ReadTexts(kSection, texts_);

    // The links' hit rectangles stay empty until the first paint places them, so no hover or click
    // matches before then.
    if (theGameEntry.HasTitleLinks()) {
        std::vector<TitleLink> links;
        theGameEntry.GetTitleLinks(links);
        for (TitleLink& link : links) links_.push_back(Link{std::move(link), QRect(), false});
    }
}

// Uses the design size, not the current one. Example: work area 0,0 1920x1040 and design 1000x700
// give the position (460,170). Without a primary screen the work area is empty and the window goes
// to (-500,-350).
void CGameWnd::CentreInWorkArea() {
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect work = primary ? primary->availableGeometry() : QRect();
    const QPoint position(work.x() + (work.width() - desc_.width) / 2, work.y() + (work.height() - desc_.height) / 2);
    setGeometry(QRect(position, QSize(desc_.width, desc_.height)));
}

// Prefers the window's own screen, then the primary screen; an empty rectangle when there is none,
// which ApplyMaximised then ignores.
QRect CGameWnd::WorkArea() const {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void CGameWnd::Show(bool visible) {
    if (!visible) {
        hide();
        return;
    }
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CGameWnd::ApplyMaximised() {
    CSkinButton* max = FindButton(u"max");
    CSkinButton* restore = FindButton(u"restore");
    if (maximised_) {
        if (max) max->hide();
        if (restore) restore->show();
        // The normal geometry is saved only when not yet maximised, so a repeated call does not
        // overwrite it with the maximised one.
        if (!(windowState() & Qt::WindowMaximized)) normalGeometry_ = geometry();
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        if (!x11link::WindowManagerRunning()) {
            // Nobody else gives the window its maximised size or keeps its state marks.
            x11link::SetNetWmMaximised(static_cast<std::uint32_t>(winId()), true);
            const QRect work = WorkArea();
            if (work.isValid()) setGeometry(work);
        }
        normalState_ = false;
    } else {
        if (max) max->show();
        if (restore) restore->hide();
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
        // Without a window manager the state mark is cleared and the saved normal geometry put
        // back; an invalid one leaves the geometry as it is.
        if (!x11link::WindowManagerRunning()) {
            x11link::SetNetWmMaximised(static_cast<std::uint32_t>(winId()), false);
            if (normalGeometry_.isValid()) setGeometry(normalGeometry_);
        }
        normalState_ = true;
    }
    update();
}

void CGameWnd::OnStateChanged() {
    // The state part of a size change: maximised or restored by whoever did it (our own
    // buttons, the window manager, the taskbar). A minimised window changes none of this.
    if (windowState() & Qt::WindowMinimized) {
        minimised_ = true;
        return;
    }
    maximised_ = (windowState() & Qt::WindowMaximized) != 0;
    CSkinButton* max = FindButton(u"max");
    CSkinButton* restore = FindButton(u"restore");
    if (max) max->setVisible(!maximised_);
    if (restore) restore->setVisible(maximised_);
    normalState_ = !maximised_;
    // Back in the normal state the zone and cursor are refreshed at once, without waiting for the
    // pointer to move.
    if (normalState_) UpdateHitZone(mapFromGlobal(QCursor::pos()));
    update();
}

// The view is the window's Qt child, held here by a raw pointer, and is registered as the
// process's game view straight away.
void CGameWnd::CreateGameView() {
    view_ = new CGameView(this);
    RegisterGameView(view_);
    view_->show();
    PlaceGameView();
}

// With strech set, the right and bottom edges grow by how much the window exceeds its design size.
// Example: design width 1000, window width 1200, an ie right of 990 becomes 1190. Negative sizes
// are clamped to 0; with no view or no "ie" record the view stays where it is.
void CGameWnd::PlaceGameView() {
    if (!view_) return;
    const std::optional<SkinRectDesc> ie = FindRect(u"ie");
    if (!ie) return;
    int left = ie->rect.left, top = ie->rect.top, right = ie->rect.right, bottom = ie->rect.bottom;
    if (ie->strech != 0) {
        right += width() - desc_.width;
        bottom += height() - desc_.height;
    }
    view_->setGeometry(QRect(left, top, std::max(right - left, 0), std::max(bottom - top, 0)));
}

// Case-insensitive; the first button with the name wins.
CSkinButton* CGameWnd::FindButton(const std::u16string& name) const {
    for (const auto& button : buttons_)
        if (EqualsNoCase(button->Desc().name, name)) return button.get();
    return nullptr;
}

// Case-insensitive; returns a copy of the first matching record.
std::optional<SkinRectDesc> CGameWnd::FindRect(const std::u16string& name) const {
    for (const SkinRectDesc& rect : rects_)
        if (EqualsNoCase(rect.name, name)) return rect;
    return std::nullopt;
}

void CGameWnd::OnCommand(int id) {
    // Ids outside 10000 to 19999 are not game buttons and are ignored.
    if (id < 10000 || id > 19999) return;
    for (const auto& button : buttons_) {
        if (button->Id() == id) {
            // OnButton takes the description by value, so it holds no reference into buttons_.
            OnButton(button->Desc());
            return;
        }
    }
}

void CGameWnd::OnButton(SkinButtonDesc button) {
    // Every click is reported to the channel entry by name first, whatever the button does next.
    theGameEntry.NotifyButtonClick(button.name);
    FrameOperations* frame = TheFrame();
    // Close asks a reported, still existing game window to close and leaves the launcher running;
    // without such a window it quits. With no view at all it quits only while the launcher task is
    // idle.
    if (EqualsNoCase(button.name, u"close")) {
        if (view_) {
            const std::uint32_t game = view_->ReportedGameWindow();
            if (game != 0 && x11link::WindowExists(game)) {
                // The game decides how to end; the launcher stays until it says so.
                LogMessage("GameWnd: asking game window %lu to close", static_cast<unsigned long>(game));
                x11link::SendDeleteWindow(game);
            } else if (frame) {
                frame->QuitLauncher();
            }
        } else if (ReadTaskPhase() == PhaseIdle && frame) {
            frame->QuitLauncher();
        }
    } else if (EqualsNoCase(button.name, u"min")) {
        setWindowState(windowState() | Qt::WindowMinimized);
    } else if (EqualsNoCase(button.name, u"max")) {
        maximised_ = true;
        ApplyMaximised();
    } else if (EqualsNoCase(button.name, u"restore")) {
        maximised_ = false;
        ApplyMaximised();
    } else if (EqualsNoCase(button.name, u"pack")) {
        // pack only hides the window; Show(true) brings it back.
        Show(false);
    }
}

void CGameWnd::DrawWindowText(QPainter& painter, const QString& text, std::uint32_t color, const QRectF& layout) {
    DrawSkinTextFormat(painter, layout, text, textFont_, SkinColorToQColor(color));
}

// Paints in layers: background colour, visible frame images, visible buttons, logo and title, text
// records, then the links on top.
void CGameWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), SkinColorToQColor(desc_.bgcolor));
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int W = width(), H = height();
    const QRect client = rect();

    for (const SkinImageDesc& record : images_) {
        if (!record.visible) continue;
        const auto* image = dynamic_cast<const CSkinImage*>(record.image.get());
        if (!image || image->IsNull()) continue;
        // A record without a positive width and height draws the image at the image's own size.
        const bool ownSize = !(record.width >= 1 && record.height >= 1);
        const int w = ownSize ? image->Width() : record.width;
        const int h = ownSize ? image->Height() : record.height;
        QPoint pt(record.left, record.top);
        AlignPoint(pt, record.align, client, QRect(0, 0, w, h));
        int right = pt.x() + w, bottom = pt.y() + h;
        if (record.strech == 1) right = W;           // runs along the top or bottom edge
        else if (record.strech == 2) bottom = H - h;  // runs down a side, above the bottom band
        image->DrawTo(painter, QRect(pt.x(), pt.y(), right - pt.x(), bottom - pt.y()));
    }

    // The window draws its buttons itself; a hidden one, such as restore in the normal state, is
    // skipped.
    for (const auto& button : buttons_)
        if (button->isVisibleTo(this)) button->DrawButton(painter);

    // The logo sits 3 pixels from the left, centred in the title band, and the title starts 6
    // pixels past it. Example: title height 30 and a 16x16 logo put it at y 7 and the text at x
    // 22.
    if (desc_.logo != 0) {
        const QImage logo(ToQString(TheSkinDocument().GetLogoPath()));
        if (!logo.isNull())
            painter.drawImage(QPointF(3, (desc_.titleHeight - logo.height()) * 0.5), logo);
        const int textStart = (logo.isNull() ? 0 : logo.width()) + 6;
        if (!desc_.font.empty() && !desc_.title.empty())
            DrawWindowText(painter, ToQString(desc_.title), desc_.color,
                           QRectF(textStart, 0, W - textStart, desc_.titleHeight));
    }

    for (const SkinTextDesc& text : texts_) {
        // Text records with no title or no font are skipped.
        if (text.title.empty() || text.font.empty()) continue;
        const QRect rect(QPoint(text.rect.left, text.rect.top), QSize(text.rect.Width(), text.rect.Height()));
        QPoint pt(text.rect.left, text.rect.top);
        AlignPoint(pt, text.align, client, rect);
        DrawWindowText(painter, ToQString(text.title), text.color, QRectF(pt, QSizeF(rect.size())));
    }
    DrawLinks(painter);
}

void CGameWnd::DrawLinks(QPainter& painter) {
    if (links_.empty()) return;
    const int W = width(), H = height();
    // Widths are measured with the font that draws the links, so placement matches what is
    // painted.
    const QFontMetricsF metrics(textFont_);
    std::vector<double> widths;
    for (const Link& link : links_) {
        widths.push_back(metrics.boundingRect(QRectF(0, 0, 200, 200), Qt::AlignLeft | Qt::AlignVCenter,
                                              ToQString(link.link.text)).width());
    }
    const std::vector<TitleLinkPlace> places = PlaceTitleLinks(widths, W, H);
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    for (std::size_t i = 0; i < links_.size(); ++i) {
        Link& link = links_[i];
        // Hit rectangles are refreshed only here, so hover and clicks use the positions of the
        // last paint.
        link.hit = places[i].hit;
        // Inside means within the hit rectangle but not on its top row or left column, the same
        // test UpdateLinkHover and mousePressEvent use.
        const bool inside = link.hit.adjusted(1, 1, 0, 0).contains(cursor) && link.hit.contains(cursor);
        // Disabled links always draw in their normal colour.
        const std::uint32_t colour = link.link.enabled != 0 && inside ? link.link.hoverColour : link.link.colour;
        DrawWindowText(painter, ToQString(link.link.text), colour, places[i].layout);
    }
}

// Each link takes its text width plus a 10-pixel gap, and the row is centred with integer halves.
// Example: widths 50 and 70 in an 800-pixel window give total 140 and a start at 330; the first
// hit spans x 330 to 379, the second 390 to 459, both over the bottom 16 rows. Layout rectangles
// reach to the right edge.
std::vector<TitleLinkPlace> PlaceTitleLinks(const std::vector<double>& textWidths, int W, int H) {
    double total = 0;
    for (double w : textWidths) total += w + 10;
    double x = W / 2 - static_cast<int>(total) / 2;
    std::vector<TitleLinkPlace> places;
    for (double w : textWidths) {
        TitleLinkPlace place;
        place.hit = QRect(QPoint(static_cast<int>(x), H - 16), QPoint(static_cast<int>(x + w) - 1, H - 1));
        place.layout = QRectF(x, H - 16, W - x, 16);
        places.push_back(place);
        x += w + 10;
    }
    return places;
}

// A zero width or height counts as minimised and changes nothing else; otherwise the size is
// recorded, buttons re-placed against the new client rectangle and the game view re-placed, so a
// stretched "ie" follows.
void CGameWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    if (w > 0 && h > 0) {
        currentWidth_ = w;
        currentHeight_ = h;
        for (const auto& button : buttons_) button->Place(rect());
        minimised_ = false;
        update();
        PlaceGameView();
    } else {
        minimised_ = true;
    }
}

void CGameWnd::changeEvent(QEvent* event) {
    // The state is handled before the event is passed on.
    if (event->type() == QEvent::WindowStateChange) OnStateChanged();
    QWidget::changeEvent(event);
}

void CGameWnd::closeEvent(QCloseEvent* event) {
    // The system's close (Alt+F4, the taskbar) leaves the game window open.
    event->ignore();
}

// Only the normal state has sizing zones; a maximised window gets ZoneNone and the arrow cursor,
// so its edges do not size it.
void CGameWnd::UpdateHitZone(QPoint point) {
    hitZone_ = normalState_ ? GameHitZoneAt(point, rect(), desc_.border) : ZoneNone;
    setCursor(GameZoneCursor(hitZone_));
}

// Repaints a link only when its hover flips, and only its hit rectangle; disabled links never
// change.
void CGameWnd::UpdateLinkHover(QPoint point) {
    for (Link& link : links_) {
        if (link.link.enabled == 0) continue;
        const bool inside = link.hit.contains(point) && link.hit.adjusted(1, 1, 0, 0).contains(point);
        if (inside != link.hovered) {
            link.hovered = inside;
            update(link.hit);
        }
    }
}

void CGameWnd::mouseMoveEvent(QMouseEvent* event) {
    // While a press is tracked and the left button held, moves go to TrackPointer and neither zone
    // nor hover changes, so the sizing cursor stays.
    if (track_ != Track::None && (event->buttons() & Qt::LeftButton)) {
        TrackPointer(event->globalPosition().toPoint());
        return;
    }
    UpdateHitZone(event->position().toPoint());
    UpdateLinkHover(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

// Keeps the press position and geometry, from which TrackPointer measures every later move.
void CGameWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPoint point = event->position().toPoint();
    UpdateHitZone(point);
    pressGlobal_ = event->globalPosition().toPoint();
    pressGeometry_ = geometry();
    trackZone_ = hitZone_;
    if (hitZone_ != ZoneNone) {
        // The window manager sizes the window where it can; else we do.
        QWindow* window = windowHandle();
        track_ = window && window->startSystemResize(GameZoneEdges(hitZone_)) ? Track::None : Track::Size;
    } else {
        // A drag starts once the pointer moves, so that a double click still arrives.
        track_ = Track::MaybeMove;
    }
    // Links act on press, not release, and the press still arms a possible drag.
    for (const Link& link : links_)
        if (link.link.enabled != 0 && link.hit.contains(point) && link.hit.adjusted(1, 1, 0, 0).contains(point))
            theGameEntry.NotifyButtonClick(link.link.command);
}

void CGameWnd::TrackPointer(QPoint global) {
    const QPoint delta = global - pressGlobal_;
    if (track_ == Track::MaybeMove) {
        // Below the drag distance (Manhattan length) nothing happens, so a click or double click
        // does not move the window.
        if (delta.manhattanLength() < QApplication::startDragDistance()) return;
        QWindow* window = windowHandle();
        // The window manager is asked to move the window first; only if it refuses does the window
        // follow the pointer itself.
        if (window && window->startSystemMove()) {
            track_ = Track::None;
            return;
        }
        track_ = Track::Move;
    }
    if (track_ == Track::Move) {
        move(pressGeometry_.topLeft() + delta);
        return;
    }
    // Sizing: the edges of the zone follow the pointer, the opposite ones stay put, and
    // the window never gets smaller than its minimum.
    QRect g = pressGeometry_;
    const Qt::Edges edges = GameZoneEdges(trackZone_);
    const int minW = minimumWidth(), minH = minimumHeight();
    // Each moved edge is clamped so the size stays at least the minimum. Example: pressed at left
    // 100 and right 899 with minimum width 800, dragging the left edge 50 to the right gives
    // min(150, 100), so the left stays at 100.
    if (edges & Qt::LeftEdge) g.setLeft(std::min(pressGeometry_.left() + delta.x(), pressGeometry_.right() + 1 - minW));
    if (edges & Qt::RightEdge) g.setRight(std::max(pressGeometry_.right() + delta.x(), pressGeometry_.left() + minW - 1));
    if (edges & Qt::TopEdge) g.setTop(std::min(pressGeometry_.top() + delta.y(), pressGeometry_.bottom() + 1 - minH));
    if (edges & Qt::BottomEdge)
        g.setBottom(std::max(pressGeometry_.bottom() + delta.y(), pressGeometry_.top() + minH - 1));
    setGeometry(g);
}

void CGameWnd::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing the left button ends any tracking.
    if (event->button() == Qt::LeftButton) track_ = Track::None;
    QWidget::mouseReleaseEvent(event);
}

void CGameWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    // Cancels the drag the first press armed; only a left double click inside the title band
    // toggles maximised.
    track_ = Track::None;
    if (event->button() == Qt::LeftButton && event->position().y() <= desc_.titleHeight) {
        maximised_ = !maximised_;
        ApplyMaximised();
    }
    event->accept();
}

void CGameWnd::leaveEvent(QEvent* event) {
    // During a drag or sizing the cursor is kept, since the pointer can leave the window while
    // tracking.
    if (track_ == Track::None) setCursor(Qt::ArrowCursor);
    QWidget::leaveEvent(event);
}
