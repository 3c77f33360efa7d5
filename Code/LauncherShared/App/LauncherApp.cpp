#include "App/LauncherApp.h"

#include <QApplication>
#include <cstdlib>

#include "App/Log/Log.h"
#include "App/ResPack/ResPack.h"
#include "App/Startup/LauncherStartup.h"
#include "Channel/GameEntry.h"
#include "LauncherModule/Files/ProcessPaths.h"

CLauncherApp::CLauncherApp(int& argc, char** argv) : argc_(argc), argv_(argv) {}

CLauncherApp::~CLauncherApp() = default;

bool CLauncherApp::InitInstance() {
    StartupHooks hooks;
    hooks.loadResPack = [] { return LoadResPack(); };
    hooks.initFramework = [this] {
        application_ = std::make_unique<QApplication>(argc_, argv_);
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
    // The configuration, the application id and the main frame follow here.
    return false;
}

int CLauncherApp::Run() { return application_ ? application_->exec() : 0; }

int CLauncherApp::ExitInstance() {
    ReleaseResPack();
    application_.reset();
    return 0;
}
