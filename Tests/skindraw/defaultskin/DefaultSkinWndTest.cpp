// The main window built from the default skin in the built resource pack. Set
// LAUNCHER_SKIN_RENDER_DIR to keep the composed picture as MAINWND.png for a look.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <vector>

#include "App/ResPack/ResPack.h"
#include "Channel/GameEntry.h"
#include "Skin/Draw/SkinWnd.h"
#include "BuiltSkinPack.h"

namespace {

// Clicks are ignored because this test only looks at the window that Create builds from the skin.
class MainWnd : public CSkinWnd {
public:
    MainWnd() : CSkinWnd(u"MAINWND") {}
    void OnButtonClicked(SkinButtonDesc) override {}
};

TEST(DefaultSkinWnd, MainWindowFromTheShippedSkin) {
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltSkinPack());
    std::vector<std::string> messages;
    // Replaces any earlier message box, so every load failure reported during Create lands in
    // messages.
    SetSkinMessageBox([&](const std::string& text) { messages.push_back(text); });

    MainWnd wnd;
    ASSERT_TRUE(wnd.Create());
    // The streamed front() is evaluated only when the expectation fails, so it never reads an
    // empty vector.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(wnd.CurrentSize(), QSize(980, 650));
    EXPECT_EQ(wnd.windowTitle(), QStringLiteral("星海纪元"));

    // The first window of the process: ids from 10000 in the order of the skin.
    const struct {
        std::u16string name;
        int id;
        QPoint pos;
        QString tip;
    } buttons[] = {
        {u"min", 10000, {883, 62}, QStringLiteral("最小化")},
        {u"close", 10001, {911, 59}, QStringLiteral("关闭")},
        {u"mainpage", 10002, {312, 86}, QStringLiteral("官网首页")},
        {u"charge", 10003, {414, 88}, QStringLiteral("游戏充值")},
        {u"forum", 10004, {693, 86}, QStringLiteral("游戏论坛")},
        {u"service", 10005, {795, 86}, QStringLiteral("客服中心")},
    };
    // Exactly six buttons, so the table below covers every one of them.
    ASSERT_EQ(wnd.Buttons().size(), 6u);
    for (const auto& b : buttons) {
        CSkinButton* button = wnd.FindButton(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->Id(), b.id);
        EXPECT_EQ(button->pos(), b.pos);
        EXPECT_EQ(button->toolTip(), b.tip);
        EXPECT_GT(button->width(), 0);
        EXPECT_TRUE(button->HasStateImage(CSkinButton::Hover));
    }
    auto ie = wnd.FindRect(u"ie");
    ASSERT_TRUE(ie.has_value());
    // The rect is stored as left, top, right, bottom, so this area is 620 x 350.
    EXPECT_EQ(ie->rect, (SkinRect{290, 150, 910, 500}));

    const QImage picture = wnd.ComposeLayered();
    ASSERT_EQ(picture.size(), QSize(980, 650));
    // The close button's picture is on top of the background at its place.
    CSkinButton* close = wnd.FindButton(u"close");
    // Draws the close button alone on a transparent canvas the size of the window, so its pixels
    // can be compared with the composed picture at the same places.
    const QImage alone = [&] {
        QImage canvas(picture.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        close->DrawButton(painter);
        return canvas;
    }();
    int same = 0, drawn = 0;
    for (int y = close->y(); y < close->y() + close->height(); ++y)
        for (int x = close->x(); x < close->x() + close->width(); ++x)
            if (qAlpha(alone.pixel(x, y)) == 255) {
                ++drawn;
                same += alone.pixel(x, y) == picture.pixel(x, y);
            }
    EXPECT_GT(drawn, 0);
    // Every opaque pixel of the button matches, so nothing is drawn over the button in the
    // composed picture.
    EXPECT_EQ(same, drawn);

    if (const char* dir = std::getenv("LAUNCHER_SKIN_RENDER_DIR"))
        picture.save(QString::fromLocal8Bit(dir) + QStringLiteral("/MAINWND.png"));
    // Reached only when no ASSERT above has already returned from the test.
    ReleaseResPack();
}

}  // namespace
