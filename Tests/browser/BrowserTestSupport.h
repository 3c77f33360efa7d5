// Shared pieces of the browser tests: a page server on 127.0.0.1, a host that records
// what the page asked the launcher to do, and waits on conditions.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Browser/BrowserHost.h"
#include "Browser/IEView.h"
#include "Browser/IEWnd.h"
#include "Windows/WindowRegistry.h"
#include "ServerThread.h"

namespace httplib {
class Server;
}

namespace browsertest {

// Serves fixed pages (path -> HTML) on 127.0.0.1 from its own thread.
class PageServer {
public:
    PageServer();
    ~PageServer();
    // Listens on port (0: any free port); false when it cannot.
    bool Start(int port = 0);
    void Stop();
    void SetPage(const std::string& path, const std::string& html);
    int Port() const { return port_; }
    QString Url(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    testsupport::ServerThread serving_;
    std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    int port_ = 0;
};

// Records every effect, in order, as short words: "hide", "quit", "game", "loading",
// "login:<query>", "task:<version>".
class RecordingHost : public BrowserHost, public FrameOperations {
public:
    QStringList events;
    bool mainWindow = true;
    bool frame = true;

    bool MainWindowExists() override { return mainWindow; }
    void HideMainWindow() override { events << QStringLiteral("hide"); }
    FrameOperations* Frame() override { return frame ? this : nullptr; }
    void Login(const std::u16string& query) override { events << QStringLiteral("login:") + QString::fromStdU16String(query); }
    void StartTask(const std::u16string& version) override {
        events << QStringLiteral("task:") + QString::fromStdU16String(version);
    }
    void ShowLoadingScreen() override { events << QStringLiteral("loading"); }
    void EnterGameMode() override { events << QStringLiteral("game"); }
    void QuitLauncher() override { events << QStringLiteral("quit"); }
};

// Processes events until condition holds or the generous limit passes.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 30000);

// Loads the launcher configuration with these two values.
void UseConfig(const QString& homeUrl, const QString& gameCheck);

// A pane shown on screen with its own recording host.
struct Pane {
    RecordingHost host;
    CIEWnd wnd;
    Pane();
    CIEPage* Page() const { return wnd.View()->Page(); }
    // Navigates and waits until the page has finished loading; true when it loaded.
    bool Load(const QString& address);
    // Runs a script in the page and waits for its result.
    QVariant Run(const QString& script);
};

}  // namespace browsertest
