/*
 * Draws the loading window from a state machine fed by the launcher task on every repaint. The
 * timer calls update; paintEvent reads LoadingInputs through task_, lets machine_ turn them into
 * view_, composes an off-screen picture and copies it to the window. While downloading, RateLine
 * feeds rate_ with readings of clock_. When view_ carries a failure, the picture shows the cause,
 * the advice and buttons. Mouse events track the hovered and pressed button, and a completed click
 * goes to Perform, which asks machine_ for a command and runs it. Reaching the done phase queues
 * the game start outside the paint event.
 */
#include "Windows/SplashScreen.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include "Common/Log.h"
#include "Channel/GameEntry.h"
#include "LauncherModule/Task/LauncherTask.h"
#include "LauncherModule/Task/TaskRun.h"
#include "Skin/Draw/SkinPaint.h"
#include "Windows/Model/LoadingScreenModel.h"
#include "Windows/WindowRegistry.h"

namespace {
// Set by the constructor and cleared by the destructor, so TheSplashScreen sees only a live
// screen.
CSplashScreen* theSplashScreen = nullptr;

// Where the pieces lie on the 588 x 158 picture.
constexpr QPoint kBarOrigin(64, 71);
constexpr int kTextTop = 126;
constexpr int kTextWidth = 500;
constexpr int kTextHeight = 20;
// The transfer-rate line: right-aligned above the bar's right end, where the picture
// leaves room (the line under the phase text is the screen's frame).
constexpr QRect kRateRect(300, 52, 226, 16);
// The failure state: the cause and the advice in the empty bar's groove, the buttons on the
// phase text's line.
constexpr QRect kCauseRect(64, 72, 462, 18);
constexpr QRect kAdviceRect(64, 91, 462, 16);
constexpr int kButtonWidth = 72;
constexpr int kButtonHeight = 20;
constexpr int kButtonGap = 12;
const QColor kCauseColour(0xFF, 0xC8, 0x57);
const QColor kAdviceColour(0xB8, 0xDC, 0xFF);

// The default link: read gathers one snapshot of the task's phase, counters and end, and runAgain
// maps deepCheck to a repair or a plain retry.
LoadingTaskLink ProcessTaskLink() {
    return LoadingTaskLink{
        [] {
            const TaskProgressValues progress = ReadTaskProgress();
            const TaskEndValues end = ReadTaskEnd();
            // Positional aggregate initialisation; the order must follow LoadingInputs' fields, so
            // progress.arrived lands in `shown`.
            return LoadingInputs{ReadTaskPhase(), progress.total,        progress.arrived,
                                 end.end,         end.httpStatus,        progress.setBytes,
                                 progress.reusedBytes, progress.rebuiltBytes};
        },
        [](bool deepCheck) { return deepCheck ? RepairLauncherTask() : RetryLauncherTask(); }};
}
}  // namespace

CSplashScreen* TheSplashScreen() { return theSplashScreen; }

CSplashScreen::CSplashScreen() {
    background_.LoadFromPackId(kLoadingBackgroundPackId);
    bar_.LoadFromPackId(kLoadingBarPackId);
    font_ = CreateSkinFont(QStringLiteral("宋体"), 12, 0);
    smallFont_ = CreateSkinFont(QStringLiteral("宋体"), 11, 0);
    task_ = ProcessTaskLink();
    // The destructor clears this pointer only if it still points here, so a later screen's
    // registration survives an earlier one's destruction.
    theSplashScreen = this;
}

CSplashScreen::~CSplashScreen() {
    if (timerId_) killTimer(timerId_);
    if (theSplashScreen == this) theSplashScreen = nullptr;
}

bool CSplashScreen::Create(QWidget* parent) {
    // These flags and attributes give a frameless, always-on-top window whose transparent pixels
    // show what lies behind.
    setParent(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Loading"));
    setMouseTracking(true);
    resize(0, 0);
    // A 200 ms interval gives five repaints a second; clock_ starts here to supply rate_'s sample
    // times.
    timerId_ = startTimer(200);
    clock_.start();
    return true;
}

QImage CSplashScreen::ComposeFrame(int phase, std::uint64_t toFetch, std::uint64_t fetched,
                                   const QString& rateLine) const {
    LoadingView view;
    // A default LoadingView carries no failure, so ComposeView draws the progress picture.
    view.progress = ComputeLoadingFrame(phase, toFetch, fetched, bar_.Width());
    return ComposeView(view, rateLine);
}

QRect CSplashScreen::ActionRect(LoadingAction action) const {
    if (!view_.failure) return {};
    const std::vector<LoadingAction>& actions = view_.failure->actions;
    const int count = static_cast<int>(actions.size());
    // Centres the row of buttons on the 588-pixel width. For 3 buttons the row is 3·72 + 2·12 =
    // 240, so left = 174 and the buttons start at 174, 258 and 342.
    const int left = (kLoadingScreenWidth - (count * kButtonWidth + (count - 1) * kButtonGap)) / 2;
    for (int i = 0; i < count; ++i)
        if (actions[static_cast<std::size_t>(i)] == action)
            return QRect(left + i * (kButtonWidth + kButtonGap), kTextTop, kButtonWidth, kButtonHeight);
    return {};
}

std::optional<LoadingAction> CSplashScreen::ActionAt(const QPoint& point) const {
    if (!view_.failure) return std::nullopt;
    // Only buttons the machine currently offers can be hit; their rectangles come from view_'s
    // list.
    for (LoadingAction action : machine_.OfferedActions())
        if (ActionRect(action).contains(point)) return action;
    return std::nullopt;
}

QImage CSplashScreen::ComposeView(const LoadingView& view, const QString& rateLine,
                                  std::optional<LoadingAction> hovered) const {
    // The window is translucent, so the picture starts fully transparent and the background's own
    // alpha decides what shows.
    QImage picture(kLoadingScreenWidth, kLoadingScreenHeight, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QRect client = picture.rect();
    background_.DrawTo(painter, client);

    if (view.failure) {
        // The bar's groove stays empty and carries the cause and the advice; the buttons sit
        // on the phase text's line, drawn in the bar's blue.
        painter.setRenderHint(QPainter::Antialiasing);
        QFont causeFont = font_;
        causeFont.setPixelSize(13);
        causeFont.setBold(true);
        painter.setFont(causeFont);
        painter.setPen(kCauseColour);
        painter.drawText(kCauseRect, Qt::AlignCenter, ToQString(view.failure->cause));
        painter.setFont(smallFont_);
        painter.setPen(kAdviceColour);
        painter.drawText(kAdviceRect, Qt::AlignCenter, ToQString(view.failure->advice));
        const int count = static_cast<int>(view.failure->actions.size());
        // Same placement as ActionRect, so a button is drawn where it is hit-tested.
        const int left = (kLoadingScreenWidth - (count * kButtonWidth + (count - 1) * kButtonGap)) / 2;
        for (int i = 0; i < count; ++i) {
            const LoadingAction action = view.failure->actions[static_cast<std::size_t>(i)];
            // The half-pixel offset and the one-pixel shrink put the 1-pixel outline on pixel
            // centres inside the 72×20 cell.
            const QRectF box(left + i * (kButtonWidth + kButtonGap) + 0.5, kTextTop + 0.5, kButtonWidth - 1,
                             kButtonHeight - 1);
            const bool lit = hovered && *hovered == action;
            QLinearGradient fill(box.topLeft(), box.bottomLeft());
            fill.setColorAt(0, lit ? QColor(0x7A, 0xC4, 0xFF) : QColor(0x4C, 0x9C, 0xF5));
            fill.setColorAt(1, lit ? QColor(0x2F, 0x72, 0xE6) : QColor(0x1E, 0x4F, 0xB8));
            QPainterPath path;
            path.addRoundedRect(box, 4, 4);
            painter.fillPath(path, fill);
            painter.setPen(QPen(QColor(0x9F, 0xE0, 0xFF), 1));
            painter.drawPath(path);
            painter.setFont(font_);
            painter.setPen(Qt::white);
            painter.drawText(box, Qt::AlignCenter, ToQString(std::u16string(ActionCaption(action))));
        }
        // A failure picture has no bar, phase text or rate line.
        return picture;
    }

    const LoadingFrame& frame = view.progress;
    if (!bar_.IsNull()) {
        const int w = frame.barPixels;
        // Copies only the left barPixels columns of the bar image, so the bar grows from the left
        // instead of being stretched.
        painter.drawImage(QRect(kBarOrigin, QSize(w, bar_.Height())), bar_.Image(), QRect(0, 0, w, bar_.Height()));
    }
    if (!frame.text.empty()) {
        const QString text = ToQString(frame.text);
        QRect measured = QFontMetrics(font_).boundingRect(QRect(0, 0, 200, 200), 0, text);
        // Centres the phase text on the window by its measured width; the drawing rectangle then
        // starts at that x.
        int x = static_cast<int>((client.width() - measured.width()) * 0.5);
        DrawSkinTextFormat(painter, QRectF(x, kTextTop, kTextWidth, kTextHeight), text, font_, Qt::white);
    }
    if (!rateLine.isEmpty()) {
        painter.setFont(smallFont_);
        painter.setPen(QColor(0xB8, 0xDC, 0xFF));
        painter.drawText(kRateRect, Qt::AlignRight | Qt::AlignVCenter, rateLine);
    }
    return picture;
}

QString CSplashScreen::RateLine(const LoadingInputs& in) {
    if (in.phase != PhaseDownloading) {
        // Leaving the download phase empties the meter, so a later download does not average in
        // old samples.
        rate_.Reset();
        return {};
    }
    const double seconds = clock_.elapsed() / 1000.0;
    rate_.AddSample(seconds, in.shown);
    const std::u16string rate = FormatTransferStatus(rate_.BytesPerSecond(), rate_.SecondsRemaining(in.total));
    return ToQString(ChooseStatusLine(
        seconds, rate, FormatDeltaStatus(in.total, in.setBytes, in.reusedBytes, in.rebuiltBytes)));
}

void CSplashScreen::paintEvent(QPaintEvent*) {
    const LoadingInputs in = task_.read();
    const int phase = in.phase;
    // Read before view_ is replaced, so the log line below is written once, when a failure first
    // appears.
    const bool failureShown = view_.failure.has_value();
    view_ = machine_.Observe(phase, in.total, in.shown, in.end, in.httpStatus, bar_.Width());
    if (view_.failure && !failureShown)
        LogMessage("Loading screen: the run ended (%s) at phase %d; the player is offered what to do",
                   RunEndName(in.end), phase);
    // A hovered button that is no longer offered has an empty rectangle, and no button lies at its
    // centre, so the highlight is dropped.
    if (hovered_ && !ActionAt(ActionRect(*hovered_).center())) hovered_.reset();
    // While a failure shows, the meter is reset and no rate line is drawn.
    const QString rateLine = view_.failure ? (rate_.Reset(), QString()) : RateLine(in);
    QImage picture = ComposeView(view_, rateLine, hovered_);
    QPainter painter(this);
    // Source mode replaces the window's pixels, alpha included, instead of blending the new frame
    // over the last one.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(QPoint(0, 0), size()), picture);
    painter.end();

    // Written on every repaint, five times a second while visible.
    LogMessage("DownloadPhase: %d", phase);
    if (phase == PhaseDone) {
        // Right after this repaint: the start may hide this window and open others, which
        // must not happen inside a paint event.
        QMetaObject::invokeMethod(this, [] { theGameEntry.StartGameIfReady(); }, Qt::QueuedConnection);
    }
}

void CSplashScreen::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timerId_) {
        // A hidden screen is not repainted, so it neither reads the task nor queues the game
        // start.
        if (isVisible()) update();
        return;
    }
    // Other timers go on to the base class.
    QWidget::timerEvent(event);
}

// Closing is refused, so the window goes away only through the frame.
void CSplashScreen::closeEvent(QCloseEvent* event) { event->ignore(); }

void CSplashScreen::SetHovered(std::optional<LoadingAction> action) {
    // Skips repaints and cursor changes when the pointer stays over the same button or none.
    if (action == hovered_) return;
    hovered_ = action;
    setCursor(action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void CSplashScreen::mouseMoveEvent(QMouseEvent* event) { SetHovered(ActionAt(event->position().toPoint())); }

void CSplashScreen::leaveEvent(QEvent*) { SetHovered(std::nullopt); }

void CSplashScreen::mousePressEvent(QMouseEvent* event) {
    // Any other mouse button clears the press, so its release cannot act.
    pressed_ = event->button() == Qt::LeftButton ? ActionAt(event->position().toPoint()) : std::nullopt;
}

// A button acts when the left button is pressed and released over it.
void CSplashScreen::mouseReleaseEvent(QMouseEvent* event) {
    const std::optional<LoadingAction> pressed = pressed_;
    // The press is consumed before the checks, so every release ends it whether or not it acts.
    pressed_.reset();
    if (event->button() != Qt::LeftButton || !pressed || ActionAt(event->position().toPoint()) != pressed) return;
    Perform(*pressed);
}

void CSplashScreen::Perform(LoadingAction action) {
    const LoadingCommand command = machine_.Choose(action);
    switch (command) {
        case LoadingCommand::None:
            return;
        case LoadingCommand::RetryRun:
        case LoadingCommand::RepairRun: {
            const bool repair = command == LoadingCommand::RepairRun;
            LogMessage("Loading screen: %s", repair ? "repair" : "retry");
            // With no runAgain, or when it starts no run, the machine is told the restart was
            // refused.
            if (!task_.runAgain || !task_.runAgain(repair)) machine_.RestartRefused();
            break;
        }
        case LoadingCommand::Quit:
            LogMessage("Loading screen: quit");
            // Without a frame, quitting does nothing here.
            if (FrameOperations* frame = TheFrame()) frame->QuitLauncher();
            break;
    }
    // The offered buttons may change after the action, so the highlight and pointing-hand cursor
    // are cleared and a repaint is asked for.
    SetHovered(std::nullopt);
    update();
}

void CSplashScreen::keyPressEvent(QKeyEvent* event) {
    // Alt+F4 and Escape do nothing here.
    event->accept();
}
