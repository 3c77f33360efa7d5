// Shared pieces of the browser tests: a page server on 127.0.0.1, a host that records
// what the page asked the launcher to do, and waits on conditions.
#pragma once

#include <QObject>
#include <QPoint>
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
    // Answers path with a 302 to location.
    void SetRedirect(const std::string& path, const std::string& location);
    // Serves a script (text/javascript).
    void SetScript(const std::string& path, const std::string& source);
    int Port() const { return port_; }
    QString Url(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    testsupport::ServerThread serving_;
    std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::string> scripts_;
    int port_ = 0;
};

// Records every effect, in order, as short words: "hide", "quit", "game", "loading",
// "login:<query>", "task:<version>".
class RecordingHost : public BrowserHost, public FrameOperations {
public:
    QStringList events;
    std::string allowedOrigins;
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
    std::string AllowedOrigins() override { return allowedOrigins; }
};

// Records the addresses handed to the desktop, so no test starts a real browser.
class DesktopOpener : public QObject {
    Q_OBJECT
public:
    QStringList opened;
    DesktopOpener();
    ~DesktopOpener() override;
public slots:
    void Open(const QUrl& url) { opened << url.toString(); }
};

// Processes events until condition holds or the generous limit passes.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 30000);

// Loads the launcher configuration with these two values.
void UseConfig(const QString& homeUrl, const QString& gameCheck);

// A pane shown on screen with its own recording host.
struct Pane {
    RecordingHost host;
    CIEWnd wnd;
    // allowedOrigins: the channel's list of further origins the pane obeys.
    explicit Pane(const std::string& allowedOrigins = {});
    CIEPage* Page() const { return wnd.View()->Page(); }
    // Navigates and waits until the page has finished loading; true when it loaded.
    bool Load(const QString& address);
    // Runs a script in the page and waits for its result.
    QVariant Run(const QString& script);
    // A real click of the mouse (as the user's) at the centre of the element the script
    // expression names, in the top document's coordinates; false when there is no such
    // element.
    bool Click(const QString& element);
    // A real click at a point of the view.
    void ClickAt(QPoint point);
};

}  // namespace browsertest
