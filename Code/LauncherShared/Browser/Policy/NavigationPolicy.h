// What the launcher does with a navigation of its browser pane. Pure decisions: the pane
// applies them (hides the window, quits, enters game mode) and cancels the navigation.
#pragma once

#include <string>
#include <string_view>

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
// The script bridge answers only documents of the start page's origin.
bool IsSameOrigin(std::string_view address, std::string_view homeUrl);
