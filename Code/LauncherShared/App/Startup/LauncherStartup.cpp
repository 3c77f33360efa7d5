#include "App/Startup/LauncherStartup.h"

#include <cstdlib>
#include <ctime>

#include "Common/Log.h"
#include "Channel/GameEntry.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"

namespace {

// A hook that is not installed answers the fallback: its part is not in this build.
bool Call(const std::function<bool()>& hook, bool fallback) { return hook ? hook() : fallback; }

void CallVoid(const std::function<void()>& hook) {
    if (hook) hook();
}

// Runs the self-update step selected by the first argument. True: this process must end.
bool RunSelfUpdateStep(const std::vector<std::u16string>& arguments, const StartupHooks& hooks) {
    const std::u16string& first = arguments.front();
    if (first == u"updating") return Call(hooks.runUpdatingStep, false);
    if (first == u"updated") {
        CallVoid(hooks.runPostUpdateCleanup);
        return false;
    }
    return Call(hooks.runUpdateCheck, false);
}

}  // namespace

bool IsLocalGameArgument(const std::u16string& argument) {
    static constexpr std::u16string_view kLocalGame = u"-localgame";
    if (argument.size() != kLocalGame.size()) return false;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        char16_t c = argument[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kLocalGame[i]) return false;
    }
    return true;
}

StartupResult RunStartupSequence(GameEntry& channel, const std::vector<std::string>& programArguments,
                                 const std::u16string& executablePath, const StartupHooks& hooks) {
    StartupResult result;

    // 1-2: the pack, then the channel binds its names to pack ids.
    (void)Call(hooks.loadResPack, false);
    channel.RegisterResources();

    // 3: the launcher folder becomes the current folder; the report thread starts.
    InitProcessPaths(executablePath);
    CallVoid(hooks.startReportThread);

    // 4-8: the framework (the user interface toolkit).
    if (!Call(hooks.initFramework, true)) {
        result.outcome = StartupOutcome::FrameworkFailed;
        return result;
    }

    // The pack decodes on a worker from step 1 on, beside the framework's start. Its
    // verdict is taken before anything acts on the system: a damaged executable stops
    // here, as it would have in step 1, and never updates, installs or redirects.
    CallVoid(hooks.finishResPack);

    // 9: the command line, only when there is at least one argument.
    if (programArguments.size() > 1) {
        LogMessage("Startup: %s", programArguments[0].c_str());
        for (std::size_t i = 1; i < programArguments.size(); ++i) {
            std::u16string argument = Utf8ToWide(programArguments[i]);
            result.arguments.push_back(argument);
            if (IsLocalGameArgument(argument)) SetLocalGameMode(true);
            LogMessage("CommandLine: %s", programArguments[i].c_str());
        }
        if (channel.ManagesInstallation() && RunSelfUpdateStep(result.arguments, hooks)) {
            result.outcome = StartupOutcome::ExitAfterExitInstance;
            return result;
        }
        if (!channel.ParseCommandLine(result.arguments)) {
            LogMessage("Error: Command line args parse");
            result.outcome = StartupOutcome::ExitAtOnce;
            return result;
        }
    }

    // 10: the desktop shortcut.
    if (channel.ManagesInstallation()) CallVoid(hooks.runDesktopShortcutStep);

    // 11: the move into the per-user data folder.
    if (channel.InstallsToUserFolder()) {
        LogMessage("Launcher:TryUserDir");
        bool alreadyThere = hooks.isRunningFromPerUserBase ? hooks.isRunningFromPerUserBase()
                                                           : IsRunningFromPerUserBase();
        if (!alreadyThere) {
            if (Call(hooks.installToPerUserFolder, false)) {
                LogMessage(Call(hooks.startPerUserCopy, false) ? "RedirectUserDirLaunch"
                                                              : "Failed RedirectUserLaunch");
                result.outcome = StartupOutcome::ExitAtOnce;
                return result;
            }
            LogMessage("Cannot Install Launcher To User Dir");
        }
    }

    // 12: the random seed (the tray icon's id draws from it).
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return result;
}
