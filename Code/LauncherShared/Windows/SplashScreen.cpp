#include "Windows/SplashScreen.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QTimerEvent>

#include "App/Log/Log.h"
#include "Channel/GameEntry.h"
#include "LauncherModule/Task/LauncherTask.h"
#include "Skin/Draw/SkinPaint.h"
#include "Windows/Model/LoadingScreenModel.h"

namespace {
CSplashScreen* theSplashScreen = nullptr;

// Where the pieces lie on the 588 x 158 picture.
constexpr QPoint kBarOrigin(64, 71);
constexpr int kTextTop = 126;
constexpr int kTextWidth = 500;
constexpr int kTextHeight = 20;
// The transfer-rate line: right-aligned above the bar's right end, where the picture
// leaves room (the line under the phase text is the screen's frame).
constexpr QRect kRateRect(300, 52, 226, 16);
}  // namespace

CSplashScreen* TheSplashScreen() { return theSplashScreen; }

CSplashScreen::CSplashScreen() {
    background_.LoadFromPackId(kLoadingBackgroundPackId);
    bar_.LoadFromPackId(kLoadingBarPackId);
    font_ = CreateSkinFont(QStringLiteral("宋体"), 12, 0);
    smallFont_ = CreateSkinFont(QStringLiteral("宋体"), 11, 0);
    theSplashScreen = this;
}

CSplashScreen::~CSplashScreen() {
    if (timerId_) killTimer(timerId_);
    if (theSplashScreen == this) theSplashScreen = nullptr;
}

bool CSplashScreen::Create(QWidget* parent) {
    setParent(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Loading"));
    resize(0, 0);
    timerId_ = startTimer(200);
    clock_.start();
    return true;
}

QImage CSplashScreen::ComposeFrame(int phase, std::uint64_t toFetch, std::uint64_t fetched,
                                   const QString& rateLine) const {
    QImage picture(kLoadingScreenWidth, kLoadingScreenHeight, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QRect client = picture.rect();
    background_.DrawTo(painter, client);

    LoadingFrame frame = ComputeLoadingFrame(phase, toFetch, fetched, bar_.Width());
    if (!bar_.IsNull()) {
        const int w = frame.barPixels;
        painter.drawImage(QRect(kBarOrigin, QSize(w, bar_.Height())), bar_.Image(), QRect(0, 0, w, bar_.Height()));
    }
    if (!frame.text.empty()) {
        const QString text = ToQString(frame.text);
        QRect measured = QFontMetrics(font_).boundingRect(QRect(0, 0, 200, 200), 0, text);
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

QString CSplashScreen::RateLine(int phase, std::uint64_t toFetch, std::uint64_t fetched) {
    if (phase != PhaseDownloading) {
        rate_.Reset();
        return {};
    }
    rate_.AddSample(clock_.elapsed() / 1000.0, fetched);
    return ToQString(FormatTransferStatus(rate_.BytesPerSecond(), rate_.SecondsRemaining(toFetch)));
}

void CSplashScreen::paintEvent(QPaintEvent*) {
    const int phase = ReadTaskPhase();
    const TaskProgressValues progress = ReadTaskProgress();
    QImage picture = ComposeFrame(phase, progress.total, progress.done, RateLine(phase, progress.total, progress.done));
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(QPoint(0, 0), size()), picture);
    painter.end();

    LogMessage("DownloadPhase: %d", phase);
    if (phase == PhaseDone) {
        // Right after this repaint: the start may hide this window and open others, which
        // must not happen inside a paint event.
        QMetaObject::invokeMethod(this, [] { theGameEntry.StartGameIfReady(); }, Qt::QueuedConnection);
    }
}

void CSplashScreen::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timerId_) {
        if (isVisible()) update();
        return;
    }
    QWidget::timerEvent(event);
}

void CSplashScreen::closeEvent(QCloseEvent* event) { event->ignore(); }

void CSplashScreen::keyPressEvent(QKeyEvent* event) {
    // Alt+F4 and Escape do nothing here.
    event->accept();
}
