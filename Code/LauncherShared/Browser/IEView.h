// The web view that fills the browser pane, its page (the navigation and new-window
// filters) and the window.external bridge the start page calls.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <string>
#include <vector>

#include "Browser/Policy/NavigationPolicy.h"

class BrowserHost;
class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;

// The object behind window.external. Scripts reach it through a QWebChannel; the
// document-creation script queues the calls made before the channel is ready and delivers
// them in order. Only documents of the start page's origin, or of an origin the channel
// allows, may drive the launcher; the channel is open to the top-level document only
// (frames of its origin call through it).
class CIEBridge : public QObject {
    Q_OBJECT

public:
    CIEBridge(QWebEnginePage* page, BrowserHost* host, QObject* parent);

    // window.external members.
    Q_INVOKABLE void Invoke_Client(const QString& command, const QString& argument);
    Q_INVOKABLE void getNewMsg(const QString& text);
    Q_INVOKABLE void getGsName(const QString& text);
    // A top-level navigation that the page's script stopped because the launcher acts on
    // it (the engine would lose "app://" addresses and any "|"): the exact text as the
    // page asked. Acted on only for a document the launcher obeys.
    Q_INVOKABLE void navigationRequested(const QString& address);
    // The same for a new-window request with the game-check text.
    Q_INVOKABLE void newWindowRequested(const QString& address);

signals:
    // Every bridge call that passed the origin check (tests and diagnostics).
    void CallAccepted(const QString& command, const QString& argument);
    // A bridge call from a document of another origin, ignored.
    void CallRefused(const QString& command, const QString& origin);

private:
    // True when the calling document (the top-level one) is of an origin the launcher
    // obeys; otherwise logs the call and emits CallRefused with refusedName.
    bool FromTrustedDocument(const char* member, const QString& refusedName);

    QWebEnginePage* page_;
    BrowserHost* host_;
};

class CIEPage : public QWebEnginePage {
    Q_OBJECT

public:
    CIEPage(QWebEngineProfile* profile, BrowserHost* host, QObject* parent);

    // The filters' context: the configuration's gameCheck and what exists right now.
    NavigationContext Context(const std::string& gameCheck) const;
    // The origins whose documents the launcher obeys: the start page's and the channel's
    // list.
    std::vector<std::string> TrustedOrigins() const;
    bool IsTrusted(const QUrl& address) const;
    // Carries out an acting decision (never Proceed). The effects run once the engine's
    // callback has returned, so they may hide or delete the pane safely.
    void Apply(NavigationAction action);
    // Top-level navigation filter on the exact address text, for a request that a
    // trusted document or the launcher made; true when it acted (and so the navigation is
    // cancelled).
    bool FilterTopLevel(const std::string& address);
    // New-window filter for a trusted document's request with the game-check text.
    void FilterNewWindow(const std::string& address);
    // A click or key press in the view: the next new window the engine reports as the
    // user's own may open in the user's browser.
    void NoteUserInput() { userInput_ = true; }

    BrowserHost* Host() const { return host_; }
    CIEBridge* Bridge() const { return bridge_; }

signals:
    // Every navigation the engine asked about, with the filter's decision (a
    // NavigationAction; sub-frames always proceed). Tests and diagnostics.
    void NavigationDecided(const QString& address, bool mainFrame, int action);
    // A new-window request handed to the user's browser.
    void OpenedOutside(const QUrl& url);
    // Every new-window request of the engine, and whether it went to the user's browser.
    void NewWindowHandled(const QUrl& url, bool openedOutside);
    // The offline page replaced an unreachable start page.
    void OfflinePageShown(const QUrl& failedUrl);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void OnNewWindow(QWebEngineNewWindowRequest& request);
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void ShowOfflinePage(const QUrl& failedUrl);

    BrowserHost* host_;
    QWebChannel* channel_;
    CIEBridge* bridge_;
    std::string allowedOrigins_;
    bool loadingOwnPage_ = false;
    // The last top-level address the engine asked about: a redirect's asker.
    QUrl lastTopLevel_;
    bool userInput_ = false;
};

class CIEView : public QWebEngineView {
    Q_OBJECT

public:
    CIEView(BrowserHost* host, QWidget* parent);

    CIEPage* Page() const { return page_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CIEPage* page_ = nullptr;
};

// The document-creation script (window.external and the catch of what the launcher acts
// on), for the given gameCheck value and the origins the launcher obeys (as pages see
// them in location.origin).
QString BrowserBridgeScript(const QString& gameCheck, const QStringList& trustedOrigins);
