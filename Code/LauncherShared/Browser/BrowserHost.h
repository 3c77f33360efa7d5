// What the browser pane acts on: the main launcher window that owns it, the main frame and
// the channel. The owner supplies it, so the pane does not depend on the window classes
// above it and a test can watch every effect.
#pragma once

#include <string>

class FrameOperations;

class BrowserHost {
public:
    virtual ~BrowserHost() = default;
    // False once the main launcher window is gone.
    virtual bool MainWindowExists() = 0;
    // Hides the main launcher window together with the pane.
    virtual void HideMainWindow() = 0;
    // The main frame, or null when there is none.
    virtual FrameOperations* Frame() = 0;
    // The channel's OnLogin with the page's login query.
    virtual void Login(const std::u16string& query) = 0;
    // Starts the launcher task for that game version.
    virtual void StartTask(const std::u16string& version) = 0;
    // Origins besides the start page's whose pages the pane obeys (the channel's list,
    // separated by spaces); read when the pane is made.
    virtual std::string AllowedOrigins() = 0;
};
