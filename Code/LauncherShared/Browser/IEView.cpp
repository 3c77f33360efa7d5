#include "Browser/IEView.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "Common/Log.h"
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

bool CIEBridge::FromTrustedDocument(const char* member, const QString& refusedName) {
    // The document that calls is the page's current top-level document: the channel is
    // open in the main frame only, and frames reach it only when they share its origin.
    auto* page = qobject_cast<CIEPage*>(page_);
    if (page && page->IsTrusted(page_->url())) return true;
    const QString origin = page_->url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                 QUrl::RemoveUserInfo)
                               .toString(QUrl::FullyEncoded);
    LogMessage("Browser: %s(\"%s\") from %s ignored: not an origin the launcher obeys", member,
               Utf8(refusedName.left(64)).c_str(), Utf8(origin).c_str());
    emit CallRefused(refusedName, origin);
    return false;
}

void CIEBridge::Invoke_Client(const QString& command, const QString& argument) {
    if (!FromTrustedDocument("Invoke_Client", command)) return;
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
    if (FromTrustedDocument("getNewMsg", text)) emit CallAccepted(QStringLiteral("getNewMsg"), text);
}

void CIEBridge::getGsName(const QString& text) {
    if (FromTrustedDocument("getGsName", text)) emit CallAccepted(QStringLiteral("getGsName"), text);
}

void CIEBridge::navigationRequested(const QString& address) {
    // The script hands these over only in documents the launcher obeys; a page of
    // another origin that calls the channel by hand is refused like any other call.
    if (!FromTrustedDocument("navigationRequested", QStringLiteral("navigationRequested"))) return;
    if (auto* page = qobject_cast<CIEPage*>(page_)) page->FilterTopLevel(Utf8(address));
}

void CIEBridge::newWindowRequested(const QString& address) {
    if (!FromTrustedDocument("newWindowRequested", QStringLiteral("newWindowRequested"))) return;
    if (auto* page = qobject_cast<CIEPage*>(page_)) page->FilterNewWindow(Utf8(address));
}

// ---------------------------------------------------------------------------------------
// CIEPage

CIEPage::CIEPage(QWebEngineProfile* profile, BrowserHost* host, QObject* parent)
    : QWebEnginePage(profile, parent), host_(host) {
    if (host_) allowedOrigins_ = host_->AllowedOrigins();
    bridge_ = new CIEBridge(this, host, this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QStringLiteral("launcherBridge"), bridge_);
    setWebChannel(channel_, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("launcher-bridge"));
    QStringList trusted;
    for (const std::string& origin : TrustedOrigins()) trusted << QString::fromStdString(origin);
    script.setSourceCode(BrowserBridgeScript(QString::fromStdU16String(GetConfigGameCheck()), trusted));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    // Frames of the top document's origin get window.external through it; the script
    // leaves every other frame alone.
    script.setRunsOnSubFrames(true);
    scripts().insert(script);

    connect(this, &QWebEnginePage::newWindowRequested, this, &CIEPage::OnNewWindow);
    connect(this, &QWebEnginePage::loadingChanged, this, &CIEPage::OnLoadingChanged);
}

std::vector<std::string> CIEPage::TrustedOrigins() const {
    return ::TrustedOrigins(HomeUrl(), allowedOrigins_);
}

bool CIEPage::IsTrusted(const QUrl& address) const {
    return IsTrustedOrigin(Utf8(address.toString(QUrl::FullyEncoded)), TrustedOrigins());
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

void CIEPage::FilterNewWindow(const std::string& address) {
    const NavigationAction action = DecideNewWindow(address, Context(GameCheck()));
    if (action == NavigationAction::Proceed) {
        LogMessage("Browser: new window for %s not opened", address.substr(0, 200).c_str());
        return;
    }
    LogMessage("Browser: new window for %s cancelled (game check)", address.substr(0, 200).c_str());
    Apply(action);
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
    // Who asks decides whether the filter acts. The launcher's own loads are typed; a
    // redirect is asked for by the server of the address before it. For anything else the
    // engine does not say which document asked: the top document, a frame of another
    // origin, or a page the launcher does not obey. The script of a trusted document has
    // already handed its acting requests over (and stopped them), so what arrives here is
    // treated as a page's navigation like any other.
    bool trustedAsker = false;
    if (type == NavigationTypeTyped) trustedAsker = true;
    else if (type == NavigationTypeRedirect) trustedAsker = IsTrusted(lastTopLevel_);
    lastTopLevel_ = url;
    const std::string address = Utf8(url.toString());
    if (trustedAsker) {
        if (FilterTopLevel(address)) return false;
    } else {
        const NavigationAction action = DecideTopLevelNavigation(address, Context(GameCheck()));
        if (action != NavigationAction::Proceed) {
            LogMessage("Browser: navigation to %s not acted on: not asked by a document the launcher obeys",
                       address.substr(0, 200).c_str());
        }
        emit NavigationDecided(QString::fromStdString(address), true, static_cast<int>(NavigationAction::Proceed));
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void CIEPage::OnNewWindow(QWebEngineNewWindowRequest& request) {
    // The request is never opened in a page of ours: the engine drops it unless it goes
    // to the user's browser. The engine does not say which frame asked, so the game check
    // does not act here (a trusted document's script hands those over itself). Only a
    // request the user made goes out, one for each click or key press, and only a web
    // address: files and programs are not handed to the desktop from a page.
    const QUrl url = request.requestedUrl();
    const std::string address = Utf8(url.toString()).substr(0, 200);
    const bool asked = request.isUserInitiated() && userInput_;
    if (request.isUserInitiated()) userInput_ = false;
    const QString scheme = url.scheme().toLower();
    const bool web = url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"));
    if (!asked || !web) {
        LogMessage("Browser: new window for %s not opened (%s)", address.c_str(),
                   asked ? "not a web address" : "not asked for by the user");
        emit NewWindowHandled(url, false);
        return;
    }
    LogMessage("Browser: new window for %s opened in the user's browser", address.c_str());
    emit OpenedOutside(url);
    emit NewWindowHandled(url, true);
    QDesktopServices::openUrl(url);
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

bool CIEView::event(QEvent* event) {
    // The engine draws into a child widget that receives the input: watch it.
    if (event->type() == QEvent::ChildAdded) {
        if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool CIEView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        if (page_) page_->NoteUserInput();
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (page_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) page_->NoteUserInput();
        break;
    }
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}
