// The task end to end against a local server: which fetch it chooses, what it writes,
// what it leaves alone, and how starts of the same or another version behave.
#include <chrono>
#include <functional>
#include <thread>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "TaskTestSupport.h"

namespace {

void Damage(const fs::path& file) {
    std::string bytes = testsupport::ReadFile(file);
    bytes[bytes.size() / 2] ^= 0x5a;  // same length: only the CRC tells
    testsupport::WriteFile(file, bytes);
}

std::size_t RangedGets(const SetServer& server, const std::string& name) {
    std::size_t count = 0;
    for (const SeenRequest& request : server.Requests())
        if (request.method == "GET" && request.path == name && !request.range.empty()) ++count;
    return count;
}

}  // namespace

TEST_F(TaskTest, FreshInstallFetchesTheWholePackageAndUnpacksEveryEntry) {
    for (const CompressMode mode : {CompressMode::Never, CompressMode::Always}) {
        SCOPED_TRACE(mode == CompressMode::Never ? "stored" : "compressed");
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        server_.ClearRequests();
        GameFiles files = FourQuarters();
        files["Data/text.txt"] = std::string(20000, 'x') + "end";
        files["empty"] = "";
        const PublishSummary set = PublishSet("7", files, mode);

        const TaskRunReport report = RunTask("7");
        EXPECT_EQ(report.end, RunEnd::Done);
        EXPECT_EQ(report.fetch, FetchKind::WholePackage);
        EXPECT_EQ(report.phases, (std::vector<int>{1, 2, 3, 2, 6}));
        EXPECT_EQ(report.packageAttempts, 1);
        EXPECT_EQ(report.entriesWritten, files.size());
        EXPECT_EQ(report.entriesFailed, 0u);
        ExpectInstalled(files);
        // The package and the decoded manifest stay in the launcher folder.
        EXPECT_EQ(fs::file_size(launcher_ / "Startup7.pkg"), set.storedBytes);
        EXPECT_TRUE(fs::is_regular_file(launcher_ / "Startup.xml"));
        // No temporary file is left beside the installed ones.
        for (const auto& item : fs::recursive_directory_iterator(launcher_))
            EXPECT_EQ(item.path().string().find(".tmp"), std::string::npos) << item.path();
        EXPECT_EQ(server_.Count("Startup7.crc", "GET"), 1u);
    }
}

// Needed bytes against half of all stored bytes decides the fetch (strictly more than
// half: the whole package).
TEST_F(TaskTest, StaleShareChoosesTheFetch) {
    struct Case {
        const char* what;
        int damaged;  // of four equal entries
        FetchKind fetch;
    };
    for (const Case& c : {Case{"one quarter", 1, FetchKind::PerEntry}, Case{"exactly half", 2, FetchKind::PerEntry},
                          Case{"three quarters", 3, FetchKind::WholePackage}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        const GameFiles files = FourQuarters();
        PublishSet("1", files);
        ASSERT_EQ(RunTask("1").end, RunEnd::Done);
        // A later run must fetch again rather than find the package on disk.
        fs::remove(launcher_ / "Startup1.pkg");

        std::map<std::string, ino_t> before;
        int n = 0;
        std::vector<std::string> damaged;
        for (const auto& [name, bytes] : files) {
            if (n++ < c.damaged) {
                Damage(Installed(name));
                damaged.push_back(name);
            }
            before[name] = *Inode(name);
        }
        server_.ClearRequests();

        const TaskRunReport report = RunTask("1");
        EXPECT_EQ(report.end, RunEnd::Done);
        EXPECT_EQ(report.fetch, c.fetch);
        EXPECT_EQ(report.downloadList.size(), static_cast<std::size_t>(c.damaged));
        EXPECT_EQ(report.neededBytes, 4096u * c.damaged);
        ExpectInstalled(files);
        for (const auto& [name, inode] : before) {
            const bool wasDamaged = std::find(damaged.begin(), damaged.end(), name) != damaged.end();
            // The whole package rewrites every entry, current ones included; the per-entry
            // fetch touches the stale ones only.
            const bool rewritten = c.fetch == FetchKind::WholePackage || wasDamaged;
            EXPECT_EQ(*Inode(name) != inode, rewritten) << name;
        }
        if (c.fetch == FetchKind::PerEntry) {
            EXPECT_EQ(RangedGets(server_, "Startup1.pkg"), static_cast<std::size_t>(c.damaged));
            EXPECT_FALSE(fs::exists(launcher_ / "Startup1.pkg"));
        } else {
            EXPECT_EQ(report.packageAttempts, 1);
            EXPECT_TRUE(fs::exists(launcher_ / "Startup1.pkg"));
        }
    }
}

TEST_F(TaskTest, ProgressCountsTheFetchAndStaysWhenNothingIsNeeded) {
    const GameFiles files = FourQuarters();
    PublishSet("1", files);
    PublishSet("2", files);  // the same files under another version
    LauncherTaskRunner runner;
    ASSERT_EQ(RunTask(runner, "1", Settings()).end, RunEnd::Done);
    // The whole package: total is its length. Each of the four attempts starts done at 0,
    // so the attempt that finds the fetched package current leaves it there.
    EXPECT_EQ(runner.Progress().total, 4u * 4096);
    EXPECT_EQ(runner.Progress().done, 0u);

    // Damage a quarter: the per-entry fetch counts the entry's stored bytes.
    Damage(Installed("readme.txt"));
    const TaskRunReport second = RunTask(runner, "2", Settings());
    EXPECT_EQ(second.fetch, FetchKind::PerEntry);
    EXPECT_EQ(runner.Progress().total, 4096u);
    EXPECT_EQ(runner.Progress().done, 4096u);

    // Everything current: phases 1, 2, 6; no fetch; the counters keep their values.
    server_.ClearRequests();
    const TaskRunReport third = RunTask(runner, "1", Settings());
    EXPECT_EQ(third.end, RunEnd::Done);
    EXPECT_EQ(third.phases, (std::vector<int>{1, 2, 6}));
    EXPECT_EQ(third.fetch, FetchKind::None);
    EXPECT_EQ(runner.Progress().total, 4096u);
    EXPECT_EQ(runner.Progress().done, 4096u);
    EXPECT_EQ(server_.Count("Startup1.pkg"), 0u);
}

TEST_F(TaskTest, PackageAlreadyOnDiskIsNotFetchedAgain) {
    const GameFiles files = FourQuarters();
    PublishSet("3", files);
    ASSERT_EQ(RunTask("3").end, RunEnd::Done);
    fs::remove_all(launcher_ / "Publish");
    server_.ClearRequests();

    const TaskRunReport report = RunTask("3");
    EXPECT_EQ(report.end, RunEnd::Done);
    EXPECT_EQ(report.fetch, FetchKind::WholePackage);
    EXPECT_EQ(report.packageAttempts, 0);
    EXPECT_EQ(server_.Count("Startup3.pkg"), 0u);
    ExpectInstalled(files);
}

TEST_F(TaskTest, UndecodableManifestLeavesThePhaseAtConnecting) {
    server_.Put("Startup9.crc", std::string("not an lzma86 stream at all"));
    LauncherTaskRunner runner;
    const TaskRunReport report = RunTask(runner, "9", Settings());
    EXPECT_EQ(report.end, RunEnd::ManifestUndecodable);
    EXPECT_EQ(report.phases, (std::vector<int>{1}));
    EXPECT_EQ(runner.Phase(), PhaseConnecting);
    EXPECT_FALSE(fs::exists(launcher_ / "Publish"));
    EXPECT_FALSE(fs::exists(launcher_ / "Startup.xml"));
}

// A manifest the server does not have (and no earlier copy) ends the run with the status:
// nothing is checked and the game is not started as if the set were installed.
TEST_F(TaskTest, MissingManifestEndsWithTheServersStatus) {
    const TaskRunReport report = RunTask("404");
    EXPECT_EQ(report.end, RunEnd::HttpStatus);
    EXPECT_EQ(report.httpStatus, 404);
    EXPECT_EQ(report.phases, (std::vector<int>{1}));
    EXPECT_TRUE(report.manifestList.empty());
    EXPECT_NE(report.failure.find("Startup404.crc"), std::string::npos) << report.failure;
}

TEST_F(TaskTest, SameVersionRunsOncePerRunner) {
    PublishSet("5", FourQuarters());
    LauncherTaskRunner runner;
    runner.Start(u"5", Settings());
    runner.Start(u"5", Settings());  // while the first may still run
    runner.Wait();
    runner.Start(u"5", Settings());  // after it ended
    runner.Wait();
    EXPECT_EQ(server_.Count("Startup5.crc", "GET"), 1u);
    EXPECT_EQ(runner.Report().end, RunEnd::Done);
}

TEST_F(TaskTest, AnotherVersionStopsTheRunningRunAndStartsAnew) {
    const GameFiles first = FourQuarters(1);
    GameFiles big = first;
    big["Data/large.bin"] = PatternBytes(400000, 9);
    PublishSet("1", big);
    const GameFiles second = FourQuarters(50);
    PublishSet("2", second);
    server_.SetSlow("Startup1.pkg", 20);  // slow enough to be caught downloading

    LauncherTaskRunner runner;
    runner.Start(u"1", Settings());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runner.Phase() != PhaseDownloading && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(runner.Phase(), PhaseDownloading);

    runner.Start(u"2", Settings());
    runner.Wait();
    const TaskRunReport report = runner.Report();
    EXPECT_EQ(report.end, RunEnd::Done);
    EXPECT_EQ(report.phases.front(), PhaseConnecting);
    EXPECT_EQ(runner.Set().setName, "Startup2");
    ExpectInstalled(second);
    // The stopped download left its temporary file for a later resume, not a package.
    EXPECT_FALSE(fs::exists(launcher_ / "Startup1.pkg"));
}

TEST_F(TaskTest, FullDiskEndsTheRunBeforeFetching) {
    const GameFiles files = FourQuarters();
    PublishSet("4", files);
    // Enough room: package (16384) + every entry staged before the commit (16384), whatever
    // the count of unpack workers; on a repair the staged entries sit beside the installed
    // files they replace, so those count in full too.
    struct Case {
        const char* what;
        unsigned unpackThreads;
        int damagedBefore;  // -1: fresh install; else installed first, then this many damaged
        std::uint64_t enough;
    };
    for (const Case& c : {Case{"fresh, one worker", 1, -1, 32768}, Case{"fresh, two workers", 2, -1, 32768},
                          Case{"three of four damaged", 2, 3, 32768},
                          Case{"one of four damaged, per entry", 1, 1, 4096}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        TaskSettings settings = Settings();
        settings.unpackThreads = c.unpackThreads;
        GameFiles before;
        if (c.damagedBefore >= 0) {
            ASSERT_EQ(RunTask("4").end, RunEnd::Done);
            fs::remove(launcher_ / "Startup4.pkg");
            int n = 0;
            for (const auto& [name, bytes] : files)
                if (n++ < c.damagedBefore) testsupport::WriteFile(Installed(name), PatternBytes(4096, 900 + n));
            before = InstalledFiles();
        }
        server_.ClearRequests();
        const std::uint64_t tooLittle = c.enough - 1;
        settings.freeSpace = [tooLittle](const std::u16string&) -> std::optional<std::uint64_t> { return tooLittle; };
        LauncherTaskRunner runner;
        const TaskRunReport report = RunTask(runner, "4", settings);
        EXPECT_EQ(report.end, RunEnd::NoSpace);
        EXPECT_EQ(report.phases, (std::vector<int>{1, 2}));
        EXPECT_EQ(server_.Count("Startup4.pkg"), 0u);
        if (c.damagedBefore < 0) {
            EXPECT_FALSE(fs::exists(launcher_ / "Publish"));
        } else {
            EXPECT_TRUE(InstalledFiles() == before);
        }

        settings.freeSpace = [&c](const std::u16string&) -> std::optional<std::uint64_t> { return c.enough; };
        LauncherTaskRunner second;
        EXPECT_EQ(RunTask(second, "4", settings).end, RunEnd::Done);
        ExpectInstalled(files);
    }
}

TEST_F(TaskTest, LocalGameModeFetchesNothingAndReadsDone) {
    PublishSet("6", FourQuarters());
    TaskSettings settings = Settings();
    settings.localGame = true;
    LauncherTaskRunner runner;
    EXPECT_EQ(RunTask(runner, "6", settings).end, RunEnd::LocalGame);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_FALSE(fs::exists(launcher_ / "Publish"));

    // The process-wide task reads 6 in local-game mode whatever it stored.
    SetLocalGameMode(true);
    StartLauncherTask(u"6");
    EXPECT_EQ(ReadTaskPhase(), PhaseDone);
    StopLauncherTask();
    SetLocalGameMode(false);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TaskTest, StoppedRunEndsBetweenChunksAndTheNextRunCompletes) {
    GameFiles files = FourQuarters();
    files["Data/large.bin"] = PatternBytes(400000, 3);
    PublishSet("8", files);
    server_.SetSlow("Startup8.pkg", 20);
    {
        LauncherTaskRunner runner;
        runner.Start(u"8", Settings());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (runner.Progress().done == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        runner.Stop();
        EXPECT_EQ(runner.Report().end, RunEnd::Stopped);
        EXPECT_FALSE(fs::exists(launcher_ / "Startup8.pkg"));
    }
    server_.SetSlow("", 0);
    EXPECT_EQ(RunTask("8").end, RunEnd::Done);
    ExpectInstalled(files);
}

// Each way the server can fail a run ends it with its own reason, after as many attempts as
// are worth making, and leaves the installed set as it was.
TEST_F(TaskTest, ServerFailuresEndTheRunWithTheirOwnReason) {
    struct Case {
        const char* what;
        std::function<void(SetServer&, TaskSettings&)> fault;
        RunEnd end;
        int status;
        int attempts;
    };
    const std::vector<Case> cases = {
        {"package 404", [](SetServer& s, TaskSettings&) { s.SetStatus("Startup1.pkg", 404); }, RunEnd::HttpStatus, 404, 1},
        {"package 503", [](SetServer& s, TaskSettings&) { s.SetStatus("Startup1.pkg", 503); }, RunEnd::HttpStatus, 503, 4},
        {"package trickles",
         [](SetServer& s, TaskSettings& settings) {
             s.SetSlow("Startup1.pkg", 1500);
             settings.limits.lowSpeedBytesPerSecond = 100000;
             settings.limits.lowSpeedSeconds = 1;
         },
         RunEnd::Stalled, 0, 4},
        {"run budget spent",
         [](SetServer& s, TaskSettings& settings) {
             s.SetSlow("Startup1.pkg", 1500);
             settings.runBudget = std::chrono::seconds(1);
         },
         RunEnd::Stalled, 0, 1},
        {"server gone", [](SetServer&, TaskSettings& settings) { settings.resourceBaseUrl = "http://127.0.0.1:9/"; },
         RunEnd::ServerUnreachable, 0, 0},
    };
    const GameFiles files = FourQuarters();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        PublishSet("1", files);
        TaskSettings settings = Settings();
        c.fault(server_, settings);
        LauncherTaskRunner runner;
        const TaskRunReport report = RunTask(runner, "1", settings);
        EXPECT_EQ(report.end, c.end) << RunEndName(report.end) << ": " << report.failure;
        EXPECT_EQ(report.httpStatus, c.status);
        EXPECT_EQ(report.packageAttempts, c.attempts);
        EXPECT_FALSE(report.failure.empty());
        EXPECT_FALSE(fs::exists(launcher_ / "Publish" / "readme.txt"));
        EXPECT_FALSE(fs::exists(launcher_ / "Startup1.pkg")) << "an incomplete package under the final name";
        server_.SetStatus("Startup1.pkg", 0);
        server_.SetSlow("", 0);
    }
}

// A manifest copy that cannot be written ends the run as a write failure instead of going
// on with empty lists, which would end it as if the set were installed.
TEST_F(TaskTest, ManifestCopyThatCannotBeWrittenEndsTheRun) {
    PublishSet("1", FourQuarters());
    fs::create_directories(launcher_ / "Startup.xml" / "in the way");
    const TaskRunReport report = RunTask("1");
    EXPECT_EQ(report.end, RunEnd::DiskFull) << RunEndName(report.end) << ": " << report.failure;
    EXPECT_NE(report.failure.find("Startup.xml"), std::string::npos) << report.failure;
    EXPECT_FALSE(fs::exists(launcher_ / "Publish" / "readme.txt"));
}
