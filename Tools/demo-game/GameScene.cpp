/*
 * Draws an animated space scene on a 33 ms timer and keeps in step with the launcher's game view
 * window over X11. Once shown it reports its own window id, follows the view's size, and sends a
 * quit message before ending. The constructor fills the star field from a small linear
 * congruential generator and starts the frame timer and the optional auto-quit timer. Tick moves
 * the stars and checks the view every sixth frame; paintEvent draws everything from stars_,
 * clock_, frame_ and hoverQuit_. quitting_ makes Quit act only once, whether the button, Escape, a
 * close request or the timer triggers it.
 */
#include "GameScene.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

#include "Game/GameProtocol.h"
#include "Game/X11Link.h"
#include "GameLog.h"

namespace {
constexpr int kStars = 420;
// 33 ms is about 30 frames a second.
constexpr int kFrameMs = 33;
}

GameScene::GameScene(std::uint32_t viewWindow, QStringList arguments, GameLog& log, int autoQuitSeconds)
    : view_(viewWindow), arguments_(std::move(arguments)), log_(log), autoQuitSeconds_(autoQuitSeconds) {
    messageAtom_ = x11link::Atom(kGameMessageAtomName);
    // One generator step wraps modulo 2^32 through the unsigned type, and its top 24 bits divided
    // by 2^24 give a value in [0, 1). So x and y start in [-1, 1) and z in [0, 1).
    auto random = [this] {
        seed_ = seed_ * 1664525u + 1013904223u;
        return static_cast<float>(seed_ >> 8) / static_cast<float>(1u << 24);
    };
    for (int i = 0; i < kStars; ++i) stars_.push_back({random() * 2 - 1, random() * 2 - 1, random()});
    connect(&timer_, &QTimer::timeout, this, &GameScene::Tick);
    timer_.start(kFrameMs);
    clock_.start();
    // The timer is set only for a positive number of seconds; zero or a negative value turns
    // auto-quit off.
    if (autoQuitSeconds_ > 0)
        QTimer::singleShot(autoQuitSeconds_ * 1000, this, [this] { Quit("the demo's time is up"); });
}

void GameScene::ReportWindow() {
    // With no launcher view there is nobody to tell, so nothing is sent.
    if (view_ == 0) return;
    const auto window = static_cast<long>(winId());
    const bool sent = x11link::SendClientMessage(view_, messageAtom_, kGameMessageWindow, window);
    log_.Write(std::string(sent ? "sent" : "could not send") + " 1214 with window " + std::to_string(window));
}

void GameScene::Quit(const char* why) {
    if (quitting_) return;
    quitting_ = true;
    log_.Write(std::string("quitting: ") + why);
    // The quit message is sent only while the view still exists; the event loop then ends with
    // status 0 either way.
    if (view_ != 0 && x11link::WindowExists(view_)) {
        const bool sent = x11link::SendClientMessage(view_, messageAtom_, kGameMessageQuit, 0);
        log_.Write(sent ? "sent 1215" : "could not send 1215");
    }
    QCoreApplication::exit(0);
}

void GameScene::FollowView() {
    if (view_ == 0) return;
    int w = 0, h = 0;
    if (!x11link::WindowSize(view_, w, h)) {
        // The launcher's view went away and took this window with it.
        log_.Write("the launcher's game view is gone");
        // Setting quitting_ here means later Quit calls and close events go through without
        // logging or sending to a view that is gone.
        quitting_ = true;
        QCoreApplication::exit(0);
        return;
    }
    // Resizes only to a positive size that differs from the current one, so an unchanged view
    // costs nothing.
    if (w > 0 && h > 0 && (w != width() || h != height())) setGeometry(0, 0, w, h);
}

void GameScene::Tick() {
    ++frame_;
    // With 33 ms frames, the view is checked about every 0.2 s.
    if (frame_ % 6 == 0) FollowView();
    for (Star& star : stars_) {
        // A star at z = 1 passes the 0.02 threshold after 164 frames, about 5.4 s, and then
        // returns to the far plane at a new random x and y.
        star.z -= 0.006f;
        if (star.z <= 0.02f) {
            seed_ = seed_ * 1664525u + 1013904223u;
            star.x = static_cast<float>(seed_ >> 8) / static_cast<float>(1u << 24) * 2 - 1;
            seed_ = seed_ * 1664525u + 1013904223u;
            star.y = static_cast<float>(seed_ >> 8) / static_cast<float>(1u << 24) * 2 - 1;
            star.z = 1.0f;
        }
    }
    update();
}

// The 160×44 button sits 30 px from the right edge and 26 px from the bottom, since width - 190 +
// 160 = width - 30.
QRect GameScene::QuitButton() const { return QRect(width() - 190, height() - 70, 160, 44); }

void GameScene::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = width(), H = height();
    const double t = clock_.elapsed() / 1000.0;

    QLinearGradient sky(0, 0, 0, H);
    sky.setColorAt(0, QColor(4, 6, 24));
    sky.setColorAt(1, QColor(18, 8, 40));
    const QRect area(0, 0, width(), height());
    p.fillRect(area, sky);

    // A slowly turning nebula.
    QRadialGradient nebula(QPointF(W * (0.3 + 0.05 * std::sin(t * 0.2)), H * 0.35), W * 0.45);
    nebula.setColorAt(0, QColor(120, 40, 160, 90));
    nebula.setColorAt(0.6, QColor(30, 60, 140, 40));
    nebula.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(area, nebula);

    // Stars flying past.
    const double cx = W / 2, cy = H / 2;
    for (const Star& star : stars_) {
        // Perspective: dividing by z pushes near stars outward. Example: on a 1000 px wide window,
        // x = 0.1 and z = 0.5 give sx = 500 + 0.2*500*0.6 = 560. Stars that land off the window
        // are skipped.
        const double sx = cx + star.x / star.z * cx * 0.6, sy = cy + star.y / star.z * cy * 0.6;
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
        // Brightness and size grow as z shrinks, and the size never drops below 1 px.
        const int shade = static_cast<int>(255 * (1.0 - star.z));
        const double size = std::max(1.0, 3.2 * (1.0 - star.z));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(shade, shade, std::min(255, shade + 40)));
        p.drawEllipse(QPointF(sx, sy), size, size);
    }

    // A planet with a ring.
    const QPointF planet(W * 0.75, H * 0.62);
    const double radius = std::min(W, H) * 0.16;
    QRadialGradient surface(planet - QPointF(radius * 0.4, radius * 0.4), radius * 1.4);
    surface.setColorAt(0, QColor(250, 190, 110));
    surface.setColorAt(0.7, QColor(170, 80, 50));
    surface.setColorAt(1, QColor(40, 10, 20));
    p.setBrush(surface);
    p.drawEllipse(planet, radius, radius);
    p.save();
    p.translate(planet);
    p.rotate(-18 + 4 * std::sin(t * 0.5));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(230, 210, 170, 170), radius * 0.07));
    p.drawEllipse(QPointF(0, 0), radius * 1.7, radius * 0.38);
    p.restore();

    // A ship crossing the screen.
    const double shipX = std::fmod(t * 90.0, W + 200) - 100, shipY = H * 0.3 + 25 * std::sin(t * 1.3);
    QPainterPath ship;
    ship.moveTo(shipX + 40, shipY);
    ship.lineTo(shipX - 20, shipY - 14);
    ship.lineTo(shipX - 10, shipY);
    ship.lineTo(shipX - 20, shipY + 14);
    ship.closeSubpath();
    p.setPen(QPen(QColor(160, 220, 255), 1.5));
    p.setBrush(QColor(60, 110, 170));
    p.drawPath(ship);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 160, 60, 200));
    p.drawEllipse(QPointF(shipX - 16, shipY), 6 + 2 * std::sin(t * 20), 4);

    // What the game was started with.
    QFont title = p.font();
    title.setPixelSize(30);
    title.setBold(true);
    QFont body = p.font();
    body.setPixelSize(16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    // The backing box grows 22 px for each argument, matching the 22 px line steps of the text
    // drawn on it.
    const int lines = static_cast<int>(arguments_.size()) + 3;
    p.drawRoundedRect(QRectF(24, 24, std::min(W - 48, 620.0), 74 + lines * 22), 10, 10);
    p.setFont(title);
    p.setPen(QColor(255, 220, 120));
    p.drawText(QPointF(44, 66), QStringLiteral(u"星海纪元 · 演示游戏"));
    p.setFont(body);
    p.setPen(QColor(210, 225, 255));
    double y = 100;
    p.drawText(QPointF(44, y), QStringLiteral(u"游戏视图窗口: %1").arg(view_));
    y += 22;
    p.drawText(QPointF(44, y), QStringLiteral(u"启动参数:"));
    for (const QString& argument : arguments_) {
        y += 22;
        p.drawText(QPointF(64, y), argument);
    }
    y += 22;
    QString footer = QStringLiteral(u"帧 %1 · %2 × %3").arg(frame_).arg(width()).arg(height());
    if (autoQuitSeconds_ > 0)
        footer += QStringLiteral(u" · %1 秒后自动退出").arg(std::max(0.0, autoQuitSeconds_ - t), 0, 'f', 1);
    p.drawText(QPointF(44, y), footer);

    // The quit button.
    const QRect button = QuitButton();
    p.setPen(QPen(QColor(255, 200, 120), 2));
    p.setBrush(hoverQuit_ ? QColor(200, 90, 40) : QColor(140, 50, 30));
    p.drawRoundedRect(button, 8, 8);
    p.setPen(Qt::white);
    QFont label = body;
    label.setPixelSize(18);
    label.setBold(true);
    p.setFont(label);
    p.drawText(button, Qt::AlignCenter, QStringLiteral(u"退出游戏"));
}

void GameScene::mousePressEvent(QMouseEvent* event) {
    // Any press asks for activation, so the embedded window can then receive Escape.
    requestActivate();
    if (event->button() == Qt::LeftButton && QuitButton().contains(event->position().toPoint()))
        Quit("the player pressed 退出游戏");
}

void GameScene::mouseMoveEvent(QMouseEvent* event) {
    // Repaints only when the pointer crosses the button's edge.
    const bool hover = QuitButton().contains(event->position().toPoint());
    if (hover != hoverQuit_) {
        hoverQuit_ = hover;
        update();
    }
}

void GameScene::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) Quit("the player pressed Escape");
}

bool GameScene::event(QEvent* event) {
    // The close is ignored so the window stays until Quit ends the event loop. Once quitting_ is
    // set, the event passes to the base class as usual.
    if (event->type() == QEvent::Close && !quitting_) {
        // The launcher's close button (WM_DELETE_WINDOW): the game ends, and with it the
        // launcher.
        event->ignore();
        log_.Write("close request received");
        Quit("asked to close");
        return true;
    }
    return QRasterWindow::event(event);
}
