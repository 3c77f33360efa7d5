// The GUI-free part of the launcher's start-up sequence: the resource pack, the channel
// binding, the process paths, the report thread, the command line with its self-update
// modes, the per-user redirect and the random seed, in that fixed order. The application
// object runs it, then loads the configuration and creates the frame.
//
// Each hand-over to another part of the launcher is a hook, so the order and the exit
// paths can be driven and checked without the parts behind them.
#pragma once

#include <functional>
#include <string>
#include <vector>

class GameEntry;

struct StartupHooks {
    std::function<bool()> loadResPack;           // result not examined
    std::function<void()> startReportThread;     // never blocks
    std::function<bool()> initFramework;         // false: start-up fails (no exit code of ours)
    // Waits for the pack that decodes beside steps 2-8; a damaged pack stops the process
    // here, before the update check, the shortcut and the per-user steps.
    std::function<void()> finishResPack;
    // Self-update: the "updating" copy's step, the clean-up after "updated", the check.
    std::function<bool()> runUpdatingStep;       // true: this process must end
    std::function<void()> runPostUpdateCleanup;
    std::function<bool()> runUpdateCheck;        // true: a newer launcher was started
    std::function<void()> runDesktopShortcutStep;
    // Per-user installation.
    std::function<bool()> isRunningFromPerUserBase;
    std::function<bool()> installToPerUserFolder;  // true: the copy exists
    std::function<bool()> startPerUserCopy;        // true: the copy was started
};

enum class StartupOutcome {
    Continue,                 // go on: configuration, application id, frame
    FrameworkFailed,          // initFramework refused: the framework's own exit
    ExitAfterExitInstance,    // run ExitInstance, then end with exit code 0
    ExitAtOnce,               // end with exit code 0 at once, without ExitInstance
};

struct StartupResult {
    StartupOutcome outcome = StartupOutcome::Continue;
    std::vector<std::u16string> arguments;  // the arguments after the program name
};

// programArguments: argv as given to main (argv[0] is the program as named on its command
// line). executablePath: the running executable's full path.
StartupResult RunStartupSequence(GameEntry& channel, const std::vector<std::string>& programArguments,
                                 const std::u16string& executablePath, const StartupHooks& hooks);

// True when the argument is "-localgame" in any letter case.
bool IsLocalGameArgument(const std::u16string& argument);
