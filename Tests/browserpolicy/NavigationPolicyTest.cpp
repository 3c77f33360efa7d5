#include <gtest/gtest.h>

#include "Browser/Policy/BridgeCommands.h"
#include "Browser/Policy/NavigationPolicy.h"

namespace {

using A = NavigationAction;

TEST(NavigationPolicy, TopLevelRulesInOrder) {
    struct Case {
        const char* address;
        const char* gameCheck;
        bool mainWindow, frame;
        NavigationAction expected;
    } cases[] = {
        {"app://minimize|", "4417", true, true, A::HideMainWindow},
        {"APP://MINIMIZE|anything", "4417", true, true, A::HideMainWindow},
        {"http://x/#app://minimize|", "4417", true, true, A::HideMainWindow},
        {"app://minimize", "4417", true, true, A::Proceed},
        {"app://exitgame|", "4417", true, true, A::HideAndQuit},
        {"app://exitgame|app://minimize|", "4417", true, true, A::HideMainWindow},
        {"app://loadgame|4417", "4417", true, true, A::EnterGameMode},
        {"http://127.0.0.1:8080/client/index?uid=944170", "4417", true, true, A::EnterGameMode},
        {"app://other", "4417", true, true, A::Proceed},
        {"about:blank", "", true, true, A::EnterGameMode},
        {"about:blank", "4417", true, true, A::Proceed},
        {"app://minimize|", "4417", false, true, A::Proceed},
        {"app://minimize|4417", "4417", false, true, A::EnterGameMode},
        {"app://exitgame|", "4417", false, false, A::Proceed},
        {"app://loadgame|4417", "4417", true, false, A::Proceed},
        {"APP://LOADGAME|ABC", "abc", true, true, A::EnterGameMode},
        {"app://loadgame|abc", "ABC", true, true, A::Proceed},
    };
    for (const auto& c : cases) {
        NavigationContext context{c.gameCheck, c.mainWindow, c.frame};
        EXPECT_EQ(DecideTopLevelNavigation(c.address, context), c.expected)
            << c.address << " gameCheck=" << c.gameCheck;
    }
}

TEST(NavigationPolicy, NewWindowsOnlyAnswerTheGameCheck) {
    NavigationContext context{"4417", true, true};
    EXPECT_EQ(DecideNewWindow("http://x/play?4417", context), A::EnterGameMode);
    EXPECT_EQ(DecideNewWindow("app://minimize|", context), A::Proceed);
    EXPECT_EQ(DecideNewWindow("http://forum.example/", context), A::Proceed);
    EXPECT_EQ(DecideNewWindow("http://x/", NavigationContext{"", true, true}), A::EnterGameMode);
    EXPECT_EQ(DecideNewWindow("http://x/4417", NavigationContext{"4417", true, false}), A::Proceed);
}

TEST(NavigationPolicy, SameOriginComparesSchemeHostAndPort) {
    const char* home = "http://127.0.0.1:8080/client/index?x=1";
    struct Case {
        const char* address;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8080/client/other", true},
        {"HTTP://127.0.0.1:8080", true},
        {"http://127.0.0.1:8081/client/index", false},
        {"https://127.0.0.1:8080/client/index", false},
        {"http://127.0.0.2:8080/", false},
        {"http://evil.example/?http://127.0.0.1:8080/", false},
        {"http://127.0.0.1:8080@evil.example/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSameOrigin(c.address, home), c.same) << c.address;
    EXPECT_TRUE(IsSameOrigin("http://Example.com/a", "http://example.com:80/b"));
    EXPECT_TRUE(IsSameOrigin("https://[::1]:9/a", "https://[::1]:9"));
}

TEST(NavigationPolicy, OriginsAsPagesSeeThem) {
    struct Case {
        const char* address;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:8080/client/index?x=1", "http://127.0.0.1:8080"},
        {"HTTPS://Login.Example.com:443/a", "https://login.example.com"},
        {"http://example.com:80", "http://example.com"},
        {"https://example.com:80/", "https://example.com:80"},
        {"http://user:pw@example.com/", "http://example.com"},
        {"http://[::1]:9/", "http://[::1]:9"},
        {"http://evil.example\\@example.com/", ""},
        {"http://exa mple.com/", ""},
        {"http://example.com:99999/", ""},
        {"http://example.com:x/", ""},
        {"app://minimize|", ""},
        {"file:///etc/hostname", ""},
        {"about:blank", ""},
        {"data:text/html,x", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OriginOf(c.address), c.origin) << c.address;
}

TEST(NavigationPolicy, TrustedOriginsAreTheStartPagesAndTheChannelsList) {
    using List = std::vector<std::string>;
    struct Case {
        const char* home;
        const char* allowed;
        List origins;
    } cases[] = {
        {"http://127.0.0.1:8080/client/index", "", {"http://127.0.0.1:8080"}},
        {"http://example.com/start", "https://example.com https://login.example.com",
         {"http://example.com", "https://example.com", "https://login.example.com"}},
        // Any separator; paths are dropped; repeats and entries that name no origin go.
        {"http://example.com/", " https://example.com/path;https://example.com:443,\tnot-an-origin\n file:///x ",
         {"http://example.com", "https://example.com"}},
        {"about:blank", "http://b.example", {"http://b.example"}},
        {"", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TrustedOrigins(c.home, c.allowed), c.origins) << c.home << " | " << c.allowed;

    const List trusted = TrustedOrigins("http://example.com/start", "https://login.example.com");
    struct Check {
        const char* address;
        bool trusted;
    } checks[] = {
        {"http://example.com/other?q", true},
        {"http://EXAMPLE.com:80/", true},
        {"https://login.example.com/sso", true},
        {"https://example.com/", false},
        {"http://login.example.com/", false},
        {"http://example.com:8080/", false},
        {"http://evil.example/?http://example.com/", false},
        {"http://example.com@evil.example/", false},
        {"http://example.com.evil.example/", false},
        {"about:blank", false},
        {"data:text/html,http://example.com", false},
    };
    for (const auto& c : checks) EXPECT_EQ(IsTrustedOrigin(c.address, trusted), c.trusted) << c.address;
    EXPECT_FALSE(IsTrustedOrigin("http://example.com/", {}));
}

TEST(BridgeCommands, ExactNamesOnly) {
    EXPECT_EQ(ParseBridgeCommand(u"login"), BridgeCommand::Login);
    EXPECT_EQ(ParseBridgeCommand(u"version"), BridgeCommand::Version);
    EXPECT_EQ(ParseBridgeCommand(u"startgame"), BridgeCommand::StartGame);
    EXPECT_EQ(ParseBridgeCommand(u"Login"), BridgeCommand::None);
    EXPECT_EQ(ParseBridgeCommand(u"getNewMsg"), BridgeCommand::None);
    EXPECT_EQ(ParseBridgeCommand(u""), BridgeCommand::None);
}

}  // namespace
