// The game window built from the shipped skin, its view and the demo game as a real child
// process on a real X display (Xvfb). Game messages and close requests travel as real
// client messages through the X server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <functional>
#include <sstream>
#include <vector>

#include "App/ResPack/ResPack.h"
#include "Channel/GameEntry.h"
#include "Game/GameProtocol.h"
#include "Game/GameView.h"
#include "Game/GameWnd.h"
#include "Game/Launch/GameLaunch.h"
#include "Game/X11Link.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "Skin/Draw/SkinImage.h"
#include "Skin/Draw/SkinWnd.h"
#include "BuiltSkinPack.h"
#include "QtWait.h"
#include "TempDir.h"
#include "Windows/WindowRegistry.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::Settle;
using testsupport::WaitFor;

namespace {

// Mouse input as the window system hands it to the window. (Driving the X pointer itself
// would race with the other window tests sharing the display.)
void SendMouse(QWidget& widget, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
    const QPoint local = global - widget.geometry().topLeft();
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
    Settle();
}

void DoubleClickAt(QWidget& widget, QPoint global) {
    SendMouse(widget, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton);
    SendMouse(widget, QEvent::MouseButtonDblClick, global, Qt::LeftButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton);
}

void DragFromTo(QWidget& widget, QPoint from, QPoint to) {
    SendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

class RecordingFrame : public FrameOperations {
public:
    void ShowLoadingScreen() override {}
    void EnterGameMode() override {}
    void QuitLauncher() override { ++quits; }
    int quits = 0;
};

int CountLines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

class GameWindowOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display";
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltSkinPack());

        // The launcher folder with the game where a package installs it: the demo game
        // behind a small script that counts the starts and their arguments, without
        // execute permission (packages carry no file modes).
        const std::string game = (dir_ / "Publish/Bin/Win32/ReleaseStatic/ZIVare").string();
        WriteFile(game, "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> starts.txt\nexec '" LAUNCHER_TEST_BINARY_DIR
                        "/demo-game' \"$@\"\n");
        ::chmod(game.c_str(), 0644);
        ASSERT_TRUE(InitProcessPaths(Utf8ToWide((dir_ / "Launcher").string())));
        // A safety net: a game left running ends by itself.
        qputenv("ZIVARE_DEMO_AUTOQUIT", "60");
        SetFrameOperations(&frame_);
    }

    void TearDown() override {
        SetFrameOperations(nullptr);
        // Games this test started and that are still running end with their view's
        // window; wait for them, so the folder can go.
        wnd_.reset();
        for (int pid : pids_) {
            for (int i = 0; i < 400 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) QThread::msleep(10);
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    // The game window as the main frame opens it: shown, maximised unless told not to.
    CGameWnd& OpenWindow(bool maximised) {
        wnd_ = std::make_unique<CGameWnd>();
        wnd_->Create();
        wnd_->SetNormalState(true);
        wnd_->CentreInWorkArea();
        wnd_->Show(true);
        if (maximised) {
            wnd_->SetMaximised(true);
            wnd_->ApplyMaximised();
        }
        EXPECT_TRUE(WaitFor([&] { return wnd_->isVisible() && wnd_->windowHandle()->isExposed(); }));
        Settle();
        return *wnd_;
    }

    // Starts the game in the window's view and waits for its report.
    void LaunchAndWaitForReport(CGameView& view) {
        view.LaunchGame();
        ASSERT_GT(view.LaunchedPid(), 0);
        pids_.push_back(view.LaunchedPid());
        ASSERT_TRUE(WaitFor([&] { return view.ReportedGameWindow() != 0; })) << GameLog();
    }

    bool GameEnded(int pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }
    std::string Starts() { return ReadFile(dir_ / "starts.txt"); }
    std::string GameLog() { return ReadFile(dir_ / "Publish/ZIVare/Logfiles/game.log"); }

    TempDir dir_;
    RecordingFrame frame_;
    std::unique_ptr<CGameWnd> wnd_;
    std::vector<int> pids_;
};

TEST(GameHitZones, TableOfZonesAndCursors) {
    const QRect client(0, 0, 1380, 820);
    const int border = 7;
    const struct {
        QPoint point;
        GameHitZone zone;
        Qt::CursorShape cursor;
    } cases[] = {
        {{0, 0}, ZoneTopLeft, Qt::SizeFDiagCursor},
        {{10, 10}, ZoneTopLeft, Qt::SizeFDiagCursor},
        {{1370, 10}, ZoneTopRight, Qt::SizeBDiagCursor},
        {{1379, 0}, ZoneTopRight, Qt::SizeBDiagCursor},
        {{10, 810}, ZoneBottomLeft, Qt::SizeBDiagCursor},
        {{1370, 810}, ZoneBottomRight, Qt::SizeFDiagCursor},
        {{1379, 819}, ZoneBottomRight, Qt::SizeFDiagCursor},
        // Beyond the corners' 10 pixels only the edge width counts.
        {{7, 11}, ZoneLeft, Qt::SizeHorCursor},
        {{8, 400}, ZoneNone, Qt::ArrowCursor},
        {{1373, 400}, ZoneRight, Qt::SizeHorCursor},
        {{1372, 400}, ZoneNone, Qt::ArrowCursor},
        {{11, 7}, ZoneTop, Qt::SizeVerCursor},
        {{600, 8}, ZoneNone, Qt::ArrowCursor},
        {{600, 813}, ZoneBottom, Qt::SizeVerCursor},
        {{600, 812}, ZoneNone, Qt::ArrowCursor},
        {{690, 410}, ZoneNone, Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GameHitZoneAt(c.point, client, border), c.zone) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(GameZoneCursor(c.zone), c.cursor) << c.zone;
    }
    // A wider edge wins over nothing but the corners.
    EXPECT_EQ(GameHitZoneAt({12, 400}, client, 12), ZoneLeft);
    EXPECT_EQ(GameHitZoneAt({12, 5}, client, 12), ZoneLeft) << "left comes before top";
    EXPECT_EQ(GameHitZoneAt({13, 5}, client, 12), ZoneTop);
}

TEST(GameTitleLinks, OneCentredRowEachTextReachingTheRightEdge) {
    // Three links 50.5, 30 and 100 pixels wide in a 1000 x 600 window: total 210 (with 10
    // after each), so the row starts at 500 - 105 = 395.
    const std::vector<TitleLinkPlace> places = PlaceTitleLinks({50.5, 30, 100}, 1000, 600);
    const struct {
        double x;
        QRect hit;
    } expected[] = {
        {395, QRect(QPoint(395, 584), QPoint(444, 599))},
        {455.5, QRect(QPoint(455, 584), QPoint(484, 599))},
        {495.5, QRect(QPoint(495, 584), QPoint(594, 599))},
    };
    ASSERT_EQ(places.size(), 3u);
    for (std::size_t i = 0; i < places.size(); ++i) {
        // The text may use everything from its start to the window's right edge: W - x.
        EXPECT_EQ(places[i].layout, QRectF(expected[i].x, 584, 1000 - expected[i].x, 16)) << i;
        EXPECT_EQ(places[i].hit, expected[i].hit) << i;
    }
    EXPECT_TRUE(PlaceTitleLinks({}, 1000, 600).empty());
}

TEST_F(GameWindowOnX, BuiltFromTheShippedSkinWithItsOwnButtonIds) {
    // Other skinned windows took ids before; the game window still counts from 10000.
    for (int i = 0; i < 7; ++i) NextSkinButtonId();
    CGameWnd& wnd = OpenWindow(false);
    const char16_t* names[] = {u"pack", u"min", u"max", u"restore", u"close"};
    ASSERT_EQ(wnd.Buttons().size(), 5u);
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(wnd.FindButton(names[i]), nullptr);
        EXPECT_EQ(wnd.FindButton(names[i])->Id(), 10000 + i);
    }
    EXPECT_EQ(wnd.windowTitle(), QStringLiteral("星海纪元"));
    EXPECT_EQ(wnd.size(), QSize(1380, 820));
    EXPECT_FALSE(wnd.FindButton(u"restore")->isVisible());
    EXPECT_EQ(wnd.TextFont().pixelSize(), 12);
    // The buttons' tips show while the game has the focus.
    EXPECT_TRUE(wnd.testAttribute(Qt::WA_AlwaysShowToolTips));
    // The view lies over "ie" and follows the size ("strech" 3).
    ASSERT_NE(wnd.GameView(), nullptr);
    EXPECT_EQ(wnd.GameView()->geometry(), QRect(7, 34, 1366, 768));
    EXPECT_TRUE(wnd.GameView()->testAttribute(Qt::WA_NativeWindow));
    // The buttons are drawn by the window, not by windows of their own.
    EXPECT_FALSE(wnd.FindButton(u"close")->testAttribute(Qt::WA_NativeWindow));
    wnd.resize(1000, 700);
    Settle();
    EXPECT_EQ(wnd.GameView()->geometry(), QRect(7, 34, 1366 - 380, 768 - 120));

    // Frame images beyond their design size: "top" (strech 1) runs to the right edge,
    // "left" (strech 2) down to the bottom band. The background is black.
    const QImage shot = wnd.grab().toImage();
    EXPECT_NE(shot.pixelColor(wnd.width() - 2, 32), QColor(Qt::black)) << "top band at the right edge";
    EXPECT_NE(shot.pixelColor(3, wnd.height() - 20), QColor(Qt::black)) << "left edge above the bottom band";
}

TEST_F(GameWindowOnX, PointerZonesSetTheCursorOnlyInTheNormalState) {
    CGameWnd& wnd = OpenWindow(false);
    auto moveTo = [&](QPoint p) {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), wnd.mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&wnd, &move);
    };
    moveTo({3, 400});
    EXPECT_EQ(wnd.HitZone(), ZoneLeft);
    EXPECT_EQ(wnd.cursor().shape(), Qt::SizeHorCursor);
    moveTo({wnd.width() - 2, wnd.height() - 2});
    EXPECT_EQ(wnd.HitZone(), ZoneBottomRight);
    EXPECT_EQ(wnd.cursor().shape(), Qt::SizeFDiagCursor);
    moveTo({400, 20});
    EXPECT_EQ(wnd.HitZone(), ZoneNone);
    EXPECT_EQ(wnd.cursor().shape(), Qt::ArrowCursor);

    wnd.FindButton(u"max")->Click();
    Settle();
    ASSERT_TRUE(wnd.Maximised());
    moveTo({3, 400});
    EXPECT_EQ(wnd.HitZone(), ZoneNone) << "no sizing zones while maximised";
    EXPECT_EQ(wnd.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(GameWindowOnX, DoubleClickInTheTitleBandTogglesMaximised) {
    CGameWnd& wnd = OpenWindow(false);
    const QRect normal = wnd.geometry();
    const QRect work = wnd.screen()->availableGeometry();
    ASSERT_NE(normal, work);

    DoubleClickAt(wnd, wnd.mapToGlobal(QPoint(400, 20)));
    ASSERT_TRUE(WaitFor([&] { return wnd.Maximised(); }));
    ASSERT_TRUE(WaitFor([&] { return wnd.geometry() == work; })) << "maximised to the work area";
    EXPECT_FALSE(wnd.FindButton(u"max")->isVisible());
    EXPECT_TRUE(wnd.FindButton(u"restore")->isVisible());
    EXPECT_FALSE(wnd.NormalState());

    Settle();
    DoubleClickAt(wnd, wnd.mapToGlobal(QPoint(400, 20)));
    ASSERT_TRUE(WaitFor([&] { return !wnd.Maximised(); }));
    ASSERT_TRUE(WaitFor([&] { return wnd.geometry() == normal; }));
    EXPECT_TRUE(wnd.FindButton(u"max")->isVisible());
    EXPECT_FALSE(wnd.FindButton(u"restore")->isVisible());
    EXPECT_TRUE(wnd.NormalState());

    // Below the title band a double click changes nothing.
    DoubleClickAt(wnd, wnd.mapToGlobal(QPoint(3, 400)));
    Settle();
    DoubleClickAt(wnd, wnd.mapToGlobal(QPoint(wnd.width() / 2, 60)));
    Settle();
    EXPECT_FALSE(wnd.Maximised());
}

TEST_F(GameWindowOnX, RestoredBySomebodyElseShowsMaxAgain) {
    CGameWnd& wnd = OpenWindow(true);
    ASSERT_TRUE(wnd.Maximised());
    ASSERT_FALSE(wnd.FindButton(u"max")->isVisible());
    // The taskbar restores the window: the new state reaches the widget as the platform
    // delivers it, with no button pressed.
    wnd.setWindowState(Qt::WindowNoState);
    Settle();
    EXPECT_FALSE(wnd.Maximised());
    EXPECT_TRUE(wnd.NormalState());
    EXPECT_TRUE(wnd.FindButton(u"max")->isVisible());
    EXPECT_FALSE(wnd.FindButton(u"restore")->isVisible());
    // Minimising changes none of that.
    wnd.setWindowState(Qt::WindowMinimized);
    Settle();
    EXPECT_TRUE(wnd.FindButton(u"max")->isVisible());
    EXPECT_TRUE(wnd.NormalState());
}

TEST_F(GameWindowOnX, SizingFromAnEdgeStopsAtTheMinimumAndTheSystemCloseIsIgnored) {
    CGameWnd& wnd = OpenWindow(false);
    const QRect before = wnd.geometry();
    // Drag the bottom-right corner far up and left.
    DragFromTo(wnd, before.bottomRight() - QPoint(1, 1), before.topLeft() + QPoint(100, 100));
    ASSERT_TRUE(WaitFor([&] { return wnd.size() != before.size(); }));
    Settle();
    EXPECT_EQ(wnd.size(), QSize(kGameWndMinWidth, kGameWndMinHeight));
    EXPECT_EQ(wnd.geometry().topLeft(), before.topLeft()) << "the opposite corner stays";
    // Asked directly, too.
    wnd.resize(300, 200);
    EXPECT_EQ(wnd.size(), QSize(kGameWndMinWidth, kGameWndMinHeight));

    // Dragging elsewhere moves the window.
    const QRect sized = wnd.geometry();
    DragFromTo(wnd, wnd.mapToGlobal(QPoint(300, 20)), wnd.mapToGlobal(QPoint(340, 50)));
    ASSERT_TRUE(WaitFor([&] { return wnd.pos() == sized.topLeft() + QPoint(40, 30); }));
    EXPECT_EQ(wnd.size(), sized.size());

    // Alt+F4 and the taskbar's close leave the window open.
    EXPECT_FALSE(wnd.close());
    EXPECT_TRUE(wnd.isVisible());
    EXPECT_EQ(frame_.quits, 0);
}

TEST_F(GameWindowOnX, TwoStartRequestsStartOneGameWithTheViewsWindowId) {
    CGameWnd& wnd = OpenWindow(true);
    CGameView& view = *wnd.GameView();
    view.LaunchGame();
    view.LaunchGame();
    ASSERT_GT(view.LaunchedPid(), 0);
    pids_.push_back(view.LaunchedPid());
    ASSERT_TRUE(WaitFor([&] { return view.ReportedGameWindow() != 0; })) << GameLog();
    // The reported window lies inside the view.
    EXPECT_TRUE(x11link::IsWithin(view.ReportedGameWindow(), static_cast<std::uint32_t>(view.WindowId())));

    // Closed, the game ends and asks the launcher to quit, once.
    wnd.FindButton(u"close")->Click();
    ASSERT_TRUE(WaitFor([&] { return frame_.quits == 1; })) << GameLog();
    ASSERT_TRUE(WaitFor([&] { return GameEnded(view.LaunchedPid()); }));
    EXPECT_EQ(Starts(), std::to_string(view.WindowId()) + "|PLATFORM=PX,\n") << "one start, with the view's id";
}

TEST_F(GameWindowOnX, CloseAfterTheReportAsksTheGameAndTheGameEndsTheLauncher) {
    CGameWnd& wnd = OpenWindow(true);
    CGameView& view = *wnd.GameView();
    LaunchAndWaitForReport(view);
    // Let the game draw a few frames, then keep a picture for a look when asked to.
    QThread::msleep(300);
    Settle();
    if (const QByteArray path = qgetenv("LAUNCHER_GAME_SCREENSHOT"); !path.isEmpty())
        wnd.screen()->grabWindow(0).save(QString::fromLocal8Bit(path));

    wnd.FindButton(u"close")->Click();
    EXPECT_EQ(frame_.quits, 0) << "the close button asks the game; the launcher stays";
    ASSERT_TRUE(WaitFor([&] { return GameLog().find("close request received") != std::string::npos; })) << GameLog();
    // The game ends on the request and tells the launcher to end (1215).
    ASSERT_TRUE(WaitFor([&] { return frame_.quits == 1; })) << GameLog();
    ASSERT_TRUE(WaitFor([&] { return GameEnded(view.LaunchedPid()); }));
    EXPECT_NE(GameLog().find("sent 1215"), std::string::npos);
    EXPECT_EQ(CountLines(Starts()), 1);
}

TEST_F(GameWindowOnX, CloseOrQuitBeforeAnyReportEndsTheLauncher) {
    CGameWnd& wnd = OpenWindow(true);
    CGameView& view = *wnd.GameView();
    const auto viewWindow = static_cast<std::uint32_t>(view.WindowId());
    const std::uint32_t type = x11link::Atom(kGameMessageAtomName);

    // 1215 before any 1214, as a real client message to the view's window.
    ASSERT_TRUE(x11link::SendClientMessage(viewWindow, type, kGameMessageQuit, 0));
    ASSERT_TRUE(WaitFor([&] { return frame_.quits == 1; }));

    // "close" without a reported window ends the launcher as well.
    wnd.FindButton(u"close")->Click();
    EXPECT_EQ(frame_.quits, 2);

    // A report of a window that is neither inside the view nor of a game this view
    // started is refused: "close" still ends the launcher instead of closing a stranger.
    QWidget stranger;
    stranger.setGeometry(10, 10, 50, 50);
    stranger.show();
    ASSERT_TRUE(WaitFor([&] { return stranger.windowHandle() && stranger.windowHandle()->isExposed(); }));
    ASSERT_TRUE(x11link::SendClientMessage(viewWindow, type, kGameMessageWindow,
                                           static_cast<long>(stranger.winId())));
    // A harmless message after it: once it is through, the report has been handled.
    ASSERT_TRUE(x11link::SendClientMessage(viewWindow, type, kGameMessageQuit, 0));
    ASSERT_TRUE(WaitFor([&] { return frame_.quits == 3; }));
    EXPECT_EQ(view.ReportedGameWindow(), 0u);
}

TEST_F(GameWindowOnX, ACloseRequestToTheViewReArmsTheLaunchIntoTheSameView) {
    CGameWnd& wnd = OpenWindow(true);
    CGameView& view = *wnd.GameView();
    LaunchAndWaitForReport(view);
    const std::uint32_t first = view.ReportedGameWindow();
    ASSERT_TRUE(TheGameLauncher().IsStarted());

    // WM_DELETE_WINDOW to the view itself: the launch is re-armed, the view stays.
    ASSERT_TRUE(x11link::SendDeleteWindow(static_cast<std::uint32_t>(view.WindowId())));
    ASSERT_TRUE(WaitFor([&] { return !TheGameLauncher().IsStarted(); }));
    EXPECT_EQ(TheGameView(), nullptr);
    EXPECT_TRUE(view.isVisible());

    // A further start launches the game again, into the same view; its report replaces
    // the first.
    view.LaunchGame();
    pids_.push_back(view.LaunchedPid());
    ASSERT_TRUE(WaitFor([&] { return view.ReportedGameWindow() != first && view.ReportedGameWindow() != 0; }));
    const std::string id = std::to_string(view.WindowId());
    EXPECT_EQ(Starts(), id + "|PLATFORM=PX,\n" + id + "|PLATFORM=PX,\n");
}

TEST_F(GameWindowOnX, PackHidesTheWindowAndShowBringsItBack) {
    CGameWnd& wnd = OpenWindow(true);
    wnd.FindButton(u"pack")->Click();
    Settle();
    EXPECT_FALSE(wnd.isVisible());
    wnd.Show(true);
    ASSERT_TRUE(WaitFor([&] { return wnd.isVisible(); }));
    EXPECT_TRUE(wnd.Maximised());
}

}  // namespace
