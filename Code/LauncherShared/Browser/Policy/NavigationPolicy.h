// What the launcher does with a navigation of its browser pane. Pure decisions: the pane
// applies them (hides the window, quits, enters game mode) and cancels the navigation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class NavigationAction {
    Proceed,            // the engine loads the address as usual
    HideMainWindow,     // "app://minimize|"
    HideAndQuit,        // "app://exitgame|"
    EnterGameMode,      // the address contains the configured game-check text
};

struct NavigationContext {
    std::string_view gameCheck;   // the configuration's gameCheck value, used as stored
    bool mainWindowExists = true;
    bool mainFrameExists = true;
};

// A navigation of the top-level frame (sub-frames are never filtered). The address is the
// exact text the page asked for; the tests run on an ASCII lower-cased copy and are
// substring searches. Every action but Proceed cancels the navigation.
NavigationAction DecideTopLevelNavigation(std::string_view address, const NavigationContext& context);

// A request to open a new window: only the game-check text acts on it.
NavigationAction DecideNewWindow(std::string_view address, const NavigationContext& context);

std::string AsciiLower(std::string_view text);

// True when both addresses have the same scheme, host and port (default ports filled in).
bool IsSameOrigin(std::string_view address, std::string_view homeUrl);

// The origin of a web address in the form a page sees as location.origin: lower-case
// scheme and host, the port only when it is not the scheme's default. Empty for anything
// but http and https addresses with a host (about:, data:, file:, "app://" commands).
std::string OriginOf(std::string_view address);

// The origins the launcher obeys: the start page's own and those the channel lists
// (separated by spaces, tabs, commas or semicolons; entries that name no origin are
// left out). The start page's comes first; no origin appears twice.
std::vector<std::string> TrustedOrigins(std::string_view homeUrl, std::string_view allowedOrigins);

// True when the document at address may drive the launcher: the bridge's calls, the
// "app://" commands and the game-check rule act only for such documents.
bool IsTrustedOrigin(std::string_view address, const std::vector<std::string>& trustedOrigins);
