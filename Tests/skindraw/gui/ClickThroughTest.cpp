// Under X: a click where the skinned window draws nothing reaches the window beneath; a
// click where it draws reaches the skinned window. The pointer is driven by xdotool (the
// XTEST extension), so the events take the X server's own path.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <functional>

#include "Skin/Draw/SkinWnd.h"
#include "SkinDrawSupport.h"

namespace {

class PressCounter : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

class TestWnd : public CSkinWnd {
public:
    TestWnd() : CSkinWnd(u"WND") { centre_ = false; }
    void OnButtonClicked(SkinButtonDesc) override {}
};

// Lets events arrive until the condition holds (or a generous limit passes).
bool WaitFor(const std::function<bool()>& condition) {
    QDeadlineTimer limit(10000);
    while (!condition()) {
        if (limit.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

bool ClickAt(QPoint global) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(global.x()),
                              QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

TEST(SkinWndOnX, ClicksFallThroughWhereNothingIsDrawn) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs X";
    SkinPack pack;
    pack.Add(100, Solid(200, 50, qRgb(0, 120, 0)));
    pack.SetSkin(
        "<R><WND width=\"200\" height=\"100\"><IMG stand=\"100\" left=\"0\" top=\"0\"/></WND></R>");

    // Out of the way of the windows other tests centre on the screen.
    const QPoint origin(1700, 960);
    QWidget below;
    below.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    below.setGeometry(QRect(origin, QSize(200, 100)));
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));

    TestWnd wnd;
    ASSERT_TRUE(wnd.Create());
    wnd.move(origin);
    wnd.Show(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wnd));
    ASSERT_TRUE(WaitFor([&] { return !wnd.InputRegion().isEmpty(); }));
    EXPECT_TRUE(wnd.InputRegion().contains(QPoint(100, 20)));
    EXPECT_FALSE(wnd.InputRegion().contains(QPoint(100, 80)));

    PressCounter onWnd, onBelow;
    wnd.installEventFilter(&onWnd);
    below.installEventFilter(&onBelow);

    ASSERT_TRUE(ClickAt(origin + QPoint(100, 80)));  // transparent half
    EXPECT_TRUE(WaitFor([&] { return onBelow.presses + onWnd.presses > 0; }));
    EXPECT_EQ(onBelow.presses, 1);
    EXPECT_EQ(onWnd.presses, 0);

    ASSERT_TRUE(ClickAt(origin + QPoint(100, 20)));  // drawn half
    EXPECT_TRUE(WaitFor([&] { return onBelow.presses + onWnd.presses > 1; }));
    EXPECT_EQ(onWnd.presses, 1);
    EXPECT_EQ(onBelow.presses, 1);
}

}  // namespace
