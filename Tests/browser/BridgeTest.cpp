// window.external: the command dispatch, the queue for calls made before the channel is
// up, and the origin check.
#include <gtest/gtest.h>

#include "BrowserTestSupport.h"

using namespace browsertest;

namespace {

// Fixture for the bridge tests: a local page server, a client config whose home is that server's
// /start page with game-check "qz42", a fresh pane, and two lists that record every call its
// bridge accepts or refuses.
class Bridge : public ::testing::Test {
protected:
    // The signal connections are made as soon as the pane exists and before any load, so calls
    // from a page's very first script are recorded too.
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        UseConfig(server.Url("/start"), QStringLiteral("qz42"));
        pane = std::make_unique<Pane>();
        // Each accepted call is stored as command(argument), for example "version(7)", which is
        // the form every expectation below compares against.
        QObject::connect(pane->Page()->Bridge(), &CIEBridge::CallAccepted,
                         [this](const QString& command, const QString& argument) {
                             accepted << command + QStringLiteral("(") + argument + QStringLiteral(")");
                         });
        // A refused call keeps only its command name; its argument is dropped.
        QObject::connect(pane->Page()->Bridge(), &CIEBridge::CallRefused,
                         [this](const QString& command, const QString&) { refused << command; });
    }
    // The pane, which loads from the server, is released before the server stops.
    void TearDown() override {
        pane.reset();
        server.Stop();
    }

    PageServer server;
    std::unique_ptr<Pane> pane;
    // Both lists grow over a whole test and are never cleared, so tests wait on their sizes
    // relative to an earlier count.
    QStringList accepted, refused;
};

TEST_F(Bridge, CallsFromThePagesFirstScriptAreQueuedAndKeepTheirOrder) {
    // The page's first script runs before the channel can be up.
    server.SetPage("/start",
                   "<html><head><script>"
                   "window.external.getNewMsg('m');"
                   "window.external.Invoke_Client('version', '7');"
                   "window.external.Invoke_Client('Login', 'puid=1');"
                   "window.external.getGsName('g');"
                   "window.external.Invoke_Client('startgame', '');"
                   "window.external.Invoke_Client('version', '8');"
                   "</script></head><body>start</body></html>");
    // The address differs from the configured home URL by its query; the calls are still accepted,
    // so the check does not demand the exact home address.
    ASSERT_TRUE(pane->Load(server.Url("/start?from=test")));
    // Six is the number of bridge calls in the page's script; all of them must arrive before the
    // order is compared.
    ASSERT_TRUE(WaitFor([&] { return accepted.size() >= 6; }));
    EXPECT_EQ(accepted, (QStringList{QStringLiteral("getNewMsg(m)"), QStringLiteral("version(7)"),
                                     QStringLiteral("Login(puid=1)"), QStringLiteral("getGsName(g)"),
                                     QStringLiteral("startgame()"), QStringLiteral("version(8)")}));
    // "Login" in another letter case does nothing; the members without effect neither.
    EXPECT_EQ(pane->host.events,
              (QStringList{QStringLiteral("task:7"), QStringLiteral("loading"), QStringLiteral("task:8")}));
    // Nothing is refused: every call came from the start page's own origin.
    EXPECT_TRUE(refused.isEmpty());
}

// Table-driven: each call is paired with the host events it must cause. Command names are matched
// by exact case, so 'login' acts and 'LOGIN' does nothing, and a missing argument behaves like an
// empty one.
TEST_F(Bridge, CommandDispatch) {
    server.SetPage("/start", "<html><body>start</body></html>");
    struct Case {
        QString call;
        QStringList events;
    } cases[] = {
        {QStringLiteral("Invoke_Client('login', 'puid=5&sid=2&ip=1.2.3.4&net=1')"),
         {QStringLiteral("login:puid=5&sid=2&ip=1.2.3.4&net=1"), QStringLiteral("loading")}},
        // An empty login still shows the loading screen; the channel decides it is no login.
        {QStringLiteral("Invoke_Client('login', '')"), {QStringLiteral("login:"), QStringLiteral("loading")}},
        {QStringLiteral("Invoke_Client('login')"), {QStringLiteral("login:"), QStringLiteral("loading")}},
        {QStringLiteral("Invoke_Client('startgame', 'ignored')"), {QStringLiteral("loading")}},
        {QStringLiteral("Invoke_Client('version', '1024')"), {QStringLiteral("task:1024")}},
        {QStringLiteral("Invoke_Client('LOGIN', 'puid=5')"), {}},
        {QStringLiteral("Invoke_Client('StartGame', '')"), {}},
        {QStringLiteral("Invoke_Client('Version', '3')"), {}},
        {QStringLiteral("Invoke_Client('minimize', '')"), {}},
        {QStringLiteral("getNewMsg('x')"), {}},
        {QStringLiteral("getGsName('y')"), {}},
    };
    // One page serves all cases; only the host's events are cleared between them.
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call.toStdString());
        pane->host.events.clear();
        // Two more accepted calls are awaited: the call under test and the marker. Calls with no
        // effect, such as 'minimize', are still accepted, so the count works for every case.
        const qsizetype before = accepted.size();
        // Each call is followed by a marker call; once the marker arrives, the call
        // before it has been handled.
        pane->Run(QStringLiteral("window.external.%1; window.external.getGsName('marker');").arg(c.call));
        ASSERT_TRUE(WaitFor([&] { return accepted.size() >= before + 2; }));
        // The marker being last shows the calls were handled in the order they were made.
        EXPECT_EQ(accepted.last(), QStringLiteral("getGsName(marker)"));
        EXPECT_EQ(pane->host.events, c.events);
    }
    // Without a main frame the loading screen cannot be asked for; nothing breaks.
    pane->host.frame = false;
    pane->host.events.clear();
    pane->Run(QStringLiteral("window.external.Invoke_Client('startgame', ''); window.external.getGsName('marker');"));
    ASSERT_TRUE(WaitFor([&] { return accepted.last() == QStringLiteral("getGsName(marker)") && accepted.size() >= 2; }));
    EXPECT_TRUE(pane->host.events.isEmpty());
}

// A page served by a second server, on another port, is another origin: each of its bridge calls
// is refused and none reaches the host.
TEST_F(Bridge, CallsFromAnotherOriginAreIgnored) {
    PageServer other;
    ASSERT_TRUE(other.Start());
    const std::string calls =
        "<html><head><script>"
        "window.external.Invoke_Client('login', 'puid=9');"
        "window.external.Invoke_Client('version', '9');"
        "window.external.Invoke_Client('startgame', '');"
        "</script></head><body>elsewhere</body></html>";
    other.SetPage("/page", calls);
    // The link's target is built from the other server's address, so the navigation happens from
    // inside the start page.
    server.SetPage("/start", "<html><body><a id='away' href='" + other.Url("/page").toStdString() + "'>away</a></body></html>");
    // The start page links to another site; that site's calls reach nothing.
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    pane->Run(QStringLiteral("document.getElementById('away').click();"));
    // Three calls in the other site's script, so three refusals.
    ASSERT_TRUE(WaitFor([&] { return refused.size() >= 3; }));
    EXPECT_EQ(refused, (QStringList{QStringLiteral("login"), QStringLiteral("version"), QStringLiteral("startgame")}));
    EXPECT_TRUE(accepted.isEmpty());
    EXPECT_TRUE(pane->host.events.isEmpty());

    // Same host, other port: another origin too. The start page's own origin with another
    // path is accepted.
    server.SetPage("/deeper/page", calls);
    // Another path and query on the start server's origin; the same three calls are now accepted.
    ASSERT_TRUE(pane->Load(server.Url("/deeper/page?x=1")));
    ASSERT_TRUE(WaitFor([&] { return accepted.size() >= 3; }));
    // 'login' gives its login event plus "loading", 'version' gives a task event, and 'startgame'
    // gives a second "loading", four events in all.
    EXPECT_EQ(pane->host.events, (QStringList{QStringLiteral("login:puid=9"), QStringLiteral("loading"),
                                              QStringLiteral("task:9"), QStringLiteral("loading")}));
    // The count stays at the three from the other site: nothing new was refused.
    EXPECT_EQ(refused.size(), 3);
}

TEST_F(Bridge, FramesOfTheStartPagesOriginCallThroughTheTopDocument) {
    // The frame calls the bridge, the interface's event members (no script error), and
    // asks for a window with the game-check text; then tells the top page it got through.
    server.SetPage("/frame",
                   "<html><body><script>"
                   "window.external.Invoke_Client('version', '5');"
                   "window.external.BeforeNavigate2(null, 'x', 0, '', null, '', false);"
                   "window.external.DocumentComplete(null, 'x');"
                   "window.open('/play?qz42');"
                   "window.external.getGsName('frame');"
                   "parent.postMessage('through', '*');"
                   "</script></body></html>");
    server.SetPage("/start", "<html><body><script>window.answer = '';"
                             "window.addEventListener('message', function (e) { window.answer = e.data; });</script>"
                             "<iframe src='/frame'></iframe></body></html>");
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    // The frame's last bridge call is the signal that all its earlier calls have been handled.
    ASSERT_TRUE(WaitFor([&] { return accepted.contains(QStringLiteral("getGsName(frame)")); }));
    // An empty script round trip, so effects queued behind the calls have run before the checks.
    pane->Run(QStringLiteral("1"));
    EXPECT_EQ(accepted, (QStringList{QStringLiteral("version(5)"), QStringLiteral("getGsName(frame)")}));
    // "game" comes from the frame's window.open, whose address holds the game-check text.
    // BeforeNavigate2 and DocumentComplete never appear among the accepted calls.
    EXPECT_EQ(pane->host.events, (QStringList{QStringLiteral("task:5"), QStringLiteral("game")}));
    // postMessage is delivered asynchronously, so the answer is polled for.
    ASSERT_TRUE(WaitFor([&] { return !pane->Run(QStringLiteral("window.answer")).toString().isEmpty(); }));
    EXPECT_EQ(pane->Run(QStringLiteral("window.answer")).toString(), QStringLiteral("through"));
    // The top document has the same members; the event members return nothing.
    EXPECT_EQ(pane->Run(QStringLiteral("[typeof window.external.BeforeNavigate2, typeof window.external.DocumentComplete,"
                                       " String(window.external.BeforeNavigate2()), String(window.external.DocumentComplete())].join()"))
                  .toString(),
              QStringLiteral("function,function,undefined,undefined"));
    EXPECT_TRUE(refused.isEmpty());
}

// An origin that is neither the start page's nor related to it is accepted when the pane is given
// a list of allowed origins that contains it.
TEST_F(Bridge, OriginsTheChannelAllowsAreObeyed) {
    PageServer sister;
    ASSERT_TRUE(sister.Start());
    sister.SetPage("/login", "<html><head><script>"
                             "window.external.Invoke_Client('login', 'puid=3');"
                             "window.external.Invoke_Client('version', '6');"
                             "</script></head><body>login</body></html>");
    // Scheme, host and port, matching the form the sister server's Url produces.
    const std::string sisterOrigin = "http://127.0.0.1:" + std::to_string(sister.Port());
    // Listed among others, with a path and another separator.
    pane = std::make_unique<Pane>("https://example.com " + sisterOrigin + "/any/path;http://other.example");
    // The pane from SetUp is gone along with its connections, so the recording has to be connected
    // again on the new one.
    QObject::connect(pane->Page()->Bridge(), &CIEBridge::CallAccepted,
                     [this](const QString& command, const QString& argument) {
                         accepted << command + QStringLiteral("(") + argument + QStringLiteral(")");
                     });
    QObject::connect(pane->Page()->Bridge(), &CIEBridge::CallRefused,
                     [this](const QString& command, const QString&) { refused << command; });
    // The configured home is still the first server's /start, so these calls can only be accepted
    // because of the list.
    ASSERT_TRUE(pane->Load(sister.Url("/login")));
    ASSERT_TRUE(WaitFor([&] { return accepted.size() >= 2; }));
    pane->Run(QStringLiteral("1"));
    EXPECT_EQ(pane->host.events,
              (QStringList{QStringLiteral("login:puid=3"), QStringLiteral("loading"), QStringLiteral("task:6")}));
    EXPECT_TRUE(refused.isEmpty());
}

// A frame from another origin gets neither the bridge members nor the web channel transport.
TEST_F(Bridge, AnInlineFrameHasNoBridge) {
    PageServer other;
    ASSERT_TRUE(other.Start());
    other.SetPage("/frame",
                  "<html><body><script>"
                  "var kind = typeof window.external.Invoke_Client + typeof window.external.BeforeNavigate2;"
                  "var transport = typeof qt !== 'undefined' && !!qt.webChannelTransport;"
                  "parent.postMessage(kind + ',' + transport, '*');"
                  "</script></body></html>");
    server.SetPage("/start", "<html><body><script>window.answer = '';"
                             "window.addEventListener('message', function (e) { window.answer = e.data; });</script>"
                             "<iframe src='" + other.Url("/frame").toStdString() + "'></iframe></body></html>");
    ASSERT_TRUE(pane->Load(server.Url("/start")));
    ASSERT_TRUE(WaitFor([&] { return !pane->Run(QStringLiteral("window.answer")).toString().isEmpty(); }));
    // The two typeof results are joined directly, then the transport flag follows a comma;
    // "undefinedundefined,false" means nothing was injected.
    EXPECT_EQ(pane->Run(QStringLiteral("window.answer")).toString(), QStringLiteral("undefinedundefined,false"));
}

}  // namespace
