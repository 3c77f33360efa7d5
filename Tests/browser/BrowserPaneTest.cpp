// The pane's navigation and new-window filters, its offline page and its storage, driven
// by real pages from a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>

#include <cstdio>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

#include "Browser/BrowserProfile.h"
#include "BrowserTestSupport.h"

using namespace browsertest;

namespace {

// The game-check value of these tests: letters, so no port number can hold it by chance.
const QString kGameCheck = QStringLiteral("qz42");

class BrowserPane : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        server.SetPage("/start", "<html><body><script>window.marker = 1;</script>start</body></html>");
        UseConfig(server.Url("/start"), kGameCheck);
        pane = std::make_unique<Pane>();
    }
    void TearDown() override {
        pane.reset();
        server.Stop();
    }
    // Runs a script that starts a navigation and waits until the filter has decided on
    // it (main frame or sub-frame) count times; the decisions' effects, queued behind
    // them, have run by the time the next script answers.
    QList<int> Decisions(const QString& script, bool mainFrame, int count) {
        QList<int> actions;
        auto connection = QObject::connect(pane->Page(), &CIEPage::NavigationDecided,
                                           [&](const QString&, bool main, int action) {
                                               if (main == mainFrame) actions << action;
                                           });
        pane->Run(script);
        WaitFor([&] { return actions.size() >= count; });
        QObject::disconnect(connection);
        pane->Run(QStringLiteral("1"));
        return actions;
    }

    DesktopOpener desktop;
    PageServer server;
    std::unique_ptr<Pane> pane;
};

TEST_F(BrowserPane, TopLevelAppCommandsActAndCancelTheNavigation) {
    struct Case {
        QString address;
        QStringList events;
    } cases[] = {
        {QStringLiteral("app://minimize|"), {QStringLiteral("hide")}},
        {QStringLiteral("APP://MINIMIZE|"), {QStringLiteral("hide")}},
        {QStringLiteral("app://minimize|whatever follows"), {QStringLiteral("hide")}},
        {QStringLiteral("app://exitgame|"), {QStringLiteral("hide"), QStringLiteral("quit")}},
        {QStringLiteral("App://ExitGame|"), {QStringLiteral("hide"), QStringLiteral("quit")}},
        // The minimise rule comes first.
        {QStringLiteral("app://exitgame|app://minimize|"), {QStringLiteral("hide")}},
        {QStringLiteral("app://loadgame|qz42"), {QStringLiteral("game")}},
        // A web address holding the game-check text anywhere opens the game.
        {server.Url("/start?user=77qz4299"), {QStringLiteral("game")}},
        {server.Url("/QZ42"), {QStringLiteral("game")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        ASSERT_TRUE(pane->Load(server.Url("/start")));
        pane->host.events.clear();
        pane->Run(QStringLiteral("location.href = %1;").arg(QStringLiteral("\"%1\"").arg(c.address)));
        ASSERT_TRUE(WaitFor([&] { return pane->host.events.size() >= c.events.size(); }));
        // The same document is still there: the navigation was cancelled.
        EXPECT_EQ(pane->Run(QStringLiteral("window.marker")).toInt(), 1);
        EXPECT_EQ(pane->host.events, c.events);
    }
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.join(u' ').toStdString();
}

TEST_F(BrowserPane, OtherAppAddressesAreNotCommands) {
    const QString addresses[] = {
        QStringLiteral("app://minimize"),        // no "|": no command
        QStringLiteral("app://somethingelse|"),  // an unknown command
        QStringLiteral("app://exitgame"),
    };
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        ASSERT_TRUE(pane->Load(server.Url("/start")));
        pane->host.events.clear();
        pane->Run(QStringLiteral("location.href = \"%1\";").arg(address));
        // A command after it: its effect is the only one.
        pane->Run(QStringLiteral("location.href = 'app://minimize|';"));
        ASSERT_TRUE(WaitFor([&] { return !pane->host.events.isEmpty(); }));
        pane->Run(QStringLiteral("1"));
        EXPECT_EQ(pane->host.events, QStringList{QStringLiteral("hide")});
    }
    // Never handed to a program of the desktop either.
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.join(u' ').toStdString();
}

TEST_F(BrowserPane, SubFramesAreNeverFiltered) {
    // Inline frames that go to "app://minimize|" by their own script, or load an address
    // holding the game-check text; the top page learns when both have tried.
    server.SetPage("/inner", "<html><body><script>location.href = 'app://minimize|';"
                             "location.href = 'APP://EXITGAME|';"
                             "parent.postMessage('tried', '*');</script></body></html>");
    server.SetPage("/frames",
                   "<html><body><script>window.marker = 1; window.tried = 0;"
                   "window.addEventListener('message', function () { window.tried++; });</script>"
                   "<iframe src='app://minimize|'></iframe>"
                   "<iframe src='/inner'></iframe>"
                   "<iframe src='/start?qz42'></iframe></body></html>");
    const int proceed = static_cast<int>(NavigationAction::Proceed);
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    EXPECT_EQ(Decisions(QStringLiteral("location.href = '/frames';"), false, 2), QList<int>(2, proceed));
    ASSERT_TRUE(WaitFor([&] { return pane->Run(QStringLiteral("window.tried")).toInt() >= 1; }));
    EXPECT_TRUE(pane->host.events.isEmpty()) << pane->host.events.join(u' ').toStdString();
    // The top-level document is filtered as always, and its command is the only one.
    pane->Run(QStringLiteral("location.href = 'app://minimize|';"));
    ASSERT_TRUE(WaitFor([&] { return !pane->host.events.isEmpty(); }));
    pane->Run(QStringLiteral("1"));
    EXPECT_EQ(pane->host.events, QStringList{QStringLiteral("hide")});
    EXPECT_EQ(pane->Run(QStringLiteral("window.marker")).toInt(), 1);
}

TEST_F(BrowserPane, AddressesOpenedByTheLauncherAreFilteredToo) {
    // Navigations that the page's scripts never see: the engine asks the page object.
    const struct {
        QString address;
        QStringList events;
    } cases[] = {
        {server.Url("/start?uid=1qz42"), {QStringLiteral("game")}},
        {server.Url("/start?uid=1"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        pane->host.events.clear();
        QList<int> decided;
        auto connection = QObject::connect(pane->Page(), &CIEPage::NavigationDecided,
                                           [&](const QString&, bool main, int action) {
                                               if (main) decided << action;
                                           });
        pane->wnd.Navigate(c.address);
        ASSERT_TRUE(WaitFor([&] { return !decided.isEmpty(); }));
        QObject::disconnect(connection);
        pane->Run(QStringLiteral("1"));
        EXPECT_EQ(pane->host.events, c.events);
    }
}

TEST_F(BrowserPane, ALinkWithTheGameCheckOpensTheGame) {
    server.SetPage("/links", "<html><body><script>window.marker = 1;</script>"
                             "<a id='play' href='/play?code=qz42'>play</a>"
                             "<a id='cmd' href='app://loadgame|qz42'>play</a></body></html>");
    for (const char* id : {"play", "cmd"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(pane->Load(server.Url("/links")));
        pane->host.events.clear();
        pane->Run(QStringLiteral("document.getElementById('%1').click();").arg(QString::fromLatin1(id)));
        ASSERT_TRUE(WaitFor([&] { return !pane->host.events.isEmpty(); }));
        EXPECT_EQ(pane->host.events, QStringList{QStringLiteral("game")});
        EXPECT_EQ(pane->Run(QStringLiteral("window.marker")).toInt(), 1);
    }
}

TEST_F(BrowserPane, NewWindowsOpenTheGameOrTheUsersBrowser) {
    PageServer other;
    ASSERT_TRUE(other.Start());
    server.SetPage("/popups", "<html><body style='margin:0'><a id='out' target='_blank' href='" +
                                  other.Url("/news").toStdString() + "'>news</a>"
                                  "<p><button id='file' onclick=\"window.open('file:///etc/hostname'); window.open('about:blank')\">file</button></p>"
                                  "<p><button id='second' onclick=\"window.open('" + other.Url("/second").toStdString() +
                                  "')\">second</button></p></body></html>");
    ASSERT_TRUE(pane->Load(server.Url("/popups")));

    // A link to another site in a new window, clicked by the user: the user's browser,
    // no launcher effect.
    ASSERT_TRUE(pane->Click(QStringLiteral("document.getElementById('out')")));
    ASSERT_TRUE(WaitFor([&] { return !desktop.opened.isEmpty(); }));
    EXPECT_EQ(desktop.opened, QStringList{other.Url("/news")});

    // Requests with the game-check text open the game window instead, whether the engine
    // can carry the address or not.
    const QString gameWindows[] = {other.Url("/game?qz42"), QStringLiteral("app://loadgame|qz42")};
    for (const QString& address : gameWindows) {
        SCOPED_TRACE(address.toStdString());
        pane->host.events.clear();
        pane->Run(QStringLiteral("window.open('%1');").arg(address));
        ASSERT_TRUE(WaitFor([&] { return !pane->host.events.isEmpty(); }));
        EXPECT_EQ(pane->host.events, QStringList{QStringLiteral("game")});
    }
    EXPECT_EQ(desktop.opened.size(), 1);

    // Not a web address: nothing opens, even on a click.
    pane->host.events.clear();
    int handled = 0;
    QObject::connect(pane->Page(), &CIEPage::NewWindowHandled, [&] { ++handled; });
    ASSERT_TRUE(pane->Click(QStringLiteral("document.getElementById('file')")));
    // (The engine itself refuses the file address; the blank page reaches the pane.)
    ASSERT_TRUE(WaitFor([&] { return handled >= 1; }));
    ASSERT_TRUE(pane->Click(QStringLiteral("document.getElementById('second')")));
    ASSERT_TRUE(WaitFor([&] { return desktop.opened.size() >= 2; }));
    EXPECT_EQ(desktop.opened.last(), other.Url("/second"));
    EXPECT_EQ(desktop.opened.size(), 2);
    EXPECT_TRUE(pane->host.events.isEmpty());
}

TEST_F(BrowserPane, AnUnreachableStartPageShowsOurPageWithARetryLink) {
    const int port = server.Port();
    server.Stop();
    pane->Load(server.Url("/start"));
    ASSERT_TRUE(WaitFor([&] {
        return pane->Run(QStringLiteral("document.getElementById('retry') ? document.getElementById('retry').href : ''"))
                   .toString() == server.Url("/start");
    }));
    // The server comes back; the retry link loads the start page.
    ASSERT_TRUE(server.Start(port));
    pane->Run(QStringLiteral("document.getElementById('retry').click();"));
    ASSERT_TRUE(WaitFor([&] { return pane->Run(QStringLiteral("window.marker")).toInt() == 1; }));
    EXPECT_TRUE(pane->host.events.isEmpty());

    // Another site that cannot be reached keeps the engine's error page.
    PageServer gone;
    ASSERT_TRUE(gone.Start());
    const QString goneUrl = gone.Url("/x");
    gone.Stop();
    bool offline = false;
    QObject::connect(pane->Page(), &CIEPage::OfflinePageShown, [&] { offline = true; });
    EXPECT_FALSE(pane->Load(goneUrl));
    EXPECT_FALSE(offline);
}

TEST_F(BrowserPane, StorageIsPrivateToTheProcess) {
    QWebEngineProfile* profile = LauncherBrowserProfile();
    ASSERT_EQ(pane->Page()->profile(), profile);
    EXPECT_FALSE(profile->isOffTheRecord());
    // Below this process's temporary folder, and not the engine's shared default.
    EXPECT_TRUE(profile->persistentStoragePath().startsWith(QDir::tempPath() + QStringLiteral("/launcher-browser-")))
        << profile->persistentStoragePath().toStdString();
    EXPECT_NE(profile->persistentStoragePath(), QWebEngineProfile::defaultProfile()->persistentStoragePath());
    EXPECT_TRUE(profile->cachePath().startsWith(QDir::tempPath() + QStringLiteral("/launcher-browser-")));
    // The page can use its storage.
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    EXPECT_EQ(pane->Run(QStringLiteral("localStorage.setItem('k', 'v'); localStorage.getItem('k')")).toString(),
              QStringLiteral("v"));
    // Cookies, for the session and with a lifetime, last as long as the process: a later
    // load of the page still has them. They are kept in memory, so that no request waits
    // for a cookie database in a folder that goes with the process anyway.
    pane->Run(QStringLiteral("document.cookie = 'session=1'; document.cookie = 'lasting=2; max-age=3600'; 0"));
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    const QString cookies = pane->Run(QStringLiteral("document.cookie")).toString();
    EXPECT_TRUE(cookies.contains(QStringLiteral("session=1"))) << cookies.toStdString();
    EXPECT_TRUE(cookies.contains(QStringLiteral("lasting=2"))) << cookies.toStdString();
    EXPECT_EQ(profile->persistentCookiesPolicy(), QWebEngineProfile::NoPersistentCookies);
    QDirIterator files(profile->persistentStoragePath(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) EXPECT_NE(QFileInfo(files.next()).fileName(), QStringLiteral("Cookies"));
}

TEST(BrowserStorage, FoldersOfEndedProcessesAreRemoved) {
    QProcess running;
    running.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted(30000));
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", parent.path().toUtf8());
    struct Case {
        QString name;
        bool kept;
    } cases[] = {
        {QStringLiteral("launcher-browser-%1-AbCdEf").arg(running.processId()), true},
        {QStringLiteral("launcher-browser-%1-AbCdEf").arg(QCoreApplication::applicationPid()), true},
        {QStringLiteral("launcher-browser-notanumber"), true},
        {QStringLiteral("other-999999999"), true},
    };
    QDir temp(QDir::tempPath());
    for (const Case& c : cases) ASSERT_TRUE(temp.mkpath(c.name + QStringLiteral("/storage")));
    // A number above any process number the system hands out: that process has ended.
    const QString gone = QStringLiteral("launcher-browser-2147483646-XyZaBc");
    ASSERT_TRUE(temp.mkpath(gone + QStringLiteral("/storage")));
    RemoveStaleBrowserStorage();
    for (const Case& c : cases) EXPECT_EQ(temp.exists(c.name), c.kept) << c.name.toStdString();
    EXPECT_FALSE(temp.exists(gone));
    running.kill();
    running.waitForFinished(30000);
    qputenv("TMPDIR", oldTmp);
}

TEST_F(BrowserPane, NoScrollBars) {
    // A page much larger than the pane: without scroll bars the viewport keeps its width.
    server.SetPage("/tall", "<!DOCTYPE html><html><body style='margin:0'><div style='height:5000px;width:5000px'></div></body></html>");
    ASSERT_TRUE(pane->Load(server.Url("/tall")));
    EXPECT_EQ(pane->Run(QStringLiteral("window.innerWidth - document.documentElement.clientWidth")).toInt(), 0);
    EXPECT_EQ(pane->Run(QStringLiteral("window.innerHeight - document.documentElement.clientHeight")).toInt(), 0);
}

}  // namespace

