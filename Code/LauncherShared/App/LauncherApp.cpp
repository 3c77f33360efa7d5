#include "App/LauncherApp.h"

#include <QApplication>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <cstdlib>

#include "App/Channel/ChannelValues.h"
#include "Common/Log.h"
#include "App/MainFrame.h"
#include "App/Startup/BrowserEmulation.h"
#include "App/ResPack/ResPack.h"
#include "App/Startup/LauncherStartup.h"
#include "Browser/BrowserCompositing.h"
#include "Channel/GameEntry.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Report/ReportThread.h"
#include "LauncherModule/Task/LauncherTask.h"
#include "LauncherModule/Update/DesktopShortcut.h"
#include "LauncherModule/Update/PerUserInstall.h"
#include "LauncherModule/Update/SelfUpdate.h"
#include "Skin/Draw/SkinImage.h"
#include "Skin/Draw/SkinPaint.h"
#include "Skin/Model/ClientConfig.h"

namespace {
// The major version of the embedded browser engine, e.g. 108 from "108.0.5359.220".
int BrowserEngineMajorVersion() {
    return QString::fromLatin1(qWebEngineChromiumVersion()).section(QLatin1Char('.'), 0, 0).toInt();
}
}  // namespace

CLauncherApp::CLauncherApp(int& argc, char** argv) : argc_(argc), argv_(argv) {}

CLauncherApp::~CLauncherApp() = default;

bool CLauncherApp::InitInstance() {
    // The core is given the channel's settings as values; it never reads them itself.
    SetLauncherTaskSettings(ChannelTaskSettings);
    StartupHooks hooks;
    hooks.loadResPack = [] { return LoadResPack(); };
    hooks.finishResPack = [] { FinishResPackDecode(); };
    hooks.startReportThread = [] { StartChannelReportThread(ChannelReportOptions()); };
    hooks.runUpdatingStep = [] { return RunUpdatingStep(CurrentSelfUpdateContext()); };
    hooks.runPostUpdateCleanup = [] { RunPostUpdateCleanup(CurrentSelfUpdateContext()); };
    hooks.runUpdateCheck = [] { return RunUpdateCheck(CurrentSelfUpdateContext()); };
    hooks.runDesktopShortcutStep = [] {
        RunDesktopShortcutStep(theGameEntry.GetTitle(), GetProcessPaths().executablePath);
    };
    hooks.installToPerUserFolder = [this] {
        const PerUserInstallRequest request = CurrentPerUserInstallRequest();
        perUserTarget_ = PerUserInstallTarget(request.perUserBase, request.userDataFolder, request.baseName,
                                              request.extension);
        return InstallToPerUserFolder(request.executablePath, perUserTarget_);
    };
    hooks.startPerUserCopy = [this] {
        return StartPerUserCopy(perUserTarget_, theGameEntry.GetRedirectArguments());
    };
    hooks.initFramework = [this] {
        // The embedded browser shares its graphics contexts with the windows.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        ChooseBrowserCompositing();
        application_ = std::make_unique<QApplication>(argc_, argv_);
        // Closing the last visible window must not end the launcher: the loading screen
        // and the game window replace one another.
        application_->setQuitOnLastWindowClosed(false);
        return true;
    };

    std::vector<std::string> arguments(argv_, argv_ + argc_);
    StartupResult result = RunStartupSequence(theGameEntry, arguments, CurrentExecutablePath(), hooks);
    switch (result.outcome) {
        case StartupOutcome::Continue:
            break;
        case StartupOutcome::FrameworkFailed:
            return false;
        case StartupOutcome::ExitAfterExitInstance:
            ExitInstance();
            std::exit(0);
        case StartupOutcome::ExitAtOnce:
            std::exit(0);
    }
    // 13: the configuration; its first use also settles the browser-emulation setting.
    InstallSkinUiSeams();
    TheClientConfig();
    ApplyBrowserEmulation(BrowserEmulationSettingsPath(), WideToUtf8(GetConfigUserClientAbout()) + ".exe",
                          BrowserEngineMajorVersion());

    // 14: the application id is the game's title.
    const QString title = ToQString(theGameEntry.GetTitle());
    QGuiApplication::setApplicationDisplayName(title);
    QGuiApplication::setDesktopFileName(title);

    // 15: the main frame brings every window up.
    frame_ = std::make_unique<CMainFrame>();
    // exit, not quit: quit first asks every window to close, and the game window refuses
    // the system's close, which would cancel the quit.
    QObject::connect(frame_.get(), &CMainFrame::Quit, application_.get(), [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    frame_->Create();
    return true;
}

int CLauncherApp::Run() { return application_ ? application_->exec() : 0; }

int CLauncherApp::ExitInstance() {
    frame_.reset();
    ReleaseResPack();
    application_.reset();
    return 0;
}
