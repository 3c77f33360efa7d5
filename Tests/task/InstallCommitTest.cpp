// A run installs all of its entries or none: write failures at every step of staging and
// of the commit, a client killed while staging or committing, temporaries left by ended
// processes, and links planted where the run writes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "LauncherModule/Files/FileUtil.h"
#include "TaskTestSupport.h"

namespace {

// The set a test upgrades from, and the one it upgrades to: every file changes, and one
// lies in folders the old set does not have.
GameFiles OldSet() { return FourQuarters(1); }
GameFiles NewSet() {
    GameFiles files = FourQuarters(20);
    files["New/Deep/c.dat"] = PatternBytes(5000, 30);
    return files;
}

// A process id that no longer runs: a child that ended and was reaped.
pid_t EndedProcess() {
    pid_t child = -1;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::string Temporary(const std::string& name, long pid, int n) {
    return name + ".~" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp";
}

// Starts this test program as a client that kills itself at the at-th write of `step`.
pid_t StartKilledClient(const fs::path& launcher, const std::string& baseUrl, const std::string& version,
                        WriteStep step, int at) {
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> args = {program,   kKilledClientArgument,
                                           launcher.string() + "/", baseUrl,
                                           version,   std::to_string(static_cast<int>(step)),
                                           std::to_string(at)};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return child;
}

}  // namespace

int RunKilledClient(int argc, char** argv) {
    if (argc != 7) return 2;
    TaskSettings settings;
    settings.launcherFolder = Utf8ToWide(argv[2]);
    settings.resourceBaseUrl = argv[3];
    settings.unpackThreads = 1;
    settings.retryWait = std::chrono::milliseconds(10);
    const WriteStep killAt = static_cast<WriteStep>(std::atoi(argv[5]));
    const int at = std::atoi(argv[6]);
    auto seen = std::make_shared<std::atomic<int>>(0);
    settings.writeFault = [killAt, at, seen](WriteStep step, std::string_view) {
        if (step == killAt && ++*seen == at) ::raise(SIGKILL);
        return 0;
    };
    TaskState state;
    RunLauncherTask(settings, ComposePackageSet(Utf8ToWide(argv[4]), PackageArch::Default, settings.resourceBaseUrl),
                    state, std::stop_token());
    return 0;  // the write was never reached: the test sees a normal exit
}

// A write that fails at any step before the last entry is in place (a staged file, the
// journal, a new folder, moving an entry into place) ends the run DiskFull with the old
// set as it was, byte for byte, and nothing of the run left behind.
TEST_F(TaskTest, AFailedWriteAtAnyStepLeavesTheInstalledSetAsItWas) {
    struct Case {
        const char* what;
        WriteStep step;
        std::string name;  // the step's entry, or "" for any
        int at;            // fails the at-th matching step
        FetchKind fetch;
    };
    const std::vector<Case> cases = {
        {"third staged write", WriteStep::Stage, "", 3, FetchKind::WholePackage},
        {"the journal", WriteStep::Journal, "", 1, FetchKind::WholePackage},
        {"a new folder, after three entries are in place", WriteStep::MakeFolder, "New/Deep/c.dat", 1,
         FetchKind::WholePackage},
        {"the last entry, after four are in place", WriteStep::Place, "readme.txt", 1, FetchKind::WholePackage},
        {"the second stale entry of a per-entry fetch", WriteStep::Place, "", 2, FetchKind::PerEntry},
        {"a staged write of a per-entry fetch", WriteStep::Stage, "", 1, FetchKind::PerEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        PublishSet("1", OldSet());
        ASSERT_EQ(RunTask("1").end, RunEnd::Done);
        std::string version = "2";
        GameFiles target = NewSet();
        if (c.fetch == FetchKind::PerEntry) {
            // Two of four files stale: exactly half, fetched entry by entry.
            version = "1";
            target = OldSet();
            fs::remove(launcher_ / "Startup1.pkg");
            testsupport::WriteFile(Installed("Data/a.dat"), PatternBytes(4096, 700));
            testsupport::WriteFile(Installed("readme.txt"), PatternBytes(4096, 701));
        } else {
            PublishSet("2", NewSet());
        }
        const GameFiles before = InstalledFiles();

        TaskSettings settings = Settings();
        auto seen = std::make_shared<std::atomic<int>>(0);
        settings.writeFault = [seen, c](WriteStep step, std::string_view name) {
            if (step != c.step || (!c.name.empty() && name != c.name)) return 0;
            return ++*seen == c.at ? ENOSPC : 0;
        };
        LauncherTaskRunner runner;
        const TaskRunReport report = RunTask(runner, version, settings);
        EXPECT_EQ(report.fetch, c.fetch);
        EXPECT_EQ(report.end, RunEnd::DiskFull) << RunEndName(report.end) << ": " << report.failure;
        EXPECT_NE(report.failure.find("No space left"), std::string::npos) << report.failure;
        EXPECT_GE(seen->load(), c.at) << "the step was never reached";
        EXPECT_EQ(report.entriesInstalled, 0u);
        EXPECT_TRUE(InstalledFiles() == before) << "the installed set changed";
        EXPECT_FALSE(fs::exists(launcher_ / "Publish" / "New")) << "a folder of the failed run stayed";
        EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});

        // With room again, the same run installs everything.
        LauncherTaskRunner again;
        const TaskRunReport next = RunTask(again, version, Settings());
        EXPECT_EQ(next.end, RunEnd::Done) << next.failure;
        EXPECT_EQ(next.entriesInstalled, next.downloadList.size());
        ExpectInstalled(target);
        EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
    }
}

// In a per-entry fetch, an entry the server fails after an earlier one arrived ends the
// run with the server's reason, and the earlier entry is not installed either.
TEST_F(TaskTest, AServerFailureInAPerEntryFetchInstallsNothing) {
    PublishSet("1", OldSet());
    ASSERT_EQ(RunTask("1").end, RunEnd::Done);
    fs::remove(launcher_ / "Startup1.pkg");
    testsupport::WriteFile(Installed("Data/a.dat"), PatternBytes(4096, 700));
    testsupport::WriteFile(Installed("readme.txt"), PatternBytes(4096, 701));
    const GameFiles before = InstalledFiles();
    server_.SetStatusAfter("Startup1.pkg", 1, 404);

    const TaskRunReport report = RunTask("1");
    EXPECT_EQ(report.fetch, FetchKind::PerEntry);
    EXPECT_EQ(report.end, RunEnd::HttpStatus) << RunEndName(report.end);
    EXPECT_GE(report.httpStatus, 400);  // the error page does not cover the asked range: 416
    EXPECT_EQ(report.entriesWritten, 1u) << "the first entry did not arrive";
    EXPECT_EQ(report.entriesInstalled, 0u);
    EXPECT_TRUE(InstalledFiles() == before) << "the installed set changed";
    EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});

    server_.SetStatusAfter("Startup1.pkg", 0, 0);
    EXPECT_EQ(RunTask("1").end, RunEnd::Done);
    ExpectInstalled(OldSet());
}

// A client killed (SIGKILL, a process of its own) while staging leaves the installed set
// as it was; one killed during the commit leaves a journal that the next run's start
// completes, so that run needs nothing more. Either way the next run leaves no temporary.
TEST_F(TaskTest, AClientKilledWhileStagingOrCommittingIsCleanedUpOrCompletedByTheNextRun) {
    struct Case {
        const char* what;
        WriteStep step;
        int at;
        bool committing;
        // Before the next run a file takes the name of the new set's new folder, so the
        // interrupted commit cannot be completed and is undone instead.
        bool blockNewFolder = false;
    };
    const std::vector<Case> cases = {
        {"while staging the second entry", WriteStep::Stage, 2, false},
        {"after the journal, before any entry is placed", WriteStep::Place, 1, true},
        {"after two entries are placed", WriteStep::Place, 3, true},
        {"before the last entry is placed", WriteStep::Place, 5, true},
        {"after two entries are placed, and the commit cannot be completed", WriteStep::Place, 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        PublishSet("1", OldSet());
        ASSERT_EQ(RunTask("1").end, RunEnd::Done);
        PublishSet("2", NewSet());
        const GameFiles before = InstalledFiles();

        const pid_t child = StartKilledClient(launcher_, server_.BaseUrl(), "2", c.step, c.at);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed: " << status;
        EXPECT_FALSE(LeftoverTemporaries().empty()) << "the killed client left nothing to clean up";
        EXPECT_EQ(fs::exists(launcher_ / "Publish.commit"), c.committing);
        if (!c.committing) {
            EXPECT_TRUE(InstalledFiles() == before) << "a client killed while staging changed the installed set";
        }

        if (c.blockNewFolder) {
            testsupport::WriteFile(launcher_ / "Publish" / "New", "in the way");
            GameFiles expected = before;
            expected["New"] = "in the way";
            const TaskRunReport next = RunTask("2");
            EXPECT_EQ(next.end, RunEnd::DiskFull) << RunEndName(next.end);
            EXPECT_TRUE(InstalledFiles() == expected) << "the interrupted commit was not undone";
            EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
            continue;
        }
        const TaskRunReport next = RunTask("2");
        EXPECT_EQ(next.end, RunEnd::Done) << next.failure;
        if (c.committing) {
            // The journal's commit was finished before the check: nothing is stale.
            EXPECT_EQ(next.downloadList.size(), 0u);
        } else {
            EXPECT_EQ(next.packageAttempts, 0) << "the package the killed client fetched was fetched again";
            EXPECT_EQ(next.entriesInstalled, NewSet().size());
        }
        ExpectInstalled(NewSet());
        EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
    }
}

// Temporary files and staging folders of processes that ended are removed, anywhere under
// Publish and in the launcher folder; those of a running process stay.
TEST_F(TaskTest, TemporariesOfEndedProcessesAreRemovedByTheNextRun) {
    PublishSet("1", OldSet());
    ASSERT_EQ(RunTask("1").end, RunEnd::Done);
    const pid_t dead = EndedProcess();
    ASSERT_GT(dead, 0);
    const pid_t alive = ::getppid();
    const std::vector<fs::path> stale = {
        launcher_ / "Publish" / Temporary("Data/a.dat", dead, 3),
        launcher_ / "Publish" / Temporary("Data/Sub/new.bin", dead, 0),
        launcher_ / Temporary("Startup.xml", dead, 9),
        launcher_ / ("Publish.~" + std::to_string(dead) + "-4.staging") / "0",
    };
    const fs::path live = launcher_ / "Publish" / Temporary("readme.txt", alive, 1);
    for (const fs::path& path : stale) testsupport::WriteFile(path, "half written");
    testsupport::WriteFile(live, "being written");
    // A journal cut short (no end mark) is not acted on: its staged file is not installed.
    const std::string cutStaging = "Publish.~" + std::to_string(dead) + "-5.staging";
    testsupport::WriteFile(launcher_ / cutStaging / "0", "not to be installed");
    testsupport::WriteFile(launcher_ / "Publish.commit",
                           std::string("launcher-commit 1\0", 18) + cutStaging + std::string("\0" "0\0readme.t", 11));

    const TaskRunReport report = RunTask("1");
    EXPECT_EQ(report.end, RunEnd::Done);
    for (const fs::path& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(launcher_ / ("Publish.~" + std::to_string(dead) + "-4.staging")));
    EXPECT_FALSE(fs::exists(launcher_ / cutStaging));
    EXPECT_FALSE(fs::exists(launcher_ / "Publish.commit"));
    EXPECT_TRUE(fs::exists(live)) << "a running process's temporary was removed";
    fs::remove(live);
    ExpectInstalled(OldSet());
    EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
}

// Links planted where the run writes: at "Startup.xml" and at an entry's own name they are
// replaced, never written through; a folder under Publish that is a link fails the run as a
// write failure that names the link, and nothing is installed. The files outside stay as
// they were.
TEST_F(TaskTest, PlantedSymlinksAreNeverWrittenThrough) {
    const fs::path outside = temp_.path() / "outside";
    struct Case {
        const char* what;
        std::function<void()> plant;  // after the old set is installed (when `installFirst`)
        bool installFirst;
        RunEnd end;
    };
    const std::vector<Case> cases = {
        {"Startup.xml", [&] { fs::create_symlink(outside / "secret.txt", launcher_ / "Startup.xml"); }, false,
         RunEnd::Done},
        {"an entry's name",
         [&] {
             fs::create_directories(launcher_ / "Publish");
             fs::create_symlink(outside / "secret.txt", Installed("readme.txt"));
         },
         false, RunEnd::Done},
        {"a folder, whole package",
         [&] {
             fs::create_directories(launcher_ / "Publish");
             fs::create_directory_symlink(outside / "Data", launcher_ / "Publish" / "Data");
         },
         false, RunEnd::DiskFull},
        {"a folder, per entry",
         [&] {
             fs::remove(launcher_ / "Startup1.pkg");
             fs::remove_all(launcher_ / "Publish" / "Data");
             fs::create_directory_symlink(outside / "Data", launcher_ / "Publish" / "Data");
         },
         true, RunEnd::DiskFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::remove_all(outside);
        fs::create_directories(launcher_);
        testsupport::WriteFile(outside / "secret.txt", "outside file");
        testsupport::WriteFile(outside / "Data" / "a.dat", "outside data");
        PublishSet("1", OldSet());
        if (c.installFirst) {
            ASSERT_EQ(RunTask("1").end, RunEnd::Done);
        }
        c.plant();
        const GameFiles before = InstalledFiles();

        const TaskRunReport report = RunTask("1");
        EXPECT_EQ(report.end, c.end) << RunEndName(report.end) << ": " << report.failure;
        EXPECT_EQ(testsupport::ReadFile(outside / "secret.txt"), "outside file");
        EXPECT_EQ(testsupport::ReadFile(outside / "Data" / "a.dat"), "outside data");
        std::size_t outsideFiles = 0;
        for (const auto& item : fs::recursive_directory_iterator(outside)) outsideFiles += item.is_regular_file();
        EXPECT_EQ(outsideFiles, 2u) << "a file was written outside the launcher folder";
        if (c.end == RunEnd::Done) {
            EXPECT_FALSE(fs::is_symlink(launcher_ / "Startup.xml"));
            EXPECT_TRUE(fs::is_regular_file(launcher_ / "Startup.xml"));
            EXPECT_FALSE(fs::is_symlink(Installed("readme.txt")));
            ExpectInstalled(OldSet());
        } else {
            EXPECT_NE(report.failure.find("symlink"), std::string::npos) << report.failure;
            EXPECT_EQ(report.entriesInstalled, 0u);
            EXPECT_TRUE(InstalledFiles() == before) << "entries of the failed run were installed";
        }
        EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
    }
}
