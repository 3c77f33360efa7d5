// The web view that fills the browser pane, its page (the navigation and new-window
// filters) and the window.external bridge the start page calls.
#pragma once

#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "Browser/Policy/NavigationPolicy.h"

class BrowserHost;
class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;

// The object behind window.external. Scripts reach it through a QWebChannel; the
// document-creation script queues the calls made before the channel is ready and delivers
// them in order. Only documents of the start page's origin may drive the launcher.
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
    // page asked.
    Q_INVOKABLE void navigationRequested(const QString& address);
    // The same for a new-window request.
    Q_INVOKABLE void newWindowRequested(const QString& address);

signals:
    // Every bridge call that passed the origin check (tests and diagnostics).
    void CallAccepted(const QString& command, const QString& argument);
    // A bridge call from a document of another origin, ignored.
    void CallRefused(const QString& command, const QString& origin);

private:
    bool FromStartPageOrigin(const char* member, const QString& command);

    QWebEnginePage* page_;
    BrowserHost* host_;
};

class CIEPage : public QWebEnginePage {
    Q_OBJECT

public:
    CIEPage(QWebEngineProfile* profile, BrowserHost* host, QObject* parent);

    // The filters' context: the configuration's gameCheck and what exists right now.
    NavigationContext Context(const std::string& gameCheck) const;
    // Carries out an acting decision (never Proceed). The effects run once the engine's
    // callback has returned, so they may hide or delete the pane safely.
    void Apply(NavigationAction action);
    // Top-level navigation filter on the exact address text; true when it acted (and so
    // the navigation is cancelled).
    bool FilterTopLevel(const std::string& address);
    // New-window filter; a request that is not the game check opens in the user's
    // browser.
    void FilterNewWindow(const std::string& address, const QUrl& url);

    BrowserHost* Host() const { return host_; }
    CIEBridge* Bridge() const { return bridge_; }

signals:
    // Every navigation the engine asked about, with the filter's decision (a
    // NavigationAction; sub-frames always proceed). Tests and diagnostics.
    void NavigationDecided(const QString& address, bool mainFrame, int action);
    // A new-window request handed to the user's browser.
    void OpenedOutside(const QUrl& url);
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
    bool loadingOwnPage_ = false;
};

class CIEView : public QWebEngineView {
    Q_OBJECT

public:
    CIEView(BrowserHost* host, QWidget* parent);

    CIEPage* Page() const { return page_; }

private:
    CIEPage* page_;
};

// The document-creation script (window.external and the "|" navigation catch), for the
// given gameCheck value.
QString BrowserBridgeScript(const QString& gameCheck);
