// The loading screen with the shipped pictures on a real X display (Xvfb): what its
// composed frame shows, read back from the pixels, what the window itself paints, and a
// window that stays up whatever asks it to close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <functional>
#include <vector>

#include "App/ResPack/ResPack.h"
#include "Channel/GameEntry.h"
#include "Game/X11Link.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Task/LauncherTask.h"
#include "Skin/Draw/SkinImage.h"
#include "Skin/Draw/SkinPaint.h"
#include "Windows/SplashScreen.h"
#include "Windows/WindowRegistry.h"
#include "BuiltSkinPack.h"
#include "QtWait.h"

using testsupport::Settle;
using testsupport::WaitFor;

namespace {

// Where the bar and the phase text lie on the 588 x 158 picture.
constexpr int kBarLeft = 64;
constexpr int kBarTop = 71;
constexpr int kTextTop = 126;

QImage Premultiplied(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// Equal pictures, or how many pixels differ.
::testing::AssertionResult SamePicture(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ: " << a.width() << "x" << a.height() << " and "
                                             << b.width() << "x" << b.height();
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ";
}

// Counts the close requests that reach a window, whatever became of them.
class CloseCounter : public QObject {
public:
    int closes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) ++closes;
        return false;
    }
};

class LoadingScreenOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display";
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltSkinPack());
        SetLocalGameMode(false);
        ASSERT_TRUE(background_.LoadFromPackId(kLoadingBackgroundPackId));
        ASSERT_TRUE(bar_.LoadFromPackId(kLoadingBarPackId));
    }

    void TearDown() override { SetLocalGameMode(false); }

    // The background alone, as the first step of every frame draws it.
    QImage BackgroundOnly() const {
        QImage picture(kLoadingScreenWidth, kLoadingScreenHeight, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        background_.DrawTo(painter, picture.rect());
        return picture;
    }

    // The background with one line of phase text, centred as the screen centres it.
    QImage BackgroundWithText(const QString& text) const {
        QImage picture = BackgroundOnly();
        QPainter painter(&picture);
        const QFont font = CreateSkinFont(QStringLiteral("宋体"), 12, 0);
        const QRect measured = QFontMetrics(font).boundingRect(QRect(0, 0, 200, 200), 0, text);
        const int x = static_cast<int>((picture.width() - measured.width()) * 0.5);
        DrawSkinTextFormat(painter, QRectF(x, kTextTop, 500, 20), text, font, Qt::white);
        return picture;
    }

    // Columns, counted from the bar's left end, up to the last one in the bar's rows where
    // the frame differs from the background alone: the width of the bar as seen.
    int SeenBarColumns(const QImage& frame) const {
        const QImage plain = BackgroundOnly();
        int seen = 0;
        for (int x = kBarLeft; x < kBarLeft + bar_.Width() && x < frame.width(); ++x)
            for (int y = kBarTop; y < kBarTop + bar_.Height(); ++y)
                if (frame.pixel(x, y) != plain.pixel(x, y)) {
                    seen = x - kBarLeft + 1;
                    break;
                }
        return seen;
    }

    // How a bar of width columns shows: up to its last column with anything opaque (the
    // picture's ends may be transparent).
    int VisibleColumns(int width) const {
        int visible = 0;
        for (int x = 0; x < width && x < bar_.Width(); ++x)
            for (int y = 0; y < bar_.Height(); ++y)
                if (qAlpha(bar_.Image().pixel(x, y)) != 0) {
                    visible = x + 1;
                    break;
                }
        return visible;
    }

    static QImage TextBand(const QImage& picture) {
        return picture.copy(0, kTextTop - 4, picture.width(), picture.height() - (kTextTop - 4));
    }

    CSkinImage background_;
    CSkinImage bar_;
};

TEST_F(LoadingScreenOnX, ComposedFrameShowsTheBarAndTextOfThePhase) {
    ASSERT_EQ(bar_.Width(), 462);
    // The measurement must tell neighbouring widths apart where the cases need it.
    ASSERT_EQ(VisibleColumns(351), 351);
    ASSERT_GT(VisibleColumns(462), 351);

    const struct {
        const char* what;
        int phase;
        std::uint64_t toFetch, fetched;
        int barColumns;
        QString text;
    } cases[] = {
        {"connecting", PhaseConnecting, 0, 0, 1, QStringLiteral("正在与服务器连接")},
        {"checking", PhaseChecking, 0, 0, 462, QStringLiteral("检查当前版本")},
        {"fetching, nothing fetched yet", PhaseDownloading, 1000, 0, 1, QStringLiteral("正在搭建场景，平整土地")},
        {"fetching at 0.55", PhaseDownloading, 1999, 1100, 351, QStringLiteral("正在给植物浇水")},
        {"fetching, all of it", PhaseDownloading, 10, 500, 462, QStringLiteral("正在修建酒馆")},
        {"done", PhaseDone, 0, 0, 462, QStringLiteral("加载完成，愉快的玩耍吧！")},
    };
    CSplashScreen screen;
    const QImage plainBand = TextBand(BackgroundOnly());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage frame = screen.ComposeFrame(c.phase, c.toFetch, c.fetched, QString());
        ASSERT_EQ(frame.size(), QSize(kLoadingScreenWidth, kLoadingScreenHeight));
        EXPECT_EQ(SeenBarColumns(frame), VisibleColumns(c.barColumns));

        const QImage expectedBand = TextBand(BackgroundWithText(c.text));
        ASSERT_FALSE(SamePicture(expectedBand, plainBand)) << "the text draws nothing";
        EXPECT_TRUE(SamePicture(TextBand(Premultiplied(frame)), expectedBand));
    }
    // A phase without a text leaves the text's place to the background.
    EXPECT_TRUE(SamePicture(TextBand(Premultiplied(screen.ComposeFrame(4, 0, 0, QString()))), plainBand));
}

TEST_F(LoadingScreenOnX, WindowPaintsThePhaseOfTheTaskAndDoneAtOnceInLocalGameMode) {
    // No task runs in this process: the phase reads idle unless the launcher plays a
    // local game.
    const struct {
        bool localGame;
        int phase;
        QString text;
    } cases[] = {
        {false, PhaseIdle, QStringLiteral("正在与服务器连接")},
        {true, PhaseDone, QStringLiteral("加载完成，愉快的玩耍吧！")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localGame ? "local game" : "no task");
        SetLocalGameMode(c.localGame);
        CSplashScreen screen;
        ASSERT_TRUE(screen.Create());
        // As the main frame shows it.
        screen.setGeometry(0, 0, kLoadingScreenWidth, kLoadingScreenHeight);
        screen.show();
        ASSERT_TRUE(WaitFor([&] { return screen.windowHandle() && screen.windowHandle()->isExposed(); }));

        const QImage painted = Premultiplied(screen.grab().toImage());
        EXPECT_TRUE(SamePicture(painted, Premultiplied(screen.ComposeFrame(c.phase, 0, 0, QString()))));
        EXPECT_TRUE(SamePicture(TextBand(painted), TextBand(BackgroundWithText(c.text))));
        EXPECT_EQ(SeenBarColumns(painted), VisibleColumns(c.phase == PhaseDone ? 462 : 1));
        screen.hide();
    }
}

TEST_F(LoadingScreenOnX, StaysUpWhateverAsksItToClose) {
    CSplashScreen screen;
    ASSERT_TRUE(screen.Create());
    screen.setGeometry(0, 0, kLoadingScreenWidth, kLoadingScreenHeight);
    screen.show();
    ASSERT_TRUE(WaitFor([&] { return screen.windowHandle() && screen.windowHandle()->isExposed(); }));
    CloseCounter counter;
    screen.installEventFilter(&counter);

    const struct {
        const char* what;
        std::function<void()> ask;
    } cases[] = {
        {"Alt+F4 typed on the window", [&] { QTest::keyClick(&screen, Qt::Key_F4, Qt::AltModifier); }},
        {"close()", [&] { EXPECT_FALSE(screen.close()); }},
        // What a window manager sends on Alt+F4, through the X server.
        {"WM_DELETE_WINDOW", [&] {
             const int before = counter.closes;
             ASSERT_TRUE(x11link::SendDeleteWindow(static_cast<std::uint32_t>(screen.winId())));
             ASSERT_TRUE(WaitFor([&] { return counter.closes > before; }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.ask();
        Settle();
        EXPECT_TRUE(screen.isVisible());
        EXPECT_EQ(TheSplashScreen(), &screen);
    }
    EXPECT_GE(counter.closes, 2);
}

TEST_F(LoadingScreenOnX, IsAnAlwaysOnTopToolWindow) {
    CSplashScreen screen;
    ASSERT_TRUE(screen.Create());
    EXPECT_TRUE(screen.isWindow());
    EXPECT_EQ(screen.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(screen.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(screen.windowFlags() & Qt::FramelessWindowHint);
    // Created, it is not seen until the frame gives it its size.
    EXPECT_FALSE(screen.isVisible());
    EXPECT_TRUE(screen.size().isEmpty());

    screen.setGeometry(0, 0, kLoadingScreenWidth, kLoadingScreenHeight);
    screen.show();
    ASSERT_TRUE(WaitFor([&] { return screen.windowHandle() && screen.windowHandle()->isExposed(); }));
    // What the window tells the window manager, read back from the X server: a utility
    // window (task bars list normal windows) kept above the others.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(screen.winId()),
                                          QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_WINDOW_TYPE")});
    ASSERT_TRUE(xprop.waitForFinished(20000));
    const QString properties = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY"))) << properties.toStdString();
}

// A task the test plays: what the screen reads, and the retries and repairs it asks for.
struct PlayedTask {
    LoadingInputs inputs;
    bool acceptRunAgain = true;
    std::vector<bool> runsAgain;  // deepCheck of each retry (false) or repair (true)

    LoadingTaskLink Link() {
        return LoadingTaskLink{[this] { return inputs; },
                               [this](bool deepCheck) {
                                   runsAgain.push_back(deepCheck);
                                   if (acceptRunAgain) inputs = LoadingInputs{PhaseConnecting, 0, 0, RunEnd::NotRun, 0};
                                   return acceptRunAgain;
                               }};
    }
};

class RecordingFrame : public FrameOperations {
public:
    void ShowLoadingScreen() override {}
    void EnterGameMode() override {}
    void QuitLauncher() override { ++quits; }
    int quits = 0;
};

class LoadingScreenFailureOnX : public LoadingScreenOnX {
protected:
    // With LAUNCHER_SAVE_PICTURES naming a folder (the README's docs/images), the picture
    // is written there as the skin previews show the windows: on a plain desktop, 20
    // pixels from its edges.
    static void SavePicture(const QImage& screen, const char* name) {
        const QByteArray folder = qgetenv("LAUNCHER_SAVE_PICTURES");
        if (folder.isEmpty()) return;
        QImage desktop(screen.width() + 40, screen.height() + 40, QImage::Format_ARGB32_Premultiplied);
        desktop.fill(QColor(0x3a, 0x46, 0x56));
        QPainter painter(&desktop);
        painter.drawImage(20, 20, screen);
        painter.end();
        EXPECT_TRUE(desktop.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name)));
    }

    void SetUp() override {
        LoadingScreenOnX::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        SetFrameOperations(&frame_);
    }
    void TearDown() override {
        SetFrameOperations(nullptr);
        LoadingScreenOnX::TearDown();
    }

    // The screen as the main frame shows it, reading the played task, after a repaint.
    std::unique_ptr<CSplashScreen> Show(PlayedTask& task) {
        auto screen = std::make_unique<CSplashScreen>();
        screen->UseTaskLink(task.Link());
        EXPECT_TRUE(screen->Create());
        screen->setGeometry(0, 0, kLoadingScreenWidth, kLoadingScreenHeight);
        screen->show();
        EXPECT_TRUE(WaitFor([&] { return screen->windowHandle() && screen->windowHandle()->isExposed(); }));
        Repaint(*screen);
        return screen;
    }
    static void Repaint(CSplashScreen& screen) {
        screen.repaint();
        Settle();
    }
    static QImage Painted(CSplashScreen& screen) { return Premultiplied(screen.grab().toImage()); }

    // Bluish, as the buttons are filled: blue well above red.
    static bool Bluish(QRgb pixel) { return qBlue(pixel) > qRed(pixel) + 60; }

    RecordingFrame frame_;
};

TEST_F(LoadingScreenFailureOnX, AFailedRunShowsItsCauseAndButtonsInPlaceOfTheBar) {
    const struct {
        const char* what;
        RunEnd end;
        int httpStatus;
        QString cause;
        std::vector<LoadingAction> buttons;
    } cases[] = {
        {"not enough space", RunEnd::NoSpace, 0, QStringLiteral("磁盘空间不足，无法下载游戏文件"),
         {LoadingAction::Retry, LoadingAction::Quit}},
        {"content refused", RunEnd::ContentRefused, 0, QStringLiteral("游戏文件未通过安全校验，已拒绝使用"),
         {LoadingAction::Retry, LoadingAction::Repair, LoadingAction::Quit}},
        {"server error", RunEnd::HttpStatus, 503, QStringLiteral("资源服务器返回错误（HTTP 503）"),
         {LoadingAction::Retry, LoadingAction::Quit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlayedTask task;
        task.inputs = LoadingInputs{PhaseChecking, 4096, 0, c.end, c.httpStatus};
        std::unique_ptr<CSplashScreen> screen = Show(task);
        ASSERT_TRUE(screen->CurrentView().failure);
        EXPECT_EQ(ToQString(screen->CurrentView().failure->cause), c.cause);
        EXPECT_EQ(screen->CurrentView().failure->actions, c.buttons);

        const QImage painted = Painted(*screen);
        EXPECT_TRUE(SamePicture(painted, Premultiplied(screen->ComposeView(screen->CurrentView(), QString()))));
        // Not the checking phase's full bar and text.
        EXPECT_FALSE(SamePicture(painted, Premultiplied(screen->ComposeFrame(PhaseChecking, 0, 0, QString()))));
        EXPECT_LT(SeenBarColumns(painted), 462) << "a full bar is still drawn";
        // The cause is drawn in the groove: its rows differ from the background.
        EXPECT_FALSE(SamePicture(painted.copy(64, 72, 462, 18), BackgroundOnly().copy(64, 72, 462, 18)));
        // Each offered button is filled in blue, on the phase text's line, side by side.
        int lastRight = 0;
        for (LoadingAction action : {LoadingAction::Retry, LoadingAction::Repair, LoadingAction::Quit}) {
            const QRect box = screen->ActionRect(action);
            const bool offered = std::find(c.buttons.begin(), c.buttons.end(), action) != c.buttons.end();
            EXPECT_EQ(!box.isEmpty(), offered);
            if (!offered) continue;
            EXPECT_EQ(box.top(), kTextTop);
            EXPECT_GT(box.left(), lastRight);
            lastRight = box.right();
            EXPECT_TRUE(Bluish(painted.pixel(box.left() + 4, box.top() + 3)));
            EXPECT_TRUE(Bluish(painted.pixel(box.right() - 4, box.bottom() - 3)));
            EXPECT_EQ(screen->ActionAt(box.center()), action);
        }
        EXPECT_FALSE(screen->ActionAt(QPoint(10, 10)));
        if (c.end == RunEnd::ContentRefused) SavePicture(painted, "skin-loading-failed.png");
        screen->hide();
    }
}

TEST_F(LoadingScreenFailureOnX, ButtonsRetryRepairOrQuitAndAPointerOverOneLightsIt) {
    const struct {
        const char* what;
        RunEnd end;
        LoadingAction click;
        bool accepted;                // the task starts the run asked for
        std::vector<bool> runsAgain;  // what reached the task
        int quits;
        bool failureAfter;
    } cases[] = {
        {"retry", RunEnd::ServerUnreachable, LoadingAction::Retry, true, {false}, 0, false},
        {"repair", RunEnd::ContentRefused, LoadingAction::Repair, true, {true}, 0, false},
        {"retry refused by the task", RunEnd::Stalled, LoadingAction::Retry, false, {false}, 0, true},
        {"quit", RunEnd::DiskFull, LoadingAction::Quit, true, {}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_.quits = 0;
        PlayedTask task;
        task.inputs = LoadingInputs{PhaseDownloading, 4096, 100, c.end, 0};
        task.acceptRunAgain = c.accepted;
        std::unique_ptr<CSplashScreen> screen = Show(task);
        const QRect box = screen->ActionRect(c.click);
        ASSERT_FALSE(box.isEmpty());

        // The pointer over the button lights it.
        const QImage before = Painted(*screen);
        // Sent to the window itself: moving the display's one pointer would race with the
        // other window tests that share the display.
        QMouseEvent move(QEvent::MouseMove, QPointF(box.center()), QPointF(screen->mapToGlobal(box.center())),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(screen.get(), &move);
        Repaint(*screen);
        const QImage lit = Painted(*screen);
        EXPECT_FALSE(SamePicture(lit, before));
        EXPECT_TRUE(SamePicture(lit, Premultiplied(screen->ComposeView(screen->CurrentView(), QString(), c.click))));

        // A press that ends elsewhere does nothing.
        QTest::mousePress(screen.get(), Qt::LeftButton, Qt::NoModifier, box.center());
        QTest::mouseRelease(screen.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_TRUE(task.runsAgain.empty());
        EXPECT_EQ(frame_.quits, 0);

        QTest::mouseClick(screen.get(), Qt::LeftButton, Qt::NoModifier, box.center());
        Repaint(*screen);
        EXPECT_EQ(task.runsAgain, c.runsAgain);
        EXPECT_EQ(frame_.quits, c.quits);
        EXPECT_EQ(screen->CurrentView().failure.has_value(), c.failureAfter);
        if (!c.failureAfter) {
            // The new run's first phase, drawn as the normal screen draws it.
            EXPECT_TRUE(SamePicture(TextBand(Painted(*screen)),
                                    TextBand(BackgroundWithText(QStringLiteral("正在与服务器连接")))));
        }
        // Quitting leaves nothing to click; a refused retry leaves the buttons.
        EXPECT_EQ(screen->ActionAt(box.center()).has_value(), c.click != LoadingAction::Quit && c.failureAfter);
        screen->hide();
    }
}

// The bar follows the bytes shown (the task's arrived count), not only whole entries.
TEST_F(LoadingScreenFailureOnX, TheBarFollowsTheArrivedBytes) {
    PlayedTask task;
    task.inputs = LoadingInputs{PhaseDownloading, 1999, 1100, RunEnd::NotRun, 0};
    std::unique_ptr<CSplashScreen> screen = Show(task);
    EXPECT_FALSE(screen->CurrentView().failure);
    EXPECT_EQ(SeenBarColumns(Painted(*screen)), VisibleColumns(351));
    task.inputs.shown = 0;
    Repaint(*screen);
    EXPECT_EQ(SeenBarColumns(Painted(*screen)), VisibleColumns(1));
}

}  // namespace
