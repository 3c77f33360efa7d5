/*
 * Drives RunStartupSequence with a recording channel and hooks that log each call. It compares the
 * call order, the result, the stderr log and local-game mode against a table of scenarios. Every
 * run first loads the pack, registers resources, starts the report thread, initialises the
 * framework and finishes the pack. Each scenario then decides which update, command-line, shortcut
 * and per-user steps follow and how start-up ends. A death test shows that a damaged pack stops
 * the process before any step that acts on the system.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "App/ResPack/ResPack.h"
#include "App/Startup/LauncherStartup.h"
#include "Channel/GameEntry.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "TempDir.h"

namespace {

// A channel that records what start-up asks of it.
class RecordingChannel : public GameEntry {
public:
    // Set per scenario before the run; the overrides below return them.
    bool managesInstallation = true;
    bool installsToUserFolder = false;
    bool acceptArguments = true;
    // Points at the run's event list; RegisterResources and ParseCommandLine push to it, so it
    // must be set before start-up calls them.
    std::vector<std::string>* events = nullptr;
    // Stays empty until ParseCommandLine is called, so a run can check what the channel received.
    std::optional<std::vector<std::u16string>> parsedArguments;

    bool ManagesInstallation() override { return managesInstallation; }
    std::u16string GetVersionText() override { return u"1"; }
    int GetVersion() override { return 1; }
    std::u16string GetTitle() override { return u"Test"; }
    void RegisterResources() override { events->push_back("RegisterResources"); }
    bool ParseCommandLine(const std::vector<std::u16string>& arguments) override {
        events->push_back("ParseCommandLine");
        parsedArguments = arguments;
        return acceptArguments;
    }
    bool OnLogin(const std::u16string&) override { return true; }
    std::u16string GetGameArguments() override { return u""; }
    void ReportResourcesReady() override {}
    void StartGameIfReady() override {}
    bool StartsGameDirectly() override { return false; }
    bool InstallsToUserFolder() override { return installsToUserFolder; }
    std::string GetResourceBaseUrl() override { return "http://127.0.0.1/"; }
    std::string GetChannelName() override { return "TEST"; }
};

// Inputs come first, then expectations. Designated initialisers let each row set only what differs
// from a normal start that continues.
struct Scenario {
    const char* what;
    std::vector<std::string> argv;
    bool managesInstallation = true;
    bool installsToUserFolder = false;
    bool acceptArguments = true;
    bool updatingStepEnds = false;
    bool updateCheckEnds = false;
    bool alreadyInPerUserFolder = false;
    bool installSucceeds = false;
    bool copyStarts = false;
    // Expected:
    StartupOutcome outcome = StartupOutcome::Continue;
    std::vector<std::string> events = {};  // hook and channel calls after the framework
    std::vector<std::string> logLines = {};
    // Texts that must not appear anywhere in the log, even as part of a line.
    std::vector<std::string> absentLogLines = {};
    bool localGame = false;
};

class StartupSequence : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::u16string exe;

    // An empty file stands in for the launcher executable, and its folder is the launcher folder
    // checked after each run.
    void SetUp() override {
        testsupport::WriteFile(dir / "Launcher", "");
        exe = Utf8ToWide((dir / "Launcher").string());
    }

    void Run(const Scenario& s) {
        SCOPED_TRACE(s.what);
        // Local-game mode is process-wide, so it is cleared before each scenario to keep one row
        // from affecting the next.
        SetLocalGameMode(false);
        std::vector<std::string> events;
        RecordingChannel channel;
        channel.events = &events;
        channel.managesInstallation = s.managesInstallation;
        channel.installsToUserFolder = s.installsToUserFolder;
        channel.acceptArguments = s.acceptArguments;

        StartupHooks hooks;
        // Each hook records its name. The hooks that steer control flow return the scenario's
        // flags.
        hooks.loadResPack = [&] { events.push_back("LoadResPack"); return true; };
        hooks.startReportThread = [&] { events.push_back("StartReportThread"); };
        hooks.initFramework = [&] { events.push_back("InitFramework"); return true; };
        hooks.finishResPack = [&] { events.push_back("FinishResPack"); };
        hooks.runUpdatingStep = [&] { events.push_back("Updating"); return s.updatingStepEnds; };
        hooks.runPostUpdateCleanup = [&] { events.push_back("PostUpdateCleanup"); };
        hooks.runUpdateCheck = [&] { events.push_back("UpdateCheck"); return s.updateCheckEnds; };
        hooks.runDesktopShortcutStep = [&] { events.push_back("Shortcut"); };
        hooks.isRunningFromPerUserBase = [&] { return s.alreadyInPerUserFolder; };
        hooks.installToPerUserFolder = [&] { events.push_back("Install"); return s.installSucceeds; };
        hooks.startPerUserCopy = [&] { events.push_back("StartCopy"); return s.copyStarts; };

        ::testing::internal::CaptureStderr();
        StartupResult result = RunStartupSequence(channel, s.argv, exe, hooks);
        // Everything start-up logs goes to stderr and is captured for the line checks.
        std::string log = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(result.outcome, s.outcome);
        // The pack's verdict comes before every step that acts on the system.
        std::vector<std::string> expected = {"LoadResPack", "RegisterResources", "StartReportThread",
                                             "InitFramework", "FinishResPack"};
        expected.insert(expected.end(), s.events.begin(), s.events.end());
        EXPECT_EQ(events, expected);
        // A wanted line must appear whole and end in a newline.
        for (const auto& line : s.logLines) EXPECT_NE(log.find(line + "\n"), std::string::npos) << line;
        for (const auto& line : s.absentLogLines) EXPECT_EQ(log.find(line), std::string::npos) << line;
        EXPECT_EQ(IsLocalGameMode(), s.localGame);
        // The launcher folder is the executable's folder with a trailing slash.
        EXPECT_EQ(LauncherFolder(), Utf8ToWide(dir.str()) + u"/");

        std::vector<std::u16string> afterProgram;
        // argv[0], the program path, is skipped; result.arguments hold only what follows it,
        // widened from UTF-8.
        for (std::size_t i = 1; i < s.argv.size(); ++i) afterProgram.push_back(Utf8ToWide(s.argv[i]));
        EXPECT_EQ(result.arguments, afterProgram);
        // Only scenarios that expect ParseCommandLine are checked for what the channel received.
        bool parsed = std::find(s.events.begin(), s.events.end(), "ParseCommandLine") != s.events.end();
        if (parsed) {
            ASSERT_TRUE(channel.parsedArguments.has_value());
            EXPECT_EQ(*channel.parsedArguments, afterProgram) << "every argument goes to the channel";
        }
    }
};

TEST_F(StartupSequence, FollowsTheExitTable) {
    const Scenario scenarios[] = {
        {.what = "no arguments: no command-line steps at all",
         .argv = {"./Launcher"},
         .events = {"Shortcut"},
         .absentLogLines = {"Startup:", "CommandLine:"}},
        {.what = "-LocalGame anywhere sets local-game mode and still reaches the channel",
         .argv = {"./Launcher", "x", "-LocalGame"},
         .events = {"UpdateCheck", "ParseCommandLine", "Shortcut"},
         .logLines = {"Startup: ./Launcher", "CommandLine: x", "CommandLine: -LocalGame"},
         .localGame = true},
        {.what = "-localgame first runs the update check",
         .argv = {"./Launcher", "-localgame"},
         .events = {"UpdateCheck", "ParseCommandLine", "Shortcut"},
         .localGame = true},
        {.what = "updating that succeeds ends the process after ExitInstance",
         .argv = {"./Launcher", "updating"},
         .updatingStepEnds = true,
         .outcome = StartupOutcome::ExitAfterExitInstance,
         .events = {"Updating"}},
        {.what = "updating that fails goes on as a normal start",
         .argv = {"./Launcher", "updating"},
         .events = {"Updating", "ParseCommandLine", "Shortcut"}},
        {.what = "Updating with a capital U is no mode: the update check runs",
         .argv = {"./Launcher", "Updating"},
         .events = {"UpdateCheck", "ParseCommandLine", "Shortcut"}},
        {.what = "updated cleans up and goes on",
         .argv = {"./Launcher", "updated"},
         .events = {"PostUpdateCleanup", "ParseCommandLine", "Shortcut"}},
        {.what = "an update found ends the process after ExitInstance",
         .argv = {"./Launcher", "a"},
         .updateCheckEnds = true,
         .outcome = StartupOutcome::ExitAfterExitInstance,
         .events = {"UpdateCheck"}},
        {.what = "arguments rejected end at once",
         .argv = {"./Launcher", "bad"},
         .acceptArguments = false,
         .outcome = StartupOutcome::ExitAtOnce,
         .events = {"UpdateCheck", "ParseCommandLine"},
         .logLines = {"Error: Command line args parse"}},
        {.what = "a channel that does not manage installation runs no update and no shortcut",
         .argv = {"./Launcher", "updating"},
         .managesInstallation = false,
         .events = {"ParseCommandLine"}},
        {.what = "per-user copy installed and started",
         .argv = {"./Launcher"},
         .installsToUserFolder = true,
         .installSucceeds = true,
         .copyStarts = true,
         .outcome = StartupOutcome::ExitAtOnce,
         .events = {"Shortcut", "Install", "StartCopy"},
         .logLines = {"Launcher:TryUserDir", "RedirectUserDirLaunch"}},
        {.what = "per-user copy installed but not started",
         .argv = {"./Launcher"},
         .installsToUserFolder = true,
         .installSucceeds = true,
         .outcome = StartupOutcome::ExitAtOnce,
         .events = {"Shortcut", "Install", "StartCopy"},
         .logLines = {"Failed RedirectUserLaunch"}},
        {.what = "per-user installation failing goes on",
         .argv = {"./Launcher"},
         .installsToUserFolder = true,
         .events = {"Shortcut", "Install"},
         .logLines = {"Cannot Install Launcher To User Dir"}},
        {.what = "already in the per-user folder goes on without installing",
         .argv = {"./Launcher"},
         .installsToUserFolder = true,
         .alreadyInPerUserFolder = true,
         .events = {"Shortcut"},
         .logLines = {"Launcher:TryUserDir"}},
    };
    // The scenarios run in turn in one fixture, and SCOPED_TRACE names each one in failure output.
    for (const auto& s : scenarios) Run(s);
}

// A damaged pack decoding on the worker stops start-up before the update check, the
// shortcut and the per-user steps, whichever exit the run would have taken.
TEST(StartupDamagedPack, StopsBeforeAnyStepThatActsOnTheSystem) {
    // Each case runs in a child process that must exit with code 3 and print the pack error. A
    // step that acts exits with 7, and a normal end exits with 0, so either one fails the
    // expectation.
    const struct {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {{"update found", {"./Launcher", "a"}}, {"updating", {"./Launcher", "updating"}},
                 {"no arguments: shortcut and per-user copy", {"./Launcher"}}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                testsupport::TempDir dir;
                testsupport::WriteFile(dir / "Launcher", "");
                std::vector<std::string> events;
                RecordingChannel channel;
                channel.events = &events;
                channel.installsToUserFolder = true;
                StartupHooks hooks;
                // Too short to hold even the decoded size: a damaged executable.
                hooks.loadResPack = [] { return StartResPackDecode({0x01, 0x5D, 0x00, 0x00}); };
                hooks.finishResPack = [] { FinishResPackDecode(); };
                hooks.initFramework = [] { return true; };
                // A step that acts ends the child with another code: the test then fails.
                auto acted = [](const char* step) -> bool {
                    // Names the step that ran, so the failure output shows which one it was.
                    std::fprintf(stderr, "acted: %s\n", step);
                    // _Exit ends the child at once, without destructors or exit handlers, so
                    // start-up cannot go on to later steps.
                    std::_Exit(7);
                };
                hooks.runUpdatingStep = [&] { return acted("updating"); };
                hooks.runUpdateCheck = [&] { return acted("update check"); };
                hooks.runDesktopShortcutStep = [&] { acted("shortcut"); };
                hooks.isRunningFromPerUserBase = [] { return false; };
                hooks.installToPerUserFolder = [&] { return acted("install"); };
                hooks.startPerUserCopy = [&] { return acted("start copy"); };
                RunStartupSequence(channel, c.argv, Utf8ToWide((dir / "Launcher").string()), hooks);
                std::fputs("start-up went on\n", stderr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(3), "Internal check failed: failed get unpack size \\(ResPack")
            << c.what;
    }
}

TEST(LocalGameArgument, IgnoresAsciiCaseOnly) {
    // The match ignores ASCII case but needs the leading dash and accepts no trailing space.
    EXPECT_TRUE(IsLocalGameArgument(u"-localgame"));
    EXPECT_TRUE(IsLocalGameArgument(u"-LOCALGAME"));
    EXPECT_TRUE(IsLocalGameArgument(u"-LocalGame"));
    EXPECT_FALSE(IsLocalGameArgument(u"localgame"));
    EXPECT_FALSE(IsLocalGameArgument(u"-localgame "));
    EXPECT_FALSE(IsLocalGameArgument(u""));
}

}  // namespace
