// With the channel's content key configured, only a manifest signed by that key is used,
// and only files that match their sha256 are written; the run then never reaches phase 6.
#include <functional>

#include "LauncherModule/Files/FileUtil.h"
#include "TaskTestSupport.h"

namespace {

struct SignedCase {
    const char* what;
    // Changes what the server holds for version "1" (the published set is in `served`).
    std::function<void(SetServer& server, const fs::path& served)> change;
    RunEnd end;
    std::vector<int> phases;
};

std::string Flip(std::string bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
}

}  // namespace

TEST_F(TaskTest, SignedContentIsVerifiedBeforeAnythingIsWritten) {
    const GameFiles files = FourQuarters();
    const GameFiles other = FourQuarters(70);
    PublishSet("2", other, CompressMode::Always, /*withKey=*/true);
    const std::string otherManifest = testsupport::ReadFile(temp_.path() / "server-2" / "Startup2.crc");

    const std::vector<SignedCase> cases = {
        {"untouched", [](SetServer&, const fs::path&) {}, RunEnd::Done, {1, 2, 3, 2, 6}},
        {"package tampered",
         [](SetServer& server, const fs::path& served) {
             server.Put("Startup1.pkg", Flip(testsupport::ReadFile(served / "Startup1.pkg"), 5000));
         },
         RunEnd::ContentRefused, {1, 2, 3}},
        {"manifest tampered",
         [](SetServer& server, const fs::path& served) {
             server.Put("Startup1.crc", Flip(testsupport::ReadFile(served / "Startup1.crc"), 20));
         },
         RunEnd::ManifestRefused, {1}},
        {"manifest of another set under this set's signature",
         [&otherManifest](SetServer& server, const fs::path&) { server.Put("Startup1.crc", otherManifest); },
         RunEnd::ManifestRefused, {1}},
        {"signature missing",
         [](SetServer& server, const fs::path&) { server.Remove("Startup1.crc.sig"); },
         RunEnd::ManifestRefused, {1}},
    };

    for (const SignedCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        PublishSet("1", files, CompressMode::Always, /*withKey=*/true);
        c.change(server_, temp_.path() / "server-1");

        TaskSettings settings = Settings();
        settings.publicKeyHex = PublicKeyHex();
        LauncherTaskRunner runner;
        const TaskRunReport report = RunTask(runner, "1", settings);
        EXPECT_EQ(report.end, c.end) << RunEndName(report.end);
        EXPECT_EQ(report.phases, c.phases);
        if (c.end == RunEnd::Done) {
            ExpectInstalled(files);
        } else {
            EXPECT_NE(runner.Phase(), PhaseDone);
            if (fs::exists(launcher_ / "Publish")) {
                for (const auto& item : fs::recursive_directory_iterator(launcher_ / "Publish")) {
                    EXPECT_FALSE(item.is_regular_file()) << "written from unverified content: " << item.path();
                }
            }
        }
        if (c.end == RunEnd::ContentRefused) {
            EXPECT_EQ(report.packageAttempts, 4);
        }
    }
}

TEST_F(TaskTest, SignedPerEntryFetchWritesOnlyEntriesThatMatchTheirDigest) {
    const GameFiles files = FourQuarters();
    PublishSet("1", files, CompressMode::Never, /*withKey=*/true);
    TaskSettings settings = Settings();
    settings.publicKeyHex = PublicKeyHex();
    {
        LauncherTaskRunner runner;
        ASSERT_EQ(RunTask(runner, "1", settings).end, RunEnd::Done);
    }
    fs::remove(launcher_ / "Startup1.pkg");
    fs::remove(Installed("readme.txt"));
    // The server's package now holds other bytes where the missing entry lies (the last
    // 4096 bytes: entries are stored in name order).
    std::string package = testsupport::ReadFile(temp_.path() / "server-1" / "Startup1.pkg");
    package[package.size() - 100] ^= 0x40;
    server_.Put("Startup1.pkg", package);

    LauncherTaskRunner runner;
    const TaskRunReport report = RunTask(runner, "1", settings);
    EXPECT_EQ(report.fetch, FetchKind::PerEntry);
    EXPECT_EQ(report.end, RunEnd::ContentRefused);
    EXPECT_NE(runner.Phase(), PhaseDone);
    EXPECT_FALSE(fs::exists(Installed("readme.txt")));
}

TEST_F(TaskTest, WithoutAKeyUnsignedContentInstalls) {
    const GameFiles files = FourQuarters();
    PublishSet("1", files, CompressMode::Always, /*withKey=*/false);
    EXPECT_EQ(RunTask("1").end, RunEnd::Done);
    ExpectInstalled(files);
}
