#include "Browser/IEView.h"

#include <QDesktopServices>
#include <QMetaObject>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "App/Log/Log.h"
#include "Browser/BrowserHost.h"
#include "Browser/BrowserProfile.h"
#include "Browser/Policy/BridgeCommands.h"
#include "Skin/Model/ClientConfig.h"
#include "Windows/WindowRegistry.h"

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

std::string HomeUrl() { return Utf8(QString::fromStdU16String(StartPageHomeUrl())); }
std::string GameCheck() { return Utf8(QString::fromStdU16String(GetConfigGameCheck())); }

QString HtmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// The pane's own page for a start page that cannot be reached: a short note and a link
// that tries the same address again.
QString OfflinePage(const QUrl& failedUrl) {
    const QString address = HtmlEscaped(failedUrl.toString(QUrl::FullyEncoded));
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>offline</title><style>"
               "html,body{margin:0;height:100%;overflow:hidden;background:#050b1c;color:#c8d2e8;"
               "font:14px sans-serif}"
               "div{position:absolute;top:50%;left:0;right:0;transform:translateY(-50%);text-align:center}"
               "p{margin:8px}a{color:#6fb4ff}"
               "</style></head><body><div>"
               "<p>无法连接到服务器，请检查网络。</p>"
               "<p>The start page cannot be reached.</p>"
               "<p><a id=\"retry\" href=\"%1\">重试 / Retry</a></p>"
               "</div></body></html>")
        .arg(address);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CIEBridge

CIEBridge::CIEBridge(QWebEnginePage* page, BrowserHost* host, QObject* parent)
    : QObject(parent), page_(page), host_(host) {}

bool CIEBridge::FromStartPageOrigin(const char* member, const QString& command) {
    // The document that calls is the page's current top-level document: the channel's
    // script runs in the main frame only.
    const QString address = page_->url().toString(QUrl::FullyEncoded);
    if (IsSameOrigin(Utf8(address), HomeUrl())) return true;
    const QString origin = page_->url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                 QUrl::RemoveUserInfo)
                               .toString(QUrl::FullyEncoded);
    LogMessage("Browser: %s(\"%s\") from %s ignored: not the start page's origin", member,
               Utf8(command.left(64)).c_str(), Utf8(origin).c_str());
    emit CallRefused(command, origin);
    return false;
}

void CIEBridge::Invoke_Client(const QString& command, const QString& argument) {
    if (!FromStartPageOrigin("Invoke_Client", command)) return;
    emit CallAccepted(command, argument);
    const BridgeCommand parsed = ParseBridgeCommand(command.toStdU16String());
    switch (parsed) {
    case BridgeCommand::Login:
        if (host_) host_->Login(argument.toStdU16String());
        [[fallthrough]];
    case BridgeCommand::StartGame:
        if (FrameOperations* frame = host_ ? host_->Frame() : nullptr) frame->ShowLoadingScreen();
        break;
    case BridgeCommand::Version:
        if (host_) host_->StartTask(argument.toStdU16String());
        break;
    case BridgeCommand::None:
        break;
    }
}

void CIEBridge::getNewMsg(const QString& text) {
    if (FromStartPageOrigin("getNewMsg", text)) emit CallAccepted(QStringLiteral("getNewMsg"), text);
}

void CIEBridge::getGsName(const QString& text) {
    if (FromStartPageOrigin("getGsName", text)) emit CallAccepted(QStringLiteral("getGsName"), text);
}

void CIEBridge::navigationRequested(const QString& address) {
    // Any page may navigate its own top-level frame, so no origin check here: the
    // script only hands over what the engine would otherwise have lost.
    if (auto* page = qobject_cast<CIEPage*>(page_)) page->FilterTopLevel(Utf8(address));
}

void CIEBridge::newWindowRequested(const QString& address) {
    if (auto* page = qobject_cast<CIEPage*>(page_)) page->FilterNewWindow(Utf8(address), QUrl());
}

// ---------------------------------------------------------------------------------------
// CIEPage

CIEPage::CIEPage(QWebEngineProfile* profile, BrowserHost* host, QObject* parent)
    : QWebEnginePage(profile, parent), host_(host) {
    bridge_ = new CIEBridge(this, host, this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QStringLiteral("launcherBridge"), bridge_);
    setWebChannel(channel_, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("launcher-bridge"));
    script.setSourceCode(BrowserBridgeScript(QString::fromStdU16String(GetConfigGameCheck())));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    // Sub-frames are never filtered and never reach the launcher.
    script.setRunsOnSubFrames(false);
    scripts().insert(script);

    connect(this, &QWebEnginePage::newWindowRequested, this, &CIEPage::OnNewWindow);
    connect(this, &QWebEnginePage::loadingChanged, this, &CIEPage::OnLoadingChanged);
}

NavigationContext CIEPage::Context(const std::string& gameCheck) const {
    NavigationContext context;
    context.gameCheck = gameCheck;
    context.mainWindowExists = host_ && host_->MainWindowExists();
    context.mainFrameExists = host_ && host_->Frame() != nullptr;
    return context;
}

void CIEPage::Apply(NavigationAction action) {
    if (action == NavigationAction::Proceed) return;
    // The engine is inside its navigation callback: act once it has returned.
    QPointer<CIEPage> self(this);
    BrowserHost* host = host_;
    QMetaObject::invokeMethod(
        this,
        [self, host, action] {
            if (!self || !host) return;
            switch (action) {
            case NavigationAction::HideMainWindow:
                if (host->MainWindowExists()) host->HideMainWindow();
                break;
            case NavigationAction::HideAndQuit:
                if (host->MainWindowExists()) host->HideMainWindow();
                if (FrameOperations* frame = host->Frame()) frame->QuitLauncher();
                break;
            case NavigationAction::EnterGameMode:
                if (FrameOperations* frame = host->Frame()) frame->EnterGameMode();
                break;
            case NavigationAction::Proceed:
                break;
            }
        },
        Qt::QueuedConnection);
}

bool CIEPage::FilterTopLevel(const std::string& address) {
    const std::string gameCheck = GameCheck();
    const NavigationAction action = DecideTopLevelNavigation(address, Context(gameCheck));
    emit NavigationDecided(QString::fromStdString(address), true, static_cast<int>(action));
    if (action == NavigationAction::Proceed) return false;
    LogMessage("Browser: navigation to %s cancelled (command %d)", address.substr(0, 200).c_str(),
               static_cast<int>(action));
    Apply(action);
    return true;
}

void CIEPage::FilterNewWindow(const std::string& address, const QUrl& url) {
    const std::string gameCheck = GameCheck();
    const NavigationAction action = DecideNewWindow(address, Context(gameCheck));
    if (action != NavigationAction::Proceed) {
        LogMessage("Browser: new window for %s cancelled (game check)", address.substr(0, 200).c_str());
        Apply(action);
        return;
    }
    // The pane has no window of its own to open: web addresses go to the user's browser;
    // other schemes (files, programs) are not handed to the desktop from a page.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        LogMessage("Browser: new window for %s not opened", address.substr(0, 200).c_str());
        return;
    }
    LogMessage("Browser: new window for %s opened in the user's browser", address.substr(0, 200).c_str());
    emit OpenedOutside(url);
    QDesktopServices::openUrl(url);
}

bool CIEPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!isMainFrame) {
        emit NavigationDecided(url.toString(), false, static_cast<int>(NavigationAction::Proceed));
        return true;
    }
    if (loadingOwnPage_ && url.scheme() == QStringLiteral("data")) {
        loadingOwnPage_ = false;
        return true;
    }
    if (FilterTopLevel(Utf8(url.toString()))) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void CIEPage::OnNewWindow(QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    FilterNewWindow(Utf8(url.toString()), url);
    // The request is not opened in a page of ours: the engine drops it.
}

void CIEPage::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
    const QWebEngineLoadingInfo::ErrorDomain domain = info.errorDomain();
    if (domain != QWebEngineLoadingInfo::ConnectionErrorDomain && domain != QWebEngineLoadingInfo::DnsErrorDomain)
        return;
    // Only the start page's own server being out of reach gets our page; any other
    // address keeps the engine's error page.
    if (!IsSameOrigin(Utf8(info.url().toString(QUrl::FullyEncoded)), HomeUrl())) return;
    LogMessage("Browser: start page %s cannot be reached (%d: %s)",
               Utf8(info.url().toString(QUrl::FullyEncoded)).c_str(), info.errorCode(),
               Utf8(info.errorString()).c_str());
    ShowOfflinePage(info.url());
}

void CIEPage::ShowOfflinePage(const QUrl& failedUrl) {
    loadingOwnPage_ = true;
    setHtml(OfflinePage(failedUrl));
    emit OfflinePageShown(failedUrl);
}

// ---------------------------------------------------------------------------------------
// CIEView

CIEView::CIEView(BrowserHost* host, QWidget* parent) : QWebEngineView(parent) {
    page_ = new CIEPage(LauncherBrowserProfile(), host, this);
    setPage(page_);
    // The engine's own context menu (QWebEngineView's default) and its own script dialogs.
    setContextMenuPolicy(Qt::DefaultContextMenu);
}
