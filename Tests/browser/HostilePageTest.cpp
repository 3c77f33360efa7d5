// What pages the launcher does not obey cannot make it do: a page of another origin as the
// top document (linked to or redirected to from the start page), a frame of another origin
// inside the start page, and windows that nobody clicked for. Each is tried from a second
// server on 127.0.0.1; where it fits, the same page is tried again from an origin the
// channel allows, where it must act.
#include <gtest/gtest.h>

#include <QFile>
#include <QWebEngineLoadingInfo>

#include "BrowserTestSupport.h"

using namespace browsertest;

namespace {

class HostilePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(other.Start());
        server.SetPage("/start", "<html><body><script>window.marker = 1;</script>start</body></html>");
        UseConfig(server.Url("/start"), QStringLiteral("qz42"));
    }
    void TearDown() override {
        pane.reset();
        other.Stop();
        server.Stop();
    }
    // A pane that obeys the start page's origin and, with allowOther, the second server's.
    void MakePane(bool allowOther) {
        pane.reset();
        accepted.clear();
        refused.clear();
        decided.clear();
        windows.clear();
        finished.clear();
        pane = std::make_unique<Pane>(allowOther ? OtherOrigin() : std::string());
        QObject::connect(pane->Page()->Bridge(), &CIEBridge::CallAccepted,
                         [this](const QString& command, const QString& argument) {
                             accepted << command + QStringLiteral("(") + argument + QStringLiteral(")");
                         });
        QObject::connect(pane->Page()->Bridge(), &CIEBridge::CallRefused,
                         [this](const QString& command, const QString&) { refused << command; });
        QObject::connect(pane->Page(), &CIEPage::NavigationDecided, [this](const QString& address, bool main, int action) {
            if (main) decided << qMakePair(address, action);
        });
        QObject::connect(pane->Page(), &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) finished << info.url().toString();
        });
        QObject::connect(pane->Page(), &CIEPage::NewWindowHandled,
                         [this](const QUrl& url, bool outside) { windows << qMakePair(url.toString(), outside); });
    }
    std::string OtherOrigin() const { return "http://127.0.0.1:" + std::to_string(other.Port()); }
    bool Decided(const QString& address) const {
        for (const auto& d : decided) {
            if (d.first == address) return true;
        }
        return false;
    }
    int DecisionFor(const QString& address) const {
        for (const auto& d : decided) {
            if (d.first == address) return d.second;
        }
        return -1;
    }
    // Lets every queued effect run.
    void Settle() { pane->Run(QStringLiteral("1")); }

    DesktopOpener desktop;
    PageServer server, other;
    std::unique_ptr<Pane> pane;
    QStringList accepted, refused;
    QList<QPair<QString, int>> decided;
    QList<QPair<QString, bool>> windows;
    QStringList finished;  // addresses whose top-level load ended
};

const int kProceed = static_cast<int>(NavigationAction::Proceed);

TEST_F(HostilePage, ATopLevelPageOfAnotherOriginCommandsNothing) {
    // What the page does as soon as it loads, then a marker call that tells the test the
    // page's script has run. Allowed, the same page acts.
    struct Case {
        QString action;
        QStringList allowedEvents;
        QString reachesEngine;  // an address the engine is asked about when not obeyed
        bool opensWindow;       // a window request the engine reports when not obeyed
    } cases[] = {
        {QStringLiteral("location.href = 'app://minimize|';"), {QStringLiteral("hide")}, {}, false},
        {QStringLiteral("location.href = 'APP://EXITGAME|';"), {QStringLiteral("hide"), QStringLiteral("quit")}, {}, false},
        {QStringLiteral("location.href = '/play?qz42';"), {QStringLiteral("game")},
         QString::fromStdString(OtherOrigin()) + QStringLiteral("/play?qz42"), false},
        {QStringLiteral("window.open('/play?qz42');"), {QStringLiteral("game")}, {}, true},
        {QStringLiteral("window.open('app://loadgame|qz42');"), {QStringLiteral("game")}, {}, true},
    };
    for (bool allowed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((allowed ? "allowed: " : "foreign: ") + c.action.toStdString());
            MakePane(allowed);
            other.SetPage("/hostile", "<html><head><script>" + c.action.toStdString() +
                                          "window.external.getGsName('after');</script></head><body>x</body></html>");
            server.SetPage("/start", "<html><body><a id='away' href='" + OtherOrigin() + "/hostile'>away</a></body></html>");
            ASSERT_TRUE(pane->Load(server.Url("/start")));
            // The start page links to the other site.
            pane->Run(QStringLiteral("document.getElementById('away').click();"));
            if (allowed) {
                ASSERT_TRUE(WaitFor([&] { return accepted.contains(QStringLiteral("getGsName(after)")); }));
                Settle();
                EXPECT_EQ(pane->host.events, c.allowedEvents);
            } else {
                ASSERT_TRUE(WaitFor([&] { return refused.contains(QStringLiteral("after")); }));
                if (!c.reachesEngine.isEmpty()) {
                    // The engine loads the address as any other: the rule does not act.
                    ASSERT_TRUE(WaitFor([&] { return Decided(c.reachesEngine); }));
                    EXPECT_EQ(DecisionFor(c.reachesEngine), kProceed);
                }
                if (c.opensWindow) {
                    ASSERT_TRUE(WaitFor([&] { return !windows.isEmpty(); }));
                    EXPECT_FALSE(windows.first().second);
                }
                Settle();
                EXPECT_TRUE(pane->host.events.isEmpty()) << pane->host.events.join(u' ').toStdString();
            }
        }
    }
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.join(u' ').toStdString();
}

TEST_F(HostilePage, ARedirectActsOnlyWhenAnObeyedServerRedirects) {
    const QString play = server.Url("/play?qz42");
    server.SetRedirect("/jump", play.toStdString());
    other.SetRedirect("/jump", play.toStdString());
    server.SetRedirect("/go", OtherOrigin() + "/hostile");
    other.SetPage("/hostile", "<html><head><script>location.href = 'app://minimize|';"
                              "window.external.getGsName('after');</script></head><body>x</body></html>");
    MakePane(false);

    // The launcher's own load, redirected by the start page's server: the game check acts.
    pane->host.events.clear();
    pane->wnd.Navigate(server.Url("/jump"));
    ASSERT_TRUE(WaitFor([&] { return !pane->host.events.isEmpty(); }));
    Settle();
    EXPECT_EQ(pane->host.events, QStringList{QStringLiteral("game")});

    // Redirected to the same address by a server of another origin, whoever asked for
    // the first address: the navigation goes on as any other.
    const QString starts[] = {QStringLiteral("launcher"), QStringLiteral("page")};
    for (const QString& start : starts) {
        SCOPED_TRACE(start.toStdString());
        ASSERT_TRUE(pane->Load(server.Url("/start")));
        pane->host.events.clear();
        decided.clear();
        finished.clear();
        if (start == QStringLiteral("launcher")) pane->wnd.Navigate(other.Url("/jump"));
        else pane->Run(QStringLiteral("location.href = '%1';").arg(other.Url("/jump")));
        ASSERT_TRUE(WaitFor([&] { return Decided(play) && finished.contains(play); }));
        Settle();
        EXPECT_EQ(DecisionFor(play), kProceed);
        EXPECT_TRUE(pane->host.events.isEmpty()) << pane->host.events.join(u' ').toStdString();
    }

    // The start page's server sends the page to another site; that site's commands reach
    // nothing.
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    pane->host.events.clear();
    pane->Run(QStringLiteral("location.href = '/go';"));
    ASSERT_TRUE(WaitFor([&] { return refused.contains(QStringLiteral("after")); }));
    Settle();
    EXPECT_TRUE(pane->host.events.isEmpty()) << pane->host.events.join(u' ').toStdString();
}

TEST_F(HostilePage, AFrameOfAnotherOriginCommandsNothing) {
    const QString play = server.Url("/play?qz42");
    // The frame asks for a window at once, and holds a link that navigates the top page and
    // one that opens a window, both with the game-check text.
    other.SetPage("/frame", "<html><body style='margin:0'>"
                            "<a target='_top' href='" + play.toStdString() +
                                "' style='display:block;width:300px;height:100px'>top</a>"
                            "<a target='_blank' href='" + server.Url("/window?qz42").toStdString() +
                                "' style='display:block;width:300px;height:100px'>window</a>"
                            "<script>window.open('" + server.Url("/auto?qz42").toStdString() +
                                "'); parent.postMessage('ready', '*');</script></body></html>");
    server.SetPage("/start", "<html><body style='margin:0'><script>window.marker = 1; window.ready = 0;"
                             "window.addEventListener('message', function () { window.ready = 1; });</script>"
                             "<iframe src='" + other.Url("/frame").toStdString() +
                             "' style='position:absolute;left:0;top:0;width:300px;height:200px;border:0'></iframe>"
                             "<a id='own' target='_top' href='/play?qz42' "
                             "style='position:absolute;left:0;top:250px;width:300px;height:40px'>own</a></body></html>");
    MakePane(false);
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    ASSERT_TRUE(WaitFor([&] { return pane->Run(QStringLiteral("window.ready")).toInt() == 1; }));

    // The window it asked for by itself: no game, and not the user's browser either.
    ASSERT_TRUE(WaitFor([&] { return !windows.isEmpty(); }));
    EXPECT_EQ(windows.first(), qMakePair(server.Url("/auto?qz42"), false));

    // The user clicks its window link: that goes to the user's browser, no game.
    pane->ClickAt(QPoint(150, 150));
    ASSERT_TRUE(WaitFor([&] { return windows.size() >= 2; }));
    EXPECT_EQ(desktop.opened, QStringList{server.Url("/window?qz42")});

    // The user clicks its link that navigates the top page: the page changes, no game.
    pane->ClickAt(QPoint(150, 50));
    ASSERT_TRUE(WaitFor([&] { return Decided(play) && finished.contains(play); }));
    Settle();
    EXPECT_EQ(DecisionFor(play), kProceed);
    EXPECT_TRUE(pane->host.events.isEmpty()) << pane->host.events.join(u' ').toStdString();

    // The start page's own link to the same address opens the game.
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    ASSERT_TRUE(pane->Click(QStringLiteral("document.getElementById('own')")));
    ASSERT_TRUE(WaitFor([&] { return !pane->host.events.isEmpty(); }));
    Settle();
    EXPECT_EQ(pane->host.events, QStringList{QStringLiteral("game")});
    EXPECT_EQ(pane->Run(QStringLiteral("window.marker")).toInt(), 1);
}

TEST_F(HostilePage, WindowsOpenOutsideOnlyOnAClickOnePerClick) {
    std::string page = "<html><body style='margin:0'><script>";
    for (int i = 1; i <= 5; ++i) page += "window.open('" + other.Url("/ad" + std::to_string(i)).toStdString() + "');";
    page += "</script><button id='three' style='width:200px;height:60px' onclick=\"";
    for (int i = 1; i <= 3; ++i) page += "window.open('" + other.Url("/news" + std::to_string(i)).toStdString() + "');";
    page += "\">news</button></body></html>";
    server.SetPage("/start", page);
    MakePane(false);
    ASSERT_TRUE(pane->Load(server.Url("/start")));

    // Five windows as the page loads: none opens.
    ASSERT_TRUE(WaitFor([&] { return windows.size() >= 5; }));
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.join(u' ').toStdString();

    // One click that asks for three: the first opens.
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        ASSERT_TRUE(pane->Click(QStringLiteral("document.getElementById('three')")));
        ASSERT_TRUE(WaitFor([&] { return windows.size() >= 5 + 3 * click; }));
        EXPECT_EQ(desktop.opened.size(), click);
        EXPECT_EQ(desktop.opened.last(), other.Url("/news1"));
    }
    EXPECT_TRUE(pane->host.events.isEmpty());
}

TEST_F(HostilePage, ABridgeCalledByHandFromAnotherOriginRefusesEveryMember) {
    // A page of another origin that skips window.external and talks to the channel itself.
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    ASSERT_TRUE(library.open(QIODevice::ReadOnly));
    other.SetScript("/qwebchannel.js", library.readAll().toStdString());
    other.SetPage("/direct",
                  "<html><head><script src='/qwebchannel.js'></script><script>"
                  "new QWebChannel(qt.webChannelTransport, function (channel) {"
                  "  var b = channel.objects.launcherBridge;"
                  "  b.navigationRequested('app://minimize|');"
                  "  b.newWindowRequested('app://loadgame|qz42');"
                  "  b.Invoke_Client('startgame', '');"
                  "});</script></head><body>x</body></html>");
    MakePane(false);
    ASSERT_TRUE(pane->Load(other.Url("/direct")));
    ASSERT_TRUE(WaitFor([&] { return refused.size() >= 3; }));
    Settle();
    EXPECT_EQ(refused, (QStringList{QStringLiteral("navigationRequested"), QStringLiteral("newWindowRequested"),
                                    QStringLiteral("startgame")}));
    EXPECT_TRUE(accepted.isEmpty());
    EXPECT_TRUE(pane->host.events.isEmpty()) << pane->host.events.join(u' ').toStdString();
}

}  // namespace
