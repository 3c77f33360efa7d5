// Sets made by hand rather than by the publisher: damaged entries, hostile names and
// stored ranges that do not fit. Each must fail without writing a file from a failed decode,
// the run must not end as if the set were installed, and none of its entries is installed.
#include "LauncherModule/Files/FileUtil.h"
#include "TaskTestSupport.h"

TEST_F(TaskTest, DamagedEntriesFailTheirCheckAndWriteNothing) {
    struct Case {
        const char* what;
        CraftedEntry entry;
        const char* check;  // expected internal check, or "" for none
    };
    const std::string file = PatternBytes(5000, 11);
    const std::string packed = Compress(file);
    const std::string shorter = Compress(file.substr(0, 4000));
    std::string corrupt = packed;
    for (std::size_t i = 20; i < corrupt.size(); ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0xa5);
    const std::vector<Case> cases = {
        {"13 stored bytes", {"bad", file, packed.substr(0, 13), true}, "!\"failed get unpack size\""},
        {"unpacked size other than origSize", {"bad", file, shorter, true},
         "!\"file unpack size not equals to orig size\""},
        {"corrupt stream", {"bad", file, corrupt, true}, "!\"failed decode\""},
        {"stored as is, origSize above dataSize", {"bad", file, file.substr(0, 4000), false, {}, 5000}, ""},
        {"range beyond the package", {"bad", file, file, false, 0x7fff0000u}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        const std::size_t checksBefore = Checks().size();
        ServeCrafted(server_, "1", {Good("first", 1), c.entry, Good("last", 2)});
        // An older "first" is installed: the failed run leaves it as it was.
        testsupport::WriteFile(Installed("first"), PatternBytes(3000, 77));

        const TaskRunReport report = RunTask("1");
        EXPECT_EQ(report.end, RunEnd::ContentRefused) << RunEndName(report.end);
        EXPECT_NE(report.failure.find("bad"), std::string::npos) << report.failure;
        EXPECT_EQ(report.entriesFailed, 1u);
        // The good entries were unpacked and checked, but a run installs all or nothing.
        EXPECT_EQ(report.entriesWritten, 2u);
        EXPECT_EQ(report.entriesInstalled, 0u);
        EXPECT_FALSE(fs::exists(Installed("bad")));
        EXPECT_EQ(testsupport::ReadFile(Installed("first")), PatternBytes(3000, 77));
        EXPECT_FALSE(fs::exists(Installed("last")));
        EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
        const std::vector<InternalCheckReport> checks = Checks();
        if (*c.check) {
            ASSERT_EQ(checks.size(), checksBefore + 1);
            EXPECT_EQ(checks.back().expression, c.check);
            EXPECT_EQ(checks.back().source, "LauncherTask");
        } else {
            EXPECT_EQ(checks.size(), checksBefore);
        }
    }
}

TEST_F(TaskTest, EntryMissingOnTheServerFailsTheDownloadCheck) {
    // First install, then lose one file: a quarter is stale, so it is fetched alone, from a
    // server that no longer has the package.
    std::vector<CraftedEntry> entries = {Good("a", 1), Good("b", 2), Good("c", 3), Good("d", 4)};
    ServeCrafted(server_, "1", entries);
    ASSERT_EQ(RunTask("1").end, RunEnd::Done);
    fs::remove(Installed("c"));
    server_.Remove("Startup1.pkg");

    LauncherTaskRunner runner;
    const TaskRunReport report = RunTask(runner, "1", Settings());
    EXPECT_EQ(report.fetch, FetchKind::PerEntry);
    EXPECT_EQ(report.end, RunEnd::HttpStatus);
    EXPECT_EQ(report.httpStatus, 404);
    ASSERT_FALSE(Checks().empty());
    EXPECT_EQ(Checks().back().expression, "downloadBytes.size() > 0");
    EXPECT_FALSE(fs::exists(Installed("c")));
    // done grows by the entry's stored bytes whether or not they arrived.
    EXPECT_EQ(runner.Progress().done, 3000u);
}

TEST_F(TaskTest, HostileNamesWriteNothingOutsidePublish) {
    const std::string evil = "escaped";
    ServeCrafted(server_, "1",
                 {{"../evil.txt", evil, evil},
                  {"../../evil2.txt", evil, evil},
                  {"/tmp/launcher-task-absolute.txt", evil, evil},
                  {"Data/../../evil3.txt", evil, evil},
                  {"C:evil4.txt", evil, evil},
                  Good("Data/ok.bin", 5)});

    const TaskRunReport report = RunTask("1");
    EXPECT_EQ(report.end, RunEnd::Done);
    EXPECT_EQ(report.manifestList.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(Installed("Data/ok.bin")), PatternBytes(3000, 5));
    // Nothing anywhere in the test's folder but below Publish holds the hostile bytes.
    for (const auto& item : fs::recursive_directory_iterator(temp_.path())) {
        if (!item.is_regular_file()) continue;
        const std::string path = item.path().string();
        if (path.find("/Publish/") != std::string::npos) continue;
        EXPECT_NE(testsupport::ReadFile(item.path()), evil) << path;
    }
    EXPECT_FALSE(fs::exists("/tmp/launcher-task-absolute.txt"));
    EXPECT_FALSE(fs::exists(launcher_ / "Publish" / "C:evil4.txt"));
}
