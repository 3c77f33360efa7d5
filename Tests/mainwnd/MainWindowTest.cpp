// The main launcher window built from the shipped skin on a real X display (Xvfb): its
// place and size, the browser pane over the "ie" rectangle as the X server has it, the
// pane following the window, and what its buttons and a close request from the window
// system ask of the main frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/ResPack/ResPack.h"
#include "Browser/IEView.h"
#include "Browser/IEWnd.h"
#include "Browser/Policy/NavigationPolicy.h"
#include "Channel/GameEntry.h"
#include "Game/X11Link.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Survey/SurveyProbes.h"
#include "Skin/Draw/SkinImage.h"
#include "Skin/Model/SkinDocument.h"
#include "Windows/HtmlWnd.h"
#include "Windows/WindowRegistry.h"
#include "BuiltSkinPack.h"
#include "QtWait.h"

using testsupport::Settle;
using testsupport::WaitFor;

namespace {

constexpr int kSkinPackId = 1;

// A window's client rectangle in root coordinates as the X server has it (xwininfo).
QRect XServerGeometry(const QWidget& window) {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window.winId())});
    if (!xwininfo.waitForFinished(20000)) return {};
    const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
    auto value = [&](const char* label) {
        QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(label)));
        QRegularExpressionMatch match = re.match(out);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

std::string Text(const QRect& r) {
    return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height()) + ")";
}

class RecordingFrame : public FrameOperations {
public:
    void ShowLoadingScreen() override { ++loadingScreens; }
    void EnterGameMode() override { ++gameModes; }
    void QuitLauncher() override { ++quits; }
    int loadingScreens = 0;
    int gameModes = 0;
    int quits = 0;
};

// Counts the timer events a window receives.
class TimerCounter : public QObject {
public:
    int ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer) ++ticks;
        return false;
    }
};

class MainWindowOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display";
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltSkinPack());
        const std::uint8_t* skin = GetPackEntryData(kSkinPackId);
        ASSERT_NE(skin, nullptr);
        shippedSkin_.assign(reinterpret_cast<const char*>(skin), GetPackEntrySize(kSkinPackId));
        UseSkin(shippedSkin_);
        SetLocalGameMode(false);
        SetFrameOperations(&frame_);
    }

    void TearDown() override {
        SetFrameOperations(nullptr);
        SetLocalGameMode(false);
        wnd_.reset();
        if (!shippedSkin_.empty()) UseSkin(shippedSkin_);
    }

    static void UseSkin(const std::string& xml) {
        LoadSkinDocumentFromBytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    }

    // The shipped skin with more elements in its MAINWND section (the skin's bytes are
    // GB2312, in which an ASCII tag cannot be part of another character).
    std::string ShippedSkinWith(const std::string& elements, const std::string& ieStretch = "0") const {
        std::string xml = shippedSkin_;
        const std::string end = "</MAINWND>";
        const std::size_t at = xml.find(end);
        if (at == std::string::npos) return {};
        xml.insert(at, elements);
        const std::string ie = "<RECT name=\"ie\" left=\"290\" top=\"150\" width=\"620\" height=\"350\" strech=\"0\"";
        const std::size_t ieAt = xml.find(ie);
        if (ieAt == std::string::npos) return {};
        xml.replace(ieAt, ie.size(), ie.substr(0, ie.size() - 2) + ieStretch + "\"");
        return xml;
    }

    // The window as the main frame opens it.
    CHtmlWnd& OpenWindow() {
        wnd_ = std::make_unique<CHtmlWnd>();
        EXPECT_TRUE(wnd_->Create());
        wnd_->Show(true);
        EXPECT_TRUE(WaitFor([&] { return wnd_->windowHandle() && wnd_->windowHandle()->isExposed(); }));
        EXPECT_NE(wnd_->BrowserPane(), nullptr);
        Settle();
        return *wnd_;
    }

    void ClickButton(CHtmlWnd& wnd, const std::u16string& name) {
        CSkinButton* button = wnd.FindButton(name);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        Settle();
    }

    std::string shippedSkin_;
    RecordingFrame frame_;
    std::unique_ptr<CHtmlWnd> wnd_;
};

TEST_F(MainWindowOnX, OpensCentredWithThePaneOverTheIeRectangleAndThePaneFollowsAMove) {
    CHtmlWnd& wnd = OpenWindow();
    CIEWnd& pane = *wnd.BrowserPane();
    ASSERT_TRUE(WaitFor([&] { return pane.isVisible() && pane.windowHandle() && pane.windowHandle()->isExposed(); }));

    // 980 x 650, as many pixels left as right of it (one more on one side at most).
    const QRect area = wnd.screen()->availableGeometry();
    const QRect placed = XServerGeometry(wnd);
    ASSERT_EQ(placed.size(), QSize(980, 650)) << Text(placed);
    EXPECT_LE(std::abs((placed.left() - area.left()) - (area.right() - placed.right())), 1) << Text(placed);
    EXPECT_LE(std::abs((placed.top() - area.top()) - (area.bottom() - placed.bottom())), 1) << Text(placed);

    // The "ie" rectangle is (290, 150) to (910, 500), right and bottom exclusive.
    auto paneWhereItBelongs = [&](QPoint windowOrigin) {
        return QRect(windowOrigin + QPoint(290, 150), QSize(620, 350));
    };
    QRect paneNow;
    EXPECT_TRUE(WaitFor([&] {
        paneNow = XServerGeometry(pane);
        return paneNow == paneWhereItBelongs(placed.topLeft());
    })) << Text(paneNow) << " for the window at " << Text(placed);
    EXPECT_EQ(wnd.PaneScreenRect(), paneWhereItBelongs(wnd.geometry().topLeft()));
    // The survey learns which monitor the window is on from its centre.
    auto surveyCentreNear = [](QRect window) {
        const std::optional<survey::WindowCentre> centre = survey::LauncherWindowCentre();
        return centre && (QPoint(centre->x, centre->y) - window.center()).manhattanLength() <= 2;
    };
    EXPECT_TRUE(surveyCentreNear(placed));

    const QPoint target = placed.topLeft() + QPoint(-137, 61);
    wnd.move(target);
    QRect windowNow;
    ASSERT_TRUE(WaitFor([&] {
        windowNow = XServerGeometry(wnd);
        return windowNow.topLeft() == target;
    })) << Text(windowNow);
    EXPECT_TRUE(WaitFor([&] {
        paneNow = XServerGeometry(pane);
        return paneNow == paneWhereItBelongs(target);
    })) << Text(paneNow) << " for the window at " << Text(windowNow);
    EXPECT_TRUE(WaitFor([&] { return surveyCentreNear(windowNow); })) << Text(windowNow);
    EXPECT_EQ(frame_.quits + frame_.gameModes + frame_.loadingScreens, 0);
}

TEST_F(MainWindowOnX, ButtonsAndCloseRequestsDoWhatTheirNamesSay) {
    const struct {
        const char* what;
        std::u16string button;  // empty: the window system asks the window to close
        int quits;
        bool minimised;
        bool visible;
    } cases[] = {
        {"close button", u"close", 1, false, false},
        {"Alt+F4 (WM_DELETE_WINDOW from the window manager)", u"", 1, false, false},
        {"min button", u"min", 0, true, true},
        {"mainpage link", u"mainpage", 0, false, true},
        {"charge link", u"charge", 0, false, true},
        {"forum link", u"forum", 0, false, true},
        {"service link", u"service", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_ = RecordingFrame();
        CHtmlWnd& wnd = OpenWindow();
        ASSERT_FALSE(wnd.isMinimized());
        if (c.button.empty()) {
            ASSERT_TRUE(x11link::SendDeleteWindow(static_cast<std::uint32_t>(wnd.winId())));
        } else {
            ClickButton(wnd, c.button);
        }
        // The close request reaches the window through the X server; the click is posted.
        if (c.quits) {
            EXPECT_TRUE(WaitFor([&] { return frame_.quits == c.quits; }));
        }
        Settle();
        EXPECT_EQ(frame_.quits, c.quits);
        EXPECT_EQ(frame_.gameModes, 0);
        EXPECT_EQ(frame_.loadingScreens, 0);
        EXPECT_EQ(wnd.isMinimized(), c.minimised);
        EXPECT_EQ(wnd.isVisible(), c.visible);
        // The pane goes with the window when it is hidden.
        if (!c.visible) {
            EXPECT_FALSE(wnd.BrowserPane()->isVisible());
        }
    }
}

TEST_F(MainWindowOnX, StartButtonIsEnabledByTheTimerInLocalGameModeOnlyAndEntersGameMode) {
    const std::string skin =
        ShippedSkinWith("<BTN name=\"start\" tip=\"\" left=\"100\" top=\"560\" stand=\"400\" align=\"TopLeft\" />");
    ASSERT_FALSE(skin.empty());
    UseSkin(skin);
    CHtmlWnd& wnd = OpenWindow();
    CSkinButton* start = wnd.FindButton(u"start");
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->IsButtonEnabled());

    // Without local-game mode it stays disabled however often the timer ticks, and a
    // click does nothing.
    TimerCounter counter;
    wnd.installEventFilter(&counter);
    ASSERT_TRUE(WaitFor([&] { return counter.ticks >= 3; }));
    EXPECT_FALSE(start->IsButtonEnabled());
    ClickButton(wnd, u"start");
    EXPECT_EQ(frame_.gameModes, 0);

    SetLocalGameMode(true);
    EXPECT_FALSE(start->IsButtonEnabled()) << "enabled before the timer ticked";
    ASSERT_TRUE(WaitFor([&] { return start->IsButtonEnabled(); }));
    ClickButton(wnd, u"start");
    EXPECT_EQ(frame_.gameModes, 1);
    EXPECT_EQ(frame_.quits, 0);
}

// "app://minimize|" hides the window where the tray icon can bring it back. Xvfb has no
// system tray: there the window is minimised, so that the task bar still offers it.
TEST_F(MainWindowOnX, MinimizeCommandMinimisesTheWindowWhenThereIsNoSystemTray) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this display has a system tray";
    CHtmlWnd& wnd = OpenWindow();
    ASSERT_FALSE(wnd.isMinimized());
    wnd.BrowserPane()->View()->Page()->Apply(NavigationAction::HideMainWindow);
    EXPECT_TRUE(WaitFor([&] { return wnd.isMinimized(); }));
    Settle();
    EXPECT_TRUE(wnd.isVisible()) << "hidden where nothing can bring it back";
    EXPECT_EQ(frame_.quits, 0);
}

TEST_F(MainWindowOnX, StretchingPaneGrowsWithTheWindow) {
    const std::string skin = ShippedSkinWith("", "1");
    ASSERT_FALSE(skin.empty());
    UseSkin(skin);
    CHtmlWnd& wnd = OpenWindow();
    CIEWnd& pane = *wnd.BrowserPane();
    wnd.resize(1000, 700);
    // The right and bottom edges move by the growth less one pixel.
    QRect paneNow;
    EXPECT_TRUE(WaitFor([&] {
        paneNow = XServerGeometry(pane);
        return paneNow == QRect(wnd.geometry().topLeft() + QPoint(290, 150), QSize(620 + 19, 350 + 49));
    })) << Text(paneNow) << " for the window at " << Text(wnd.geometry());
}

}  // namespace
