// The PX channel object: constants, login parsing, game arguments and the start of the game
// through the installed game host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Channel/GameHost.h"
#include "LauncherPX/ChannelSettingsAccess.h"
#include "LauncherPX/GameEntryPX.h"
#include "TelemetryReceiver.h"

namespace {

// A channel object whose telemetry goes nowhere (a closed local port).
std::unique_ptr<GameEntryPX> QuietEntry() {
    auto entry = std::make_unique<GameEntryPX>();
    entry->Telemetry().SetEndpoint("127.0.0.1", ClosedLocalPort());
    return entry;
}

TEST(GameEntryPX, TheProcessWideObjectAnswersTheEditionsConstants) {
    GameEntry& entry = theGameEntry;
    EXPECT_EQ(&entry, static_cast<GameEntry*>(&TheGameEntryPX()));
    EXPECT_TRUE(entry.ManagesInstallation());
    EXPECT_EQ(entry.GetVersionText(), u"100006");
    EXPECT_EQ(entry.GetVersion(), 100006);
    EXPECT_EQ(entry.GetTitle(), u"\u661F\u6D77\u7EAA\u5143");  // 星海纪元
    EXPECT_TRUE(entry.ParseCommandLine({u"-localgame", u"whatever"}));
    EXPECT_EQ(entry.GetHomeQuery(), u"");
    EXPECT_FALSE(entry.StartsGameDirectly());
    EXPECT_FALSE(entry.InstallsToUserFolder());
    EXPECT_FALSE(entry.ReservedFlagA());
    EXPECT_FALSE(entry.ReservedFlagB());
    EXPECT_EQ(entry.GetRedirectArguments(), u"");
    EXPECT_FALSE(entry.Allows64BitGame());
    EXPECT_EQ(entry.GetUserDataFolder(), u"brightvale/tovaPX");
    EXPECT_EQ(entry.GetChannelName(), "MIRA");
    EXPECT_FALSE(entry.HasTitleLinks());

    const std::string base = entry.GetResourceBaseUrl();
    EXPECT_EQ(base.rfind("http://", 0), 0u);
    EXPECT_EQ(base.back(), '/');

    std::vector<TitleLink> links(1);
    EXPECT_FALSE(entry.GetTitleLinks(links));
    EXPECT_EQ(links.size(), 1u);
}

TEST(GameEntryPX, ChannelSettingsAreReachable) {
    EXPECT_FALSE(ChannelTelemetryHost().empty());
    EXPECT_FALSE(ChannelReportHost().empty());
    EXPECT_FALSE(ChannelReportPassword().empty());
}

struct LoginCase {
    const char* name;
    std::vector<std::u16string> logins;  // handed to OnLogin one after another
    std::u16string puid, sid, ip, net;
    bool loggedIn;
    std::u16string gameArguments;
};

TEST(GameEntryPX, LoginQueriesSetTheFieldsTheyName) {
    const LoginCase cases[] = {
        {"example", {u"puid=42&sid=7&ip=10.0.0.1&net=1"}, u"42", u"7", u"10.0.0.1", u"1", true,
         u"PLATFORM=PX,puid=42,sid=7,ip=10.0.0.1,net=1"},
        {"keys ignore case", {u"PUID=5&Ip=10.0.0.1"}, u"5", u"", u"10.0.0.1", u"", true,
         u"PLATFORM=PX,PUID=5,Ip=10.0.0.1"},
        {"pieces without key or '='", {u"=5&puid&sid="}, u"", u"", u"", u"", true,
         u"PLATFORM=PX,=5,puid,sid="},
        {"later key wins", {u"puid=1&puid=2"}, u"2", u"", u"", u"", true,
         u"PLATFORM=PX,puid=1,puid=2"},
        {"value keeps later '='", {u"net=a=b"}, u"", u"", u"", u"a=b", true, u"PLATFORM=PX,net=a=b"},
        {"empty pieces and unknown keys", {u"&&x=1&sid=3&"}, u"", u"3", u"", u"", true,
         u"PLATFORM=PX,,,x=1,sid=3,"},
        {"empty query", {u""}, u"", u"", u"", u"", false, u"PLATFORM=PX,"},
        {"absent keys keep the earlier login", {u"puid=1&sid=2&ip=3&net=4", u"sid=9"}, u"1", u"9",
         u"3", u"4", true, u"PLATFORM=PX,sid=9"},
        {"empty login after a login keeps everything but the query",
         {u"puid=1&sid=2", u""}, u"1", u"2", u"", u"", true, u"PLATFORM=PX,"},
        {"non-ASCII key is not a known key", {u"\u0130p=1&puid=\u73A9"}, u"\u73A9", u"", u"", u"",
         true, u"PLATFORM=PX,\u0130p=1,puid=\u73A9"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = QuietEntry();
        for (const auto& query : c.logins) EXPECT_TRUE(entry->OnLogin(query));
        const PluginWatchFields fields = entry->LoginFields();
        EXPECT_EQ(fields.puid, c.puid);
        EXPECT_EQ(fields.sid, c.sid);
        EXPECT_EQ(fields.ip, c.ip);
        EXPECT_EQ(fields.net, c.net);
        EXPECT_EQ(fields.loggedIn, c.loggedIn);
        EXPECT_EQ(entry->IsStartAllowed(), c.loggedIn);
        EXPECT_EQ(entry->LoginQuery(), c.logins.back());
        EXPECT_EQ(entry->GetGameArguments(), c.gameArguments);
    }
}

// Records what StartGameIfReady asks of the windows.
class RecordingHost : public GameHost {
public:
    bool frame = true;
    bool windowAfterEnter = true;  // EnterGameMode creates the game window
    bool view = false;
    std::vector<std::string> calls;

    bool FrameExists() override { return frame; }
    void EnterGameMode() override {
        calls.push_back("EnterGameMode");
        window = window || windowAfterEnter;
    }
    bool GameWindowExists() override { return window; }
    bool GameWindowHasView() override { return view; }
    void CreateGameView() override {
        calls.push_back("CreateGameView");
        view = true;
    }
    void StartGame() override { calls.push_back("StartGame"); }

private:
    bool window = false;
};

class InstalledHost {
public:
    explicit InstalledHost(GameHost* host) { InstallGameHost(host); }
    ~InstalledHost() { InstallGameHost(nullptr); }
};

TEST(GameEntryPX, StartGameIfReadyDrivesTheWindowsOnlyAfterLogin) {
    struct Case {
        const char* name;
        bool installHost;
        bool frame;
        std::u16string login;
        bool windowAfterEnter;
        bool view;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no host installed", false, true, u"puid=1", true, false, {}},
        {"no main frame", true, false, u"puid=1", true, false, {}},
        {"not logged in", true, true, u"", true, false, {}},
        {"first start creates the view", true, true, u"puid=1", true, false,
         {"EnterGameMode", "CreateGameView", "StartGame"}},
        {"view already there", true, true, u"puid=1", true, true, {"EnterGameMode", "StartGame"}},
        {"game window not created", true, true, u"puid=1", false, false, {"EnterGameMode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = QuietEntry();
        entry->OnLogin(c.login);
        RecordingHost host;
        host.frame = c.frame;
        host.windowAfterEnter = c.windowAfterEnter;
        host.view = c.view;
        InstalledHost installed(c.installHost ? &host : nullptr);
        entry->StartGameIfReady();
        EXPECT_EQ(host.calls, c.calls);
    }
}

TEST(GameEntryPX, RepeatedStartsAskTheViewAgainButCreateItOnce) {
    auto entry = QuietEntry();
    entry->OnLogin(u"puid=1");
    RecordingHost host;
    InstalledHost installed(&host);
    entry->StartGameIfReady();
    entry->StartGameIfReady();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"EnterGameMode", "CreateGameView", "StartGame",
                                                    "EnterGameMode", "StartGame"}));
}

}  // namespace
