/*
 * Builds skinned windows from an in-memory skin and checks what CSkinWnd makes of them. The checks
 * cover size, position, buttons and their ids, named rects, the composed translucent picture, the
 * input region and mask, closing, clicks, resizing, dragging and tool tips. Each test gets a fresh
 * SkinPack from the fixture, which installs the pack source and message box, adds four solid
 * pictures and loads kSkin as the process-wide skin. TestWnd records the names of clicked buttons,
 * so the path from a press to OnButtonClicked can be checked. Button ids come from a counter
 * shared by all windows, so tests compare them against PeekSkinButtonId rather than fixed numbers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include "Skin/Draw/SkinButton.h"
#include "Skin/Draw/SkinWnd.h"
#include "SkinDrawSupport.h"

namespace {

const QRgb kGreen = qRgb(0, 200, 0), kRed = qRgb(255, 0, 0), kBlue = qRgb(0, 0, 255),
           kYellow = qRgb(255, 255, 0);

// The fixture adds pictures 100, 101, 200 and 201 but not 999 or 300. So "gone" fails to load and
// "min" has no pictures. The font name "nofont" matches no FONT entry.
const char kSkin[] =
    "<CLIENTSKIN version=\"1\">"
    "<FONT name=\"normal\" size=\"14\" family=\"No Such Family\" style=\"0\"/>"
    "<WND width=\"200\" height=\"100\" title=\"Skin test\">"
    "<IMG name=\"bg\" stand=\"100\" left=\"0\" top=\"0\" width=\"200\" height=\"60\"/>"
    "<IMG name=\"bar\" stand=\"101\" left=\"5\" top=\"70\" width=\"50\" height=\"0\" align=\"TopRight\"/>"
    "<IMG name=\"gone\" stand=\"999\"/>"
    "<RECT name=\"ie\" left=\"10\" top=\"20\" width=\"30\" height=\"40\"/>"
    "<BTN name=\"min\" stand=\"300\" left=\"10\" top=\"2\"/>"
    "<BTN name=\"close\" stand=\"200\" left=\"6\" top=\"2\" align=\"TopRight\" tip=\"Close it\"/>"
    "<TEXT name=\"t\" title=\"HHHH\" font=\"normal\" left=\"10\" top=\"75\" width=\"80\" height=\"20\" color=\"0,0,0\"/>"
    "<TEXT name=\"u\" title=\"HHHH\" font=\"nofont\" left=\"100\" top=\"75\" width=\"80\" height=\"20\" color=\"0,0,0\"/>"
    "</WND>"
    "<BARE width=\"50\" height=\"40\"><IMG stand=\"100\"/></BARE>"
    "</CLIENTSKIN>";

class TestWnd : public CSkinWnd {
public:
    using CSkinWnd::CSkinWnd;
    // Records only the name, which is enough to check the order of clicks.
    void OnButtonClicked(SkinButtonDesc button) override { clicks.push_back(button.name); }
    std::vector<std::u16string> clicks;
};

class SkinWndTest : public ::testing::Test {
protected:
    // The pack is constructed before SetUp, so the seams are already installed when the pictures
    // are added and the skin is loaded.
    void SetUp() override {
        pack.Add(100, Solid(10, 10, kGreen));
        pack.Add(101, Solid(10, 8, kRed));
        pack.Add(200, Solid(24, 16, kBlue));
        pack.Add(201, Solid(24, 16, kYellow));
        pack.SetSkin(kSkin);
    }
    SkinPack pack;
};

TEST_F(SkinWndTest, BuildsFromItsSection) {
    // Read before Create, because each button takes the next id from the shared counter.
    const int firstId = PeekSkinButtonId();
    TestWnd wnd(u"WND");
    ASSERT_TRUE(wnd.Create());
    EXPECT_EQ(wnd.size(), QSize(200, 100));
    EXPECT_EQ(wnd.CurrentSize(), QSize(200, 100));
    EXPECT_EQ(wnd.windowTitle(), QStringLiteral("Skin test"));
    EXPECT_TRUE(wnd.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(wnd.testAttribute(Qt::WA_TranslucentBackground));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is centred in the available area. For example, 1920 x 1080 at the origin gives
    // (860, 490).
    EXPECT_EQ(wnd.pos(), QPoint(area.x() + (area.width() - 200) / 2, area.y() + (area.height() - 100) / 2));

    // The picture that does not decode was reported once and left out.
    EXPECT_EQ(pack.messages, std::vector<std::string>{"Load Img Fail : 999"});
    // Only "bg" and "bar" remain.
    EXPECT_EQ(wnd.Images().size(), 2u);

    ASSERT_EQ(wnd.Buttons().size(), 2u);
    EXPECT_EQ(wnd.Buttons()[0]->Id(), firstId);
    EXPECT_EQ(wnd.Buttons()[1]->Id(), firstId + 1);
    // Two buttons move the counter on by two. BARE has no buttons and leaves it where it was.
    EXPECT_EQ(PeekSkinButtonId(), firstId + 2);
    // Button lookup ignores case.
    CSkinButton* close = wnd.FindButton(u"CLOSE");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close, wnd.Buttons()[1].get());
    // Aligned TopRight by its own 24-pixel width: x = 200 - 24 - 6 = 170.
    EXPECT_EQ(close->geometry(), QRect(200 - 24 - 6, 2, 24, 16));
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close it"));
    CSkinButton* min = wnd.FindButton(u"min");
    ASSERT_NE(min, nullptr);
    EXPECT_EQ(min->geometry(), QRect(10, 2, 50, 20));  // no pictures: the fallback size
    EXPECT_TRUE(min->toolTip().isEmpty());
    EXPECT_EQ(wnd.FindButton(u"nothing"), nullptr);

    auto ie = wnd.FindRect(u"IE");
    ASSERT_TRUE(ie.has_value());
    // The rect is kept as left, top, right, bottom: 10 + 30 = 40 and 20 + 40 = 60.
    EXPECT_EQ(ie->rect, (SkinRect{10, 20, 40, 60}));
    EXPECT_FALSE(wnd.FindRect(u"other").has_value());

    TestWnd other(u"BARE");
    ASSERT_TRUE(other.Create());
    EXPECT_EQ(other.Buttons().size(), 0u);
    EXPECT_EQ(PeekSkinButtonId(), firstId + 2);
}

TEST_F(SkinWndTest, MissingSectionGivesAnEmptyWindow) {
    TestWnd wnd(u"NOSUCH");
    ASSERT_TRUE(wnd.Create());
    EXPECT_EQ(wnd.CurrentSize(), QSize(0, 0));
    EXPECT_TRUE(wnd.Buttons().empty());
    EXPECT_TRUE(wnd.Images().empty());
    // With no section there is nothing to compose, so the picture is null rather than an empty
    // image.
    EXPECT_TRUE(wnd.ComposeLayered().isNull());
}

TEST_F(SkinWndTest, ComposesImagesButtonsAndTextsTransparentElsewhere) {
    TestWnd wnd(u"WND");
    ASSERT_TRUE(wnd.Create());
    QImage picture = wnd.ComposeLayered();
    ASSERT_EQ(picture.size(), QSize(200, 100));
    // The background stretched over the top 60 rows, the close button on it.
    EXPECT_EQ(CountPixels(picture, QRect(0, 0, 170, 60), kGreen), 170 * 60);  // "min" has no picture
    EXPECT_EQ(CountPixels(picture, QRect(170, 2, 24, 16), kBlue), 24 * 16);
    // The picture without a size of its own is aligned by its own size (10 x 8) and drawn
    // 50 wide at its own height: from x = 200 - 10 - 5 to the window's edge.
    EXPECT_EQ(CountPixels(picture, QRect(185, 70, 15, 8), kRed), 15 * 8);
    // Column 184 lies just left of the aligned bar, which starts at 185.
    EXPECT_EQ(picture.pixel(184, 74), 0u);
    // The text with a known font is drawn, the other one is not.
    EXPECT_GT(CountPixels(picture, QRect(10, 75, 80, 20), qRgb(0, 0, 0)), 10);
    // The text whose font is unknown leaves all 80 x 20 pixels transparent.
    EXPECT_EQ(CountPixels(picture, QRect(100, 75, 80, 20), 0), 80 * 20);
    // Where nothing is drawn the window is fully transparent.
    EXPECT_EQ(qAlpha(picture.pixel(100, 65)), 0);
    EXPECT_EQ(qAlpha(picture.pixel(5, 99)), 0);

    // Image names ignore case, as button names do. Only the background is hidden, so the close
    // button is still composed.
    wnd.HideImage(u"BG");
    picture = wnd.ComposeLayered();
    EXPECT_EQ(CountPixels(picture, QRect(0, 25, 200, 35), kGreen), 0);
    EXPECT_EQ(CountPixels(picture, QRect(170, 2, 24, 16), kBlue), 24 * 16);
}

TEST_F(SkinWndTest, ShownWindowTakesThePointerOnlyWhereItDraws) {
    TestWnd wnd(u"WND");
    ASSERT_TRUE(wnd.Create());
    wnd.Show(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wnd));
    QApplication::processEvents();
    const QRegion region = wnd.InputRegion();
    EXPECT_TRUE(region.contains(QPoint(50, 30)));    // background
    EXPECT_TRUE(region.contains(QPoint(190, 74)));   // aligned picture
    EXPECT_FALSE(region.contains(QPoint(100, 65)));  // nothing drawn
    EXPECT_FALSE(region.contains(QPoint(150, 90)));
    // The mask set on the widget is the same region the window reports for input.
    EXPECT_EQ(wnd.mask(), region);
}

TEST_F(SkinWndTest, ClosingActsAsAClickOnCloseAndOtherwiseStays) {
    TestWnd wnd(u"WND");
    ASSERT_TRUE(wnd.Create());
    wnd.Show(true);
    // close() is refused and a click on "close" is posted instead, so clicks stays empty until the
    // event loop runs.
    EXPECT_FALSE(wnd.close());  // refused: the click is posted instead
    EXPECT_TRUE(wnd.isVisible());
    EXPECT_TRUE(wnd.clicks.empty());
    QApplication::processEvents();
    EXPECT_EQ(wnd.clicks, std::vector<std::u16string>{u"close"});

    // BARE has no close button, so closing it posts nothing and the window stays visible.
    TestWnd bare(u"BARE");
    ASSERT_TRUE(bare.Create());
    bare.Show(true);
    EXPECT_FALSE(bare.close());
    QApplication::processEvents();
    EXPECT_TRUE(bare.isVisible());
    EXPECT_TRUE(bare.clicks.empty());
}

TEST_F(SkinWndTest, ButtonClickReachesOnButtonClicked) {
    TestWnd wnd(u"WND");
    ASSERT_TRUE(wnd.Create());
    wnd.Show(true);
    // "min" has no pictures but still takes clicks inside its 50 x 20 fallback size.
    QTest::mouseClick(wnd.FindButton(u"min"), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(wnd.FindButton(u"close"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(wnd.clicks, (std::vector<std::u16string>{u"min", u"close"}));
}

TEST_F(SkinWndTest, ResizeReplacesAnchoredButtonsAndMinimisingKeepsTheSize) {
    TestWnd wnd(u"WND");
    ASSERT_TRUE(wnd.Create());
    wnd.Show(true);
    wnd.resize(300, 120);
    QApplication::processEvents();
    EXPECT_EQ(wnd.CurrentSize(), QSize(300, 120));
    // Buttons anchored TopRight are placed again from the new width: 300 - 24 - 6 = 270. Buttons
    // anchored TopLeft keep their place.
    EXPECT_EQ(wnd.FindButton(u"close")->pos(), QPoint(300 - 24 - 6, 2));
    EXPECT_EQ(wnd.FindButton(u"min")->pos(), QPoint(10, 2));
    EXPECT_EQ(wnd.ComposeLayered().size(), QSize(300, 120));

    wnd.resize(0, 0);  // an empty client area stands for minimising
    QApplication::processEvents();
    EXPECT_TRUE(wnd.IsMinimisedFlag());
    // While minimised, the last non-empty size is kept rather than 0 x 0.
    EXPECT_EQ(wnd.CurrentSize(), QSize(300, 120));
    wnd.resize(250, 100);
    QApplication::processEvents();
    EXPECT_FALSE(wnd.IsMinimisedFlag());
    EXPECT_EQ(wnd.FindButton(u"close")->pos(), QPoint(250 - 24 - 6, 2));
}

// Moves carry no triggering button. Presses and releases report the left button, and buttons gives
// the state held during the event.
void SendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    const QPoint global = target->mapToGlobal(local);
    QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(SkinWndTest, PressingOutsideTheButtonsDragsTheWindow) {
    TestWnd wnd(u"WND");
    ASSERT_TRUE(wnd.Create());
    wnd.Show(true);
    const QPoint start = wnd.pos();
    // (100, 30) is on the background and clear of "min" (10 to 59) and "close" (170 to 193), so
    // the press starts a drag instead of a click.
    SendMouse(&wnd, QEvent::MouseButtonPress, QPoint(100, 30), Qt::LeftButton);
    SendMouse(&wnd, QEvent::MouseMove, QPoint(130, 50), Qt::LeftButton);
    // The window moves by the pointer's offset since the press: (130, 50) - (100, 30) = (30, 20).
    EXPECT_EQ(wnd.pos(), start + QPoint(30, 20));
    SendMouse(&wnd, QEvent::MouseButtonRelease, QPoint(130, 50), Qt::NoButton);
    const QPoint after = wnd.pos();
    SendMouse(&wnd, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton);
    EXPECT_EQ(wnd.pos(), after);  // released: no more dragging
    EXPECT_TRUE(wnd.clicks.empty());
}

TEST_F(SkinWndTest, ButtonTipsShowWhileTheWindowIsInactive) {
    TestWnd wnd(u"WND");
    ASSERT_TRUE(wnd.Create());
    wnd.Show(true);
    // Another window of the program is the active one.
    QWidget other;
    other.setGeometry(400, 400, 50, 50);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 30000));
    ASSERT_FALSE(wnd.isActiveWindow());
    CSkinButton* close = nullptr;
    // Walks the child buttons and picks the one whose tip is "Close it".
    for (CSkinButton* button : wnd.findChildren<CSkinButton*>()) {
        if (button->toolTip() == QStringLiteral("Close it")) close = button;
    }
    ASSERT_NE(close, nullptr);
    // The pointer rests on the button: its tip shows.
    QTest::mouseMove(close, close->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("Close it"); },
                                30000));
    // Hides the tip so it does not stay up after the test.
    QToolTip::hideText();
}

}  // namespace
