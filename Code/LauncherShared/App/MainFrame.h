// The main frame: never shown, it owns the tray icon, the loading screen, the main
// launcher window and, once the game starts, the game window, and switches between them.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

#include "Channel/GameHost.h"
#include "Windows/WindowRegistry.h"

class CGameWnd;
class CHtmlWnd;
class CSplashScreen;
class QWidget;

class CMainFrame : public QObject, public FrameOperations, public GameHost {
    Q_OBJECT

public:
    CMainFrame();
    ~CMainFrame() override;

    // Creates the loading screen and the main window, opens the start page and shows the
    // main window (or goes straight to the game when the channel says so). The tray icon
    // follows once the start page has loaded or failed to (kTrayIconLatestMs after Create
    // at the latest), at once when there is no start page to open, and whenever the main
    // window is replaced by the loading screen or the game window before that.
    bool Create();

    // FrameOperations
    void ShowLoadingScreen() override;
    void EnterGameMode() override;
    void QuitLauncher() override;

    // GameHost
    bool FrameExists() override { return true; }
    bool GameWindowExists() override;
    bool GameWindowHasView() override;
    void CreateGameView() override;
    void StartGame() override;

    // The tray icon's clicks: left or right shows the game window, else the main window.
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);

    CHtmlWnd* MainWindow() const { return mainWindow_.get(); }
    CSplashScreen* LoadingScreen() const { return loadingScreen_.get(); }
    // Null until the tray icon has been made (see Create).
    QSystemTrayIcon* TrayIcon() const { return tray_.get(); }
    QWidget* GameWindow() const;
    // The start page: homeUrl + "?" + the channel's home query.
    static QString StartPageAddress();

signals:
    // Emitted once QuitLauncher has done its work; the application ends its event loop.
    void Quit();
    // Emitted when the tray icon has been made and shown.
    void TrayIconShown();

private:
    void ShowTrayIconAfterStartPage();
    // Makes and shows the tray icon unless it exists or the launcher is quitting.
    void ShowTrayIcon();

    bool quitting_ = false;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<CSplashScreen> loadingScreen_;
    std::unique_ptr<CHtmlWnd> mainWindow_;
    std::unique_ptr<CGameWnd> gameWindow_;
};

// The latest the tray icon comes after the main window is shown with a start page.
inline constexpr int kTrayIconLatestMs = 1000;

// The one main frame while it exists.
CMainFrame* TheMainFrame();
