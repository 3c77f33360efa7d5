/*
 * Checks the skinned button: how it sizes, places and paints itself from pictures in a SkinPack,
 * and how pointer events move it between its states. The fixture stores solid-colour pictures
 * under numeric ids. Each test builds a button from a SkinButtonDesc with Make, sends it synthetic
 * mouse events, and paints it with Draw onto a transparent canvas the size of the parent. Pixel
 * colours in that canvas, in parent coordinates, show which picture and which caption colour were
 * drawn and where.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>

#include <functional>

#include "Skin/Draw/SkinButton.h"
#include "Skin/Draw/SkinPaint.h"
#include "SkinDrawSupport.h"

namespace {

// The distinct colours let a count of matching pixels tell which picture was drawn.
const QRgb kNormal = qRgb(200, 0, 0), kHover = qRgb(0, 200, 0), kPressed = qRgb(0, 0, 200),
           kDisabled = qRgb(100, 100, 100), kIcon = qRgb(255, 255, 0), kIcon1 = qRgb(0, 255, 255);

void SendMouse(QWidget* target, QEvent::Type type, QPoint local) {
    const QPoint global = target->mapToGlobal(local);
    const bool release = type == QEvent::MouseButtonRelease;
    // A press carries the left button as both the trigger and the held button. A release carries
    // it only as the trigger, and a move carries none, so the drag steps rely on the button
    // keeping its own pressed state.
    QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    (void)release;
    QApplication::sendEvent(target, &event);
}

void SendLeave(QWidget* target) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(target, &event);
}

class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ids 500 to 503 hold the normal, hover, pressed and disabled pictures for stand 500, so a
        // state's picture is looked up at the stand plus an offset.
        pack.Add(500, Solid(20, 10, kNormal));
        pack.Add(501, Solid(20, 10, kHover));
        pack.Add(502, Solid(20, 10, kPressed));
        pack.Add(503, Solid(20, 10, kDisabled));
        pack.Add(600, Solid(30, 12, kNormal));  // a normal picture only
        pack.Add(701, Solid(16, 14, kHover));   // a hover picture only
        pack.Add(900, Solid(8, 6, kIcon));
        pack.Add(901, Solid(4, 4, kIcon1));
        // Declares font "f", which the caption tests select through SkinButtonDesc::font.
        pack.SetSkin("<R><FONT name=\"f\" size=\"14\" family=\"x\" style=\"0\"/></R>");
        // A 300 x 200 parent gives the alignment tests known edges to measure from.
        parent.resize(300, 200);
    }

    std::unique_ptr<CSkinButton> Make(SkinButtonDesc desc, int id = 10500) {
        auto button = std::make_unique<CSkinButton>();
        // 10500 is the default id. The StateMachine test expects it back as the first argument of
        // Command.
        EXPECT_TRUE(button->Create(&parent, id));
        button->Init(u"T", desc);
        return button;
    }

    // Every button defaults to position (40, 50), so the expected painted rectangles start there.
    static SkinButtonDesc Desc(int stand, int left = 40, int top = 50) {
        SkinButtonDesc d;
        d.name = u"b";
        d.stand = stand;
        d.left = left;
        d.top = top;
        return d;
    }

    QImage Draw(CSkinButton& button) {
        // The canvas matches the parent, so the button paints at its own position inside it and
        // pixels outside stay transparent.
        QImage canvas(parent.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        button.DrawButton(painter);
        painter.end();
        return canvas;
    }

    SkinPack pack;
    QWidget parent;
};

TEST_F(ButtonTest, SizesFromItsPictures) {
    const struct {
        int stand;
        QSize size;
        bool normal, hover, pressed, disabled;
    } cases[] = {
        {500, {20, 10}, true, true, true, true},
        {600, {30, 12}, true, false, false, false},
        {700, {16, 14}, true, true, false, false},  // sized by the hover picture
        {800, {50, 20}, true, false, false, false}, // nothing in the pack
        {0, {0, 0}, false, false, false, false},    // no pictures at all
    };
    // Stand 700 has only a hover picture at 701, yet reports a normal picture and takes its 16 x
    // 14 size from the hover one.
    for (const auto& c : cases) {
        auto button = Make(Desc(c.stand));
        EXPECT_EQ(button->size(), c.size) << c.stand;
        EXPECT_EQ(button->HasStateImage(CSkinButton::Normal), c.normal) << c.stand;
        EXPECT_EQ(button->HasStateImage(CSkinButton::Hover), c.hover) << c.stand;
        EXPECT_EQ(button->HasStateImage(CSkinButton::Pressed), c.pressed) << c.stand;
        EXPECT_EQ(button->HasStateImage(CSkinButton::Disabled), c.disabled) << c.stand;
        EXPECT_TRUE(button->isVisible() || parent.isHidden());
        EXPECT_EQ(button->pos(), QPoint(40, 50));
    }
    auto none = Make(Desc(0));
    // Both a stand of 0 and a stand missing from the pack must leave every one of the 300 * 200
    // pixels transparent.
    EXPECT_EQ(CountPixels(Draw(*none), QRect(0, 0, 300, 200), 0), 300 * 200);
    auto missing = Make(Desc(800));  // a missing normal picture leaves it unpainted
    EXPECT_EQ(CountPixels(Draw(*missing), QRect(0, 0, 300, 200), 0), 300 * 200);
}

TEST_F(ButtonTest, StateMachine) {
    auto button = Make(Desc(500));
    QSignalSpy clicks(button.get(), &CSkinButton::Command);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool hovered, pressed;
        CSkinButton::State shown;
        int clicks;
    };
    CSkinButton* b = button.get();
    // Each step acts and then fixes what must hold afterwards. The steps depend on each other in
    // order: the hover and pressed flags carry from one step to the next.
    const Step steps[] = {
        {"pointer rests", [&] { SendMouse(b, QEvent::MouseMove, {3, 3}); }, true, false, CSkinButton::Hover, 0},
        {"press", [&] { SendMouse(b, QEvent::MouseButtonPress, {3, 3}); }, true, true, CSkinButton::Pressed, 0},
        {"release inside", [&] { SendMouse(b, QEvent::MouseButtonRelease, {3, 3}); }, true, false, CSkinButton::Hover, 1},
        {"press again", [&] { SendMouse(b, QEvent::MouseButtonPress, {3, 3}); }, true, true, CSkinButton::Pressed, 1},
        // Held and dragged off: the normal picture until the pointer returns.
        {"dragged off", [&] { SendMouse(b, QEvent::MouseMove, {60, 3}); }, false, true, CSkinButton::Normal, 1},
        {"dragged back", [&] { SendMouse(b, QEvent::MouseMove, {5, 5}); }, true, true, CSkinButton::Pressed, 1},
        {"dragged off again", [&] { SendMouse(b, QEvent::MouseMove, {3, 40}); }, false, true, CSkinButton::Normal, 1},
        {"release outside", [&] { SendMouse(b, QEvent::MouseButtonRelease, {60, 3}); }, false, false, CSkinButton::Normal, 1},
        {"back inside", [&] { SendMouse(b, QEvent::MouseMove, {4, 4}); }, true, false, CSkinButton::Hover, 1},
        {"leave", [&] { SendLeave(b); }, false, false, CSkinButton::Normal, 1},
        {"disabled", [&] { b->SetButtonEnabled(false); b->UpdateState(); }, false, false, CSkinButton::Disabled, 1},
        {"disabled ignores move", [&] { SendMouse(b, QEvent::MouseMove, {3, 3}); }, false, false, CSkinButton::Disabled, 1},
        {"disabled ignores click", [&] { SendMouse(b, QEvent::MouseButtonPress, {3, 3}); SendMouse(b, QEvent::MouseButtonRelease, {3, 3}); }, false, false, CSkinButton::Disabled, 1},
        {"disabled ignores Click()", [&] { b->Click(); }, false, false, CSkinButton::Disabled, 1},
        {"enabled again", [&] { b->SetButtonEnabled(true); b->UpdateState(); }, false, false, CSkinButton::Normal, 1},
        {"Click()", [&] { b->Click(); }, false, false, CSkinButton::Normal, 2},
    };
    // IsChecked stays false throughout because this button is not a check button.
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(b->IsHovered(), s.hovered) << s.what;
        EXPECT_EQ(b->IsPressed(), s.pressed) << s.what;
        EXPECT_EQ(b->CurrentState(), s.shown) << s.what;
        EXPECT_EQ(clicks.count(), s.clicks) << s.what;
        EXPECT_FALSE(b->IsChecked()) << s.what;
    }
    ASSERT_GE(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 10500);
}

TEST_F(ButtonTest, DisabledWithoutDisabledPictureShowsNormal) {
    auto button = Make(Desc(600));
    // SetButtonEnabled alone is not enough here; UpdateState picks the shown state. Stand 600 has
    // no disabled picture, so all 30 * 12 = 360 normal pixels must still be painted.
    button->SetButtonEnabled(false);
    button->UpdateState();
    EXPECT_EQ(button->CurrentState(), CSkinButton::Normal);
    EXPECT_EQ(CountPixels(Draw(*button), QRect(40, 50, 30, 12), kNormal), 30 * 12);
}

TEST_F(ButtonTest, CheckButtonTogglesAndKeepsItsPicture) {
    SkinButtonDesc d = Desc(500);
    d.check = 1;
    auto button = Make(d);
    QSignalSpy clicks(button.get(), &CSkinButton::Command);
    const bool expected[] = {true, false, true};
    // Three full clicks over the button toggle the check to true, then false, then true, and each
    // emits Command.
    for (bool checked : expected) {
        SendMouse(button.get(), QEvent::MouseMove, {3, 3});
        SendMouse(button.get(), QEvent::MouseButtonPress, {3, 3});
        SendMouse(button.get(), QEvent::MouseButtonRelease, {3, 3});
        EXPECT_EQ(button->IsChecked(), checked);
        EXPECT_EQ(button->CurrentState(), CSkinButton::Normal);  // a check button keeps its image
    }
    EXPECT_EQ(clicks.count(), 3);
    SendMouse(button.get(), QEvent::MouseButtonPress, {3, 3});
    // (50, 50) is outside the 20 x 10 button, so the release neither toggles nor emits.
    SendMouse(button.get(), QEvent::MouseButtonRelease, {50, 50});
    EXPECT_TRUE(button->IsChecked());  // released outside: no toggle
    EXPECT_EQ(clicks.count(), 3);
}

TEST_F(ButtonTest, MissingHoverAndPressedPicturesShiftTheNormalOne) {
    auto button = Make(Desc(600));
    const QRect at(40, 50, 30, 12);
    EXPECT_EQ(CountPixels(Draw(*button), at, kNormal), 30 * 12);
    // Without a hover picture the normal one moves to (39, 48). Pixel (69, 60) lies outside the
    // moved 30 x 12 rectangle, which spans 39 to 68 across and 48 to 59 down, so it stays
    // transparent.
    SendMouse(button.get(), QEvent::MouseMove, {3, 3});  // rises 1 left, 2 up
    EXPECT_EQ(CountPixels(Draw(*button), at.translated(-1, -2), kNormal), 30 * 12);
    EXPECT_EQ(Draw(*button).pixel(69, 60), 0u);
    SendMouse(button.get(), QEvent::MouseButtonPress, {3, 3});  // sinks 1 right, 2 down
    // Pressed moves it to (41, 52), which uncovers its old top-left pixel (40, 50).
    EXPECT_EQ(CountPixels(Draw(*button), at.translated(1, 2), kNormal), 30 * 12);
    EXPECT_EQ(Draw(*button).pixel(40, 50), 0u);
    SendMouse(button.get(), QEvent::MouseMove, {3, 40});  // dragged off: back in place
    EXPECT_EQ(CountPixels(Draw(*button), at, kNormal), 30 * 12);
    SendMouse(button.get(), QEvent::MouseMove, {3, 3});  // back over it: sinks again
    EXPECT_EQ(CountPixels(Draw(*button), at.translated(1, 2), kNormal), 30 * 12);

    auto full = Make(Desc(500));  // with its own pictures it does not move
    SendMouse(full.get(), QEvent::MouseMove, {3, 3});
    // 200 is the full 20 x 10 area, so the hover and pressed pictures sit exactly at the button's
    // position.
    EXPECT_EQ(CountPixels(Draw(*full), QRect(40, 50, 20, 10), kHover), 200);
    SendMouse(full.get(), QEvent::MouseButtonPress, {3, 3});
    EXPECT_EQ(CountPixels(Draw(*full), QRect(40, 50, 20, 10), kPressed), 200);
}

TEST_F(ButtonTest, PlacedByAlignmentInTheParent) {
    SkinButtonDesc d = Desc(500, 6, 2);
    d.align = u"TopRight";
    auto button = Make(d);
    // TopRight measures the left value from the parent's right edge: 300 - 20 - 6 = 274. The top
    // stays 2.
    EXPECT_EQ(button->pos(), QPoint(300 - 20 - 6, 2));
    button->Place(QRect(0, 0, 1380, 820));
    // Place re-aligns within the rectangle it is given: 1380 - 20 - 6 = 1354.
    EXPECT_EQ(button->pos(), QPoint(1380 - 20 - 6, 2));
    // The lowercase spelling is accepted too. bottomright also measures top from the bottom edge:
    // 200 - 10 - 2 = 188.
    d.align = u"bottomright";
    auto corner = Make(d);
    EXPECT_EQ(corner->pos(), QPoint(300 - 20 - 6, 200 - 10 - 2));
}

TEST_F(ButtonTest, CaptionColourFollowsHoverAndCheck) {
    pack.Add(650, Solid(120, 30, qRgb(255, 255, 255)));
    SkinButtonDesc d = Desc(650);
    d.title = u"HHHH";
    d.font = u"f";
    d.color = 0x000000;     // black
    // Colour values here are read in blue-green-red byte order: 0x0000FF is checked below as
    // qRgb(255, 0, 0).
    d.hotcolor = 0x0000FF;  // red
    d.style = 4;
    d.check = 1;
    auto button = Make(d);
    const QRect r(40, 50, 120, 30);
    QImage idle = Draw(*button);
    // More than 10 black pixels shows the caption was drawn in the normal colour. No red pixels
    // shows the hot colour was not used.
    EXPECT_GT(CountPixels(idle, r, qRgb(0, 0, 0)), 10);
    EXPECT_EQ(CountPixels(idle, r, qRgb(255, 0, 0)), 0);
    button->Click();  // checked: the hot colour
    QImage checked = Draw(*button);
    EXPECT_EQ(CountPixels(checked, r, qRgb(0, 0, 0)), 0);
    EXPECT_GT(CountPixels(checked, r, qRgb(255, 0, 0)), 10);

    // Without a font name no caption is drawn, even though the title is still set.
    d.font.clear();  // no font: no caption
    auto plain = Make(d);
    EXPECT_EQ(CountPixels(Draw(*plain), r, qRgb(0, 0, 0)), 0);
}

TEST_F(ButtonTest, IconsByStyle) {
    pack.Add(660, Solid(100, 40, qRgb(255, 255, 255)));
    const QRect r(40, 50, 100, 40);
    const struct {
        int style;
        bool title;
        QPoint icon;  // top-left of the 8 x 6 icon
    } cases[] = {
        {0, true, {40 + 5, 50 + (40 - 6) / 2}},
        {0, false, {40 + (100 - 8) / 2, 50 + (40 - 6) / 2}},
        {1, false, {40 + (100 - 8) / 2, 50 + 5}},
        {2, false, {140 - 8, 50 + (40 - 6) / 2}},
        {3, false, {40 + 100 / 2, 50 + (40 - 6) / 2}},  // no caption: width 0
    };
    for (const auto& c : cases) {
        SkinButtonDesc d = Desc(660);
        d.style = c.style;
        d.icon = 900;
        d.icon1 = 901;
        if (c.title) {
            d.title = u"H";
            d.font = u"f";
        }
        auto button = Make(d);
        QImage canvas = Draw(*button);
        EXPECT_EQ(CountPixels(canvas, QRect(c.icon, QSize(8, 6)), kIcon), 48) << c.style;
        // Counting over the whole button as well rules out a second copy of the icon elsewhere.
        EXPECT_EQ(CountPixels(canvas, r, kIcon), 48) << c.style;
        // The second icon's bottom-right corner sits 62 pixels from the button's corner.
        EXPECT_EQ(CountPixels(canvas, QRect(40 + 62 - 4, 50 + 62 - 4, 4, 4), kIcon1), 16) << c.style;
    }
    SkinButtonDesc d = Desc(660);
    d.style = 4;  // no icon in this style
    d.icon = 900;
    auto button = Make(d);
    // The icon id is set but style 4 draws none, so the button area holds no icon pixels.
    EXPECT_EQ(CountPixels(Draw(*button), r, kIcon), 0);
}

TEST_F(ButtonTest, CaptionsAreCutAfterAWholeWord) {
    const QFont font = CreateSkinFont(QStringLiteral("x"), 14, 0);
    const QFontMetricsF metrics(font);
    auto widthOf = [&](const char* text) { return metrics.horizontalAdvance(QString::fromUtf8(text)); };
    const struct {
        const char* caption;
        double width;
        const char* shown;
    } cases[] = {
        {"Start the game", widthOf("Start the game"), "Start the game"},
        {"Start the game", widthOf("Start the gam"), "Start the"},
        {"Start the game", widthOf("Start th") + 0.5, "Start"},
        {"Start the game", widthOf("Start the") + 0.5, "Start the"},
        {"Everything", widthOf("Every"), "Every"},  // one word too long: the characters that fit
        {"开始游戏", widthOf("开始游"), "开始游"},    // between ideographs a line may break
        {"Start", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimCaptionAtWord(QString::fromUtf8(c.caption), metrics, c.width), QString::fromUtf8(c.shown))
            << c.caption << " in " << c.width;
    }
}

TEST_F(ButtonTest, StyleZeroCaptionKeepsItsRightEdgeAndEndsWithAWholeWord) {
    // An icon on the left: the caption starts after it and still ends at the button's
    // right edge, so a long caption is cut there after a whole word.
    pack.Add(670, Solid(120, 30, qRgb(255, 255, 255)));
    SkinButtonDesc d = Desc(670);
    d.style = 0;
    d.icon = 900;
    d.font = u"f";
    d.color = 0x000000;
    d.title = u"HH HH HH HH HH HH HH HH";
    auto button = Make(d);
    const QImage canvas = Draw(*button);
    const QFont font = CreateSkinFont(QStringLiteral("x"), 14, 0);
    // 40 + 5 + 8 + 1 = 54, so the caption may use 160 - 54 = 106 pixels before the button's right
    // edge at 160.
    const double left = 40 + 5 + 8 + 1;  // after the icon: x + Wi + 1
    const QString shown = TrimCaptionAtWord(QString::fromUtf16(d.title.c_str()), QFontMetricsF(font), 160 - left);
    ASSERT_FALSE(shown.isEmpty());
    // The cut must fall after a whole "HH", never inside one.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("HH")));
    EXPECT_GT(shown.size(), 5);  // more than what fits when the right edge moves with the left
    // Inked columns: from the caption's left to the end of the words shown, none beyond.
    int first = -1, last = -1;
    // Scans every column for black caption pixels within the button's 30 rows to find the first
    // and last inked columns.
    for (int x = 0; x < canvas.width(); ++x) {
        if (CountPixels(canvas, QRect(x, 50, 1, 30), qRgb(0, 0, 0)) > 0) {
            if (first < 0) first = x;
            last = x;
        }
    }
    ASSERT_GE(first, 0);
    EXPECT_GE(first, static_cast<int>(left));
    EXPECT_LE(last, 159);
    // The inked width must match the advance of the trimmed caption within 3 pixels, so nothing
    // past the last word shown is drawn.
    EXPECT_NEAR(last + 1 - left, QFontMetricsF(font).horizontalAdvance(shown), 3.0);
}

TEST_F(ButtonTest, CaptionAlignmentByStyle) {
    const struct {
        int style;
        Qt::Alignment alignment;
    } cases[] = {
        {0, Qt::AlignLeft | Qt::AlignVCenter},    {1, Qt::AlignHCenter | Qt::AlignVCenter},
        {2, Qt::AlignRight | Qt::AlignVCenter},   {3, Qt::AlignHCenter | Qt::AlignVCenter},
        {4, Qt::AlignHCenter | Qt::AlignBottom},  {9, Qt::AlignLeft | Qt::AlignVCenter},
    };
    for (const auto& c : cases) {
        SkinButtonDesc d = Desc(500);
        d.style = c.style;
        EXPECT_EQ(Make(d)->CaptionAlignment(), c.alignment) << c.style;
    }
}

TEST_F(ButtonTest, HandCursorFlag) {
    auto button = Make(Desc(500));
    // The arrow cursor is the default until SetHandCursor switches it.
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    button->SetHandCursor(true);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
