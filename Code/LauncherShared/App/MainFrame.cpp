#include "App/MainFrame.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include "Common/Log.h"
#include "App/ResPack/ResPack.h"
#include "Browser/BrowserProfile.h"
#include "Browser/IEView.h"
#include "Browser/IEWnd.h"
#include "Channel/GameEntry.h"
#include "Game/GameView.h"
#include "Game/GameWnd.h"
#include "LauncherModule/Task/LauncherTask.h"
#include "Skin/Draw/SkinPaint.h"
#include "Skin/Draw/SkinPicture.h"
#include "Skin/Model/ClientConfig.h"
#include "Skin/Model/SkinDocument.h"
#include "Windows/HtmlWnd.h"
#include "Windows/SplashScreen.h"

namespace {
CMainFrame* theMainFrame = nullptr;
constexpr int kLauncherIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Equal room on both sides (QRect::center() lies half a pixel up and left of the
    // middle of an even-sized area, which put the window one pixel off).
    const QRect area = screen->availableGeometry();
    window->move(area.left() + (area.width() - window->width()) / 2, area.top() + (area.height() - window->height()) / 2);
}

// The square icon made for the tray and the task bar, built into the executable at the
// sizes they ask for (the skin's logo is a wide picture, not an icon).
QIcon LauncherIcon() {
    QIcon icon;
    for (int size : kLauncherIconSizes)
        icon.addFile(QStringLiteral(":/launcher/icon/launcher-%1.png").arg(size), QSize(size, size));
    return icon;
}
}  // namespace

CMainFrame* TheMainFrame() { return theMainFrame; }

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() {
    if (tray_) tray_->hide();
    InstallGameHost(nullptr);
    SetFrameOperations(nullptr);
    gameWindow_.reset();
    mainWindow_.reset();
    loadingScreen_.reset();
    if (theMainFrame == this) theMainFrame = nullptr;
}

QString CMainFrame::StartPageAddress() {
    return ToQString(StartPageHomeUrl()) + QStringLiteral("?") + ToQString(theGameEntry.GetHomeQuery());
}

bool CMainFrame::Create() {
    theMainFrame = this;
    SetFrameOperations(this);
    InstallGameHost(this);

    // The windows' pictures decode on a worker while the browser engine starts here; the
    // engine is needed by the main window's pane anyway, and starting it first lets its
    // own processes come up while the windows are built.
    PrefetchSkinPictures(GetPackEntries());
    LauncherBrowserProfile();

    QApplication::setWindowIcon(LauncherIcon());

    TheSkinDocument();  // loads the skin description on first use

    loadingScreen_ = std::make_unique<CSplashScreen>();
    loadingScreen_->Create();

    mainWindow_ = std::make_unique<CHtmlWnd>();
    mainWindow_->Create();

    const QString startPage = StartPageAddress();
    if (theGameEntry.StartsGameDirectly()) {
        EnterGameMode();
    } else if (startPage.size() > 1 && mainWindow_->BrowserPane()) {
        mainWindow_->BrowserPane()->Navigate(startPage);
        mainWindow_->Show(true);
        ShowTrayIconAfterStartPage();
    } else {
        mainWindow_->Show(true);
        ShowTrayIcon();
    }
    DropPrefetchedSkinPictures();  // pictures no window took at start-up
    return true;
}

void CMainFrame::ShowTrayIconAfterStartPage() {
    // Making the tray icon asks the desktop for a tray over D-Bus (10-15 ms), on the thread
    // that also runs the browser engine's navigation. Done here, it would hold up the
    // request for the start page; it comes once the page has loaded or failed to, or after
    // kTrayIconLatestMs at the latest (a server that never answers). Anything that hides
    // the main window before that makes it at once, so there is always a way back.
    CIEView* view = mainWindow_->BrowserPane()->View();
    if (view) {
        connect(view->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
            if (info.url() == QUrl(QStringLiteral("about:blank"))) return;  // the pane's first, empty page
            ShowTrayIcon();
        });
    }
    QTimer::singleShot(kTrayIconLatestMs, this, [this] { ShowTrayIcon(); });
}

void CMainFrame::ShowTrayIcon() {
    if (tray_ || quitting_) return;
    tray_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
    tray_->setToolTip(ToQString(theGameEntry.GetTitle()).left(127));
    connect(tray_.get(), &QSystemTrayIcon::activated, this, &CMainFrame::OnTrayActivated);
    tray_->show();
    emit TrayIconShown();
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
    if (gameWindow_) {
        gameWindow_->Show(true);
    } else if (mainWindow_) {
        mainWindow_->Show(true);
    }
}

void CMainFrame::ShowLoadingScreen() {
    ShowTrayIcon();
    if (mainWindow_) mainWindow_->Show(false);
    if (!loadingScreen_) return;
    loadingScreen_->setGeometry(0, 0, kLoadingScreenWidth, kLoadingScreenHeight);
    CentreOnScreen(loadingScreen_.get());
    loadingScreen_->show();
}

QWidget* CMainFrame::GameWindow() const { return gameWindow_.get(); }

void CMainFrame::EnterGameMode() {
    ShowTrayIcon();
    if (loadingScreen_) loadingScreen_->hide();
    if (mainWindow_) mainWindow_->Show(false);
    if (gameWindow_) return;
    gameWindow_ = std::make_unique<CGameWnd>();
    gameWindow_->Create();
    // Dragged and sized from its edges by the window itself; it opens centred, then
    // maximised to the work area.
    gameWindow_->SetNormalState(true);
    gameWindow_->CentreInWorkArea();
    gameWindow_->Show(true);
    gameWindow_->SetMaximised(true);
    gameWindow_->ApplyMaximised();
}

bool CMainFrame::GameWindowExists() { return gameWindow_ != nullptr; }
bool CMainFrame::GameWindowHasView() { return gameWindow_ && gameWindow_->GameView(); }
void CMainFrame::CreateGameView() {
    if (gameWindow_) gameWindow_->CreateGameView();
}
void CMainFrame::StartGame() {
    if (gameWindow_ && gameWindow_->GameView()) gameWindow_->GameView()->LaunchGame();
}

void CMainFrame::QuitLauncher() {
    quitting_ = true;  // a tray icon still to come never appears
    ReleaseResPack();
    StopLauncherTask();
    if (mainWindow_) {
        mainWindow_->Show(false);
        // The quit may come from one of the window's own buttons: delete it once that
        // event has been handled.
        mainWindow_.release()->deleteLater();
    }
    if (tray_) tray_->hide();
    QMetaObject::invokeMethod(this, [this] { emit Quit(); }, Qt::QueuedConnection);
}
