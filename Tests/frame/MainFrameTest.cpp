// The main frame with the shipped skin on a real X display (Xvfb): the tray icon's clicks,
// the switch to game mode, and the quit path ending the application's event loop. The
// start page is a data: address, so the browser pane never reaches the network; no test
// looks at the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/MainFrame.h"
#include "App/ResPack/ResPack.h"
#include "Browser/IEView.h"
#include "Browser/IEWnd.h"
#include "Channel/GameEntry.h"
#include "Game/GameProtocol.h"
#include "Game/GameView.h"
#include "Game/GameWnd.h"
#include "Game/X11Link.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "Skin/Draw/SkinImage.h"
#include "Skin/Draw/SkinPaint.h"
#include "Skin/Model/ClientConfig.h"
#include "Windows/HtmlWnd.h"
#include "Windows/SplashScreen.h"
#include "Windows/WindowRegistry.h"
#include "BuiltSkinPack.h"
#include "QtWait.h"

using testsupport::Settle;
using testsupport::WaitFor;

namespace {

template <typename T>
std::vector<T*> TopLevel() {
    std::vector<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (T* typed = qobject_cast<T*>(widget)) found.push_back(typed);
    return found;
}

std::vector<QWidget*> VisibleTopLevel() {
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) found.push_back(widget);
    return found;
}

std::string Names(const std::vector<QWidget*>& widgets) {
    std::string names;
    for (QWidget* widget : widgets) names += std::string(widget->metaObject()->className()) + " ";
    return names;
}

class MainFrameOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display";
        pack_ = testsupport::ReadBuiltSkinPack();
        ASSERT_NO_FATAL_FAILURE(LoadPack());
        const std::string config =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CLIENTCONFIG><CONFIG userClientAbout=\"test\" "
            "homeUrl=\"data:text/html,&lt;p&gt;start&lt;/p&gt;\" gameCheck=\"never-in-an-address\"/></CLIENTCONFIG>\n";
        LoadClientConfigFromBytes(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
        SetLocalGameMode(false);
        // As the application has it: the windows replace one another, and closing the
        // last one must not end the event loop.
        QApplication::setQuitOnLastWindowClosed(false);

        ASSERT_NO_FATAL_FAILURE(OpenFrame());
    }

    // The pack as start-up leaves it: decoded, its names bound to their ids.
    void LoadPack() { testsupport::LoadSkinPack(pack_); }

    // The frame as start-up leaves it once its start page has loaded: the tray icon is
    // there too.
    void OpenFrame() {
        ASSERT_NO_FATAL_FAILURE(CreateFrame());
        ASSERT_TRUE(WaitFor([&] { return frame_->TrayIcon() != nullptr; })) << "no tray icon";
        ASSERT_TRUE(WaitFor([&] { return Exposed(frame_->MainWindow()); }));
    }

    // The frame right after Create, before any event has been handled.
    void CreateFrame() {
        frame_ = std::make_unique<CMainFrame>();
        ASSERT_TRUE(frame_->Create());
        ASSERT_EQ(TheMainFrame(), frame_.get());
        ASSERT_NE(frame_->MainWindow(), nullptr);
        ASSERT_NE(frame_->LoadingScreen(), nullptr);
    }

    static void UseStartPage(const std::string& homeUrl) {
        const std::string config =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CLIENTCONFIG><CONFIG userClientAbout=\"test\" homeUrl=\"" +
            homeUrl + "\" gameCheck=\"never-in-an-address\"/></CLIENTCONFIG>\n";
        LoadClientConfigFromBytes(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
    }

    void TearDown() override {
        frame_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Settle();
    }

    static bool Exposed(QWidget* window) {
        return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
    }

    std::vector<std::uint8_t> pack_;
    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MainFrameOnX, CreateShowsTheMainWindowWithTheTrayIconAndKeepsTheLoadingScreenAway) {
    EXPECT_TRUE(frame_->MainWindow()->isVisible());
    EXPECT_TRUE(frame_->MainWindow()->BrowserPane()->isVisible());
    EXPECT_TRUE(frame_->TrayIcon()->isVisible());
    EXPECT_FALSE(frame_->LoadingScreen()->isVisible());
    EXPECT_EQ(frame_->GameWindow(), nullptr);
    EXPECT_EQ(TheFrame(), frame_.get());
    EXPECT_EQ(frame_->MainWindow()->BrowserPane()->LastAddress(), CMainFrame::StartPageAddress());
    EXPECT_TRUE(CMainFrame::StartPageAddress().startsWith(QStringLiteral("data:text/html,<p>start</p>?")));
}

// Making the tray icon waits for the start page, so that the page is asked for sooner;
// it never waits for ever, and never leaves the user without a way back to a window.
TEST_F(MainFrameOnX, TheTrayIconFollowsTheStartPageAndComesAtOnceWhenTheWindowsChange) {
    frame_.reset();
    const struct {
        const char* what;
        std::function<void(CMainFrame&)> after;  // done right after Create
        bool trayAtOnce;
    } cases[] = {
        {"nothing: it comes with the page", [](CMainFrame&) {}, false},
        {"the loading screen shown", [](CMainFrame& frame) { frame.ShowLoadingScreen(); }, true},
        {"game mode entered", [](CMainFrame& frame) { frame.EnterGameMode(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(CreateFrame());
        c.after(*frame_);
        if (c.trayAtOnce) {
            ASSERT_NE(frame_->TrayIcon(), nullptr);
        } else {
            EXPECT_EQ(frame_->TrayIcon(), nullptr) << "made before the start page was asked for";
            bool loaded = false;
            QObject::connect(frame_->MainWindow()->BrowserPane()->View(), &QWebEngineView::loadFinished,
                             [&loaded](bool) { loaded = true; });
            ASSERT_TRUE(WaitFor([&] { return frame_->TrayIcon() != nullptr; }));
            EXPECT_TRUE(WaitFor([&] { return loaded; }));
        }
        EXPECT_TRUE(frame_->TrayIcon()->isVisible());
        EXPECT_EQ(frame_->TrayIcon()->toolTip(), ToQString(theGameEntry.GetTitle()).left(127));
        frame_.reset();
        Settle();
    }
}

TEST_F(MainFrameOnX, WithAStartPageThatNeverAnswersTheTrayIconStillComes) {
    frame_.reset();
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    UseStartPage("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/client/index");

    bool loaded = false;
    ASSERT_NO_FATAL_FAILURE(CreateFrame());
    QObject::connect(frame_->MainWindow()->BrowserPane()->View(), &QWebEngineView::loadFinished,
                     [&loaded](bool) { loaded = true; });
    ASSERT_TRUE(WaitFor([&] { return frame_->TrayIcon() != nullptr; }));
    EXPECT_FALSE(loaded) << "the page was answered after all";
    EXPECT_TRUE(frame_->TrayIcon()->isVisible());
    frame_.reset();
    Settle();
    ::close(listener);
}

TEST_F(MainFrameOnX, QuittingBeforeTheStartPageHasLoadedLeavesNoTrayIcon) {
    frame_.reset();
    ASSERT_NO_FATAL_FAILURE(CreateFrame());
    bool loaded = false;
    QObject::connect(frame_->MainWindow()->BrowserPane()->View(), &QWebEngineView::loadFinished,
                     [&loaded](bool) { loaded = true; });
    frame_->QuitLauncher();
    ASSERT_EQ(frame_->TrayIcon(), nullptr);
    // Past the page's load and the latest moment the icon would have come.
    EXPECT_FALSE(WaitFor([&] { return frame_->TrayIcon() != nullptr; }, kTrayIconLatestMs + 500));
    EXPECT_TRUE(loaded) << "the page never loaded, so its load was not waited out";
    EXPECT_EQ(frame_->TrayIcon(), nullptr);
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Settle();
}

TEST_F(MainFrameOnX, TrayAndWindowsShowASquareIconMadeForThem) {
    const QIcon icons[] = {frame_->TrayIcon()->icon(), QApplication::windowIcon(), frame_->MainWindow()->windowIcon()};
    for (const QIcon& icon : icons) {
        ASSERT_FALSE(icon.isNull());
        // Drawn for each size a tray or task bar asks for, each square.
        const QList<QSize> sizes = icon.availableSizes();
        for (int side : {16, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
        for (const QSize& size : sizes) EXPECT_EQ(size.width(), size.height());
        // At 32 x 32 the picture fills the square: opaque in the middle and near every
        // edge's centre, as a tile; nothing like a wide logo with empty bands.
        const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(32, 32));
        for (QPoint p : {QPoint(16, 16), QPoint(16, 3), QPoint(16, 28), QPoint(3, 16), QPoint(28, 16)})
            EXPECT_EQ(qAlpha(image.pixel(p)), 255) << p.x() << "," << p.y();
    }
}

TEST_F(MainFrameOnX, WithoutAHomeUrlTheStartPageIsNotOpenedAndTheMainWindowStillShows) {
    frame_.reset();
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CLIENTCONFIG><CONFIG userClientAbout=\"test\" homeUrl=\"\"/>"
        "</CLIENTCONFIG>\n";
    LoadClientConfigFromBytes(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
    // This channel's home query is empty too: the address is the lone "?".
    ASSERT_EQ(CMainFrame::StartPageAddress(), QStringLiteral("?"));
    ASSERT_NO_FATAL_FAILURE(CreateFrame());
    // No page to wait for: the tray icon comes with the window.
    ASSERT_NE(frame_->TrayIcon(), nullptr);
    EXPECT_TRUE(frame_->TrayIcon()->isVisible());
    ASSERT_TRUE(WaitFor([&] { return Exposed(frame_->MainWindow()); }));
    EXPECT_EQ(frame_->MainWindow()->BrowserPane()->LastAddress(), QStringLiteral("about:blank"));
    EXPECT_TRUE(frame_->MainWindow()->BrowserPane()->isVisible());
}

TEST_F(MainFrameOnX, TrayClicksBringBackTheGameWindowElseTheMainWindow) {
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        const char* what;
        bool shows;
    } cases[] = {
        {QSystemTrayIcon::Trigger, "left click", true},
        {QSystemTrayIcon::Context, "right click", true},
        {QSystemTrayIcon::DoubleClick, "double click", false},
        {QSystemTrayIcon::MiddleClick, "middle click", false},
        {QSystemTrayIcon::Unknown, "unknown", false},
    };
    CHtmlWnd* main = frame_->MainWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("without a game window, ") + c.what);
        main->Show(false);
        ASSERT_FALSE(main->isVisible());
        emit frame_->TrayIcon()->activated(c.reason);
        Settle();
        EXPECT_EQ(main->isVisible(), c.shows);
        EXPECT_EQ(frame_->GameWindow(), nullptr);
    }

    frame_->EnterGameMode();
    QWidget* game = frame_->GameWindow();
    ASSERT_NE(game, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("with a game window, ") + c.what);
        game->hide();
        ASSERT_FALSE(game->isVisible());
        emit frame_->TrayIcon()->activated(c.reason);
        Settle();
        EXPECT_EQ(game->isVisible(), c.shows);
        EXPECT_FALSE(main->isVisible());
        EXPECT_EQ(frame_->GameWindow(), game);
    }
}

TEST_F(MainFrameOnX, LoadingScreenThenGameModeTwiceMakesOneGameWindow) {
    frame_->ShowLoadingScreen();
    CSplashScreen* loading = frame_->LoadingScreen();
    ASSERT_TRUE(WaitFor([&] { return Exposed(loading); }));
    EXPECT_FALSE(frame_->MainWindow()->isVisible());
    EXPECT_FALSE(frame_->MainWindow()->BrowserPane()->isVisible());
    EXPECT_EQ(loading->size(), QSize(kLoadingScreenWidth, kLoadingScreenHeight));
    const QRect area = loading->screen()->availableGeometry();
    const QRect placed = loading->geometry();
    EXPECT_LE(std::abs((placed.left() - area.left()) - (area.right() - placed.right())), 1);
    EXPECT_LE(std::abs((placed.top() - area.top()) - (area.bottom() - placed.bottom())), 1);

    QPointer<QWidget> first;
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call == 1 ? "first EnterGameMode" : "second EnterGameMode");
        frame_->EnterGameMode();
        Settle();
        ASSERT_EQ(TopLevel<CGameWnd>().size(), 1u);
        EXPECT_EQ(TopLevel<CGameWnd>().front(), frame_->GameWindow());
        if (call == 1) first = frame_->GameWindow();
        EXPECT_EQ(frame_->GameWindow(), first.data()) << "the first game window was replaced";
        EXPECT_TRUE(WaitFor([&] { return Exposed(frame_->GameWindow()); }));
        EXPECT_FALSE(loading->isVisible());
        EXPECT_FALSE(frame_->MainWindow()->isVisible());
        EXPECT_FALSE(frame_->MainWindow()->BrowserPane()->isVisible());
    }
}

TEST_F(MainFrameOnX, QuitEndsTheEventLoopAndLeavesNoWindowOnScreen) {
    enum class From { MainWindow, LoadingScreen, GameMode };
    const struct {
        const char* what;
        From from;
        std::function<void(CMainFrame&)> quit;
    } cases[] = {
        {"close button of the main window", From::MainWindow,
         [](CMainFrame& frame) {
             CSkinButton* close = frame.MainWindow()->FindButton(u"close");
             ASSERT_NE(close, nullptr);
             QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
         }},
        {"window manager's close request to the main window", From::MainWindow,
         [](CMainFrame& frame) {
             ASSERT_TRUE(x11link::SendDeleteWindow(static_cast<std::uint32_t>(frame.MainWindow()->winId())));
         }},
        {"QuitLauncher while the loading screen shows", From::LoadingScreen,
         [](CMainFrame& frame) { frame.QuitLauncher(); }},
        {"QuitLauncher in game mode", From::GameMode, [](CMainFrame& frame) { frame.QuitLauncher(); }},
        // What the hosted game sends when it ends, through the X server.
        {"the game's quit message to the game view", From::GameMode,
         [](CMainFrame& frame) {
             auto* game = qobject_cast<CGameWnd*>(frame.GameWindow());
             ASSERT_NE(game, nullptr);
             ASSERT_NE(game->GameView(), nullptr);
             ASSERT_TRUE(x11link::SendClientMessage(static_cast<std::uint32_t>(game->GameView()->winId()),
                                                    x11link::Atom(kGameMessageAtomName), kGameMessageQuit, 0));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!frame_) {
            // Every case but the first starts with a frame of its own (the quit released
            // the pack).
            ASSERT_NO_FATAL_FAILURE(LoadPack());
            ASSERT_NO_FATAL_FAILURE(OpenFrame());
        }
        if (c.from == From::LoadingScreen) frame_->ShowLoadingScreen();
        if (c.from == From::GameMode) frame_->EnterGameMode();
        Settle();
        QPointer<CHtmlWnd> main(frame_->MainWindow());
        QPointer<CIEWnd> pane(main->BrowserPane());

        // Connected as the application connects it, and run by the application's own loop.
        QObject::connect(frame_.get(), &CMainFrame::Quit, qApp, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
        QTimer::singleShot(0, frame_.get(), [&] { c.quit(*frame_); });
        // Only a safety net, so that a quit that never comes fails instead of hanging.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        limit.start(60000);
        const int exitCode = QApplication::exec();
        limit.stop();
        EXPECT_EQ(exitCode, 0) << "the event loop did not end through Quit";

        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(frame_->MainWindow(), nullptr);
        EXPECT_TRUE(main.isNull()) << "the main window was not destroyed";
        EXPECT_TRUE(pane.isNull()) << "the browser pane outlived the main window";
        EXPECT_FALSE(frame_->TrayIcon()->isVisible());
        if (c.from == From::MainWindow) {
            EXPECT_TRUE(VisibleTopLevel().empty()) << Names(VisibleTopLevel());
        }

        // The application ends: the frame goes, and with it every window.
        frame_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Settle();
        EXPECT_TRUE(VisibleTopLevel().empty()) << Names(VisibleTopLevel());
        EXPECT_EQ(TheFrame(), nullptr);
        EXPECT_EQ(TheMainFrame(), nullptr);
    }
}

}  // namespace
