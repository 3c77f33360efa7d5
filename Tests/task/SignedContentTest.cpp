// With the channel's content key configured, only a manifest signed by that key is used,
// and only files that match their sha256 are written; the run then never reaches phase 6.
#include <functional>

#include "LauncherModule/Files/FileUtil.h"
#include "TaskTestSupport.h"

namespace {

// One alteration of the served version-1 set, with the end and the phase list the report must
// show.
struct SignedCase {
    const char* what;
    // Changes what the server holds for version "1" (the published set is in `served`).
    std::function<void(SetServer& server, const fs::path& served)> change;
    RunEnd end;
    std::vector<int> phases;
};

// Toggles the lowest bit of one byte, keeping the length. `at` must lie inside `bytes`, since
// `operator[]` does no bounds check.
std::string Flip(std::string bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
}

}  // namespace

TEST_F(TaskTest, SignedContentIsVerifiedBeforeAnythingIsWritten) {
    const GameFiles files = FourQuarters();
    const GameFiles other = FourQuarters(70);
    // Version 2 has other contents (seed 70) but is signed with the same key. That gives
    // manifests, signatures and packages that are valid in themselves, for serving under version
    // 1's names.
    PublishSet("2", other, CompressMode::Always, /*withKey=*/true);
    const fs::path otherServed = temp_.path() / "server-2";
    // Read once before the loop. Republishing version 1 in each case only touches `server-1`.
    const std::string otherManifest = testsupport::ReadFile(otherServed / "Startup2.crc");
    const fs::path secretKey = secretKey_;

    const std::vector<SignedCase> cases = {
        {"untouched", [](SetServer&, const fs::path&) {}, RunEnd::Done, {1, 2, 3, 2, 6}},
        {"package tampered",
         [](SetServer& server, const fs::path& served) {
             // Only the package changes, so manifest and signature still verify. The run reaches
             // phase 3, and the content check then refuses the bytes.
             server.Put("Startup1.pkg", Flip(testsupport::ReadFile(served / "Startup1.pkg"), 5000));
         },
         RunEnd::ContentRefused, {1, 2, 3}},
        {"manifest tampered",
         [](SetServer& server, const fs::path& served) {
             // A flipped byte in the manifest no longer matches its signature, so the run stops in
             // phase 1.
             server.Put("Startup1.crc", Flip(testsupport::ReadFile(served / "Startup1.crc"), 20));
         },
         RunEnd::ManifestRefused, {1}},
        {"manifest of another set under this set's signature",
         [&otherManifest](SetServer& server, const fs::path&) { server.Put("Startup1.crc", otherManifest); },
         RunEnd::ManifestRefused, {1}},
        {"validly signed set of another version served under this version's names",
         [&otherServed](SetServer& server, const fs::path&) {
             // All three files of set 2 verify against the key, but their statement names set
             // `Startup2` and version 2, so the refusal concerns the set rather than the
             // signature.
             for (const char* suffix : {".crc", ".crc.sig", ".pkg"})
                 server.Put(std::string("Startup1") + suffix,
                            testsupport::ReadFile(otherServed / (std::string("Startup2") + suffix)));
         },
         RunEnd::SetRefused, {1}},
        {"signature of the first form, which names no set",
         [&secretKey](SetServer& server, const fs::path& served) {
             // Signs an identical copy with `SignFile`, which writes `bare.crc.sig`. That
             // signature covers the right bytes but names no set, and it must still be refused.
             const fs::path copy = served / "bare.crc";
             fs::copy_file(served / "Startup1.crc", copy, fs::copy_options::overwrite_existing);
             ASSERT_TRUE(SignFile(copy, secretKey).ok());
             server.Put("Startup1.crc.sig", testsupport::ReadFile(fs::path(copy.string() + ".sig")));
         },
         RunEnd::ManifestRefused, {1}},
        {"signature missing",
         [](SetServer& server, const fs::path&) { server.Remove("Startup1.crc.sig"); },
         RunEnd::ManifestRefused, {1}},
    };

    // Each case starts from an empty launcher folder and a freshly published version 1. The change
    // then runs on top of that publication.
    for (const SignedCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        PublishSet("1", files, CompressMode::Always, /*withKey=*/true);
        c.change(server_, temp_.path() / "server-1");

        TaskSettings settings = Settings();
        // Setting the key is what turns verification on. Without it, unsigned sets install, as a
        // later test shows.
        settings.publicKeyHex = PublicKeyHex();
        LauncherTaskRunner runner;
        const TaskRunReport report = RunTask(runner, "1", settings);
        EXPECT_EQ(report.end, c.end) << RunEndName(report.end);
        EXPECT_EQ(report.phases, c.phases);
        if (c.end == RunEnd::Done) {
            ExpectInstalled(files);
        } else {
            // Folders may be created, but no regular file may come from content that failed
            // verification.
            EXPECT_NE(runner.Phase(), PhaseDone);
            if (fs::exists(launcher_ / "Publish")) {
                for (const auto& item : fs::recursive_directory_iterator(launcher_ / "Publish")) {
                    EXPECT_FALSE(item.is_regular_file()) << "written from unverified content: " << item.path();
                }
            }
        }
        if (c.end == RunEnd::ContentRefused) {
            // A content refusal is only reached after four package attempts.
            EXPECT_EQ(report.packageAttempts, 4);
        }
    }
}

TEST_F(TaskTest, SignedPerEntryFetchWritesOnlyEntriesThatMatchTheirDigest) {
    const GameFiles files = FourQuarters();
    // Stored uncompressed, the package is the four 4096-byte files in name order. `readme.txt` is
    // last, at bytes 12288 to 16383.
    PublishSet("1", files, CompressMode::Never, /*withKey=*/true);
    TaskSettings settings = Settings();
    settings.publicKeyHex = PublicKeyHex();
    {
        LauncherTaskRunner runner;
        ASSERT_EQ(RunTask(runner, "1", settings).end, RunEnd::Done);
    }
    // Without the package on disk, a second run must fetch again. With only `readme.txt` missing,
    // one quarter is stale, so the per-entry fetch is chosen.
    fs::remove(launcher_ / "Startup1.pkg");
    fs::remove(Installed("readme.txt"));
    // The server's package now holds other bytes where the missing entry lies (the last
    // 4096 bytes: entries are stored in name order).
    std::string package = testsupport::ReadFile(temp_.path() / "server-1" / "Startup1.pkg");
    package[package.size() - 100] ^= 0x40;
    // The flipped byte sits at 16284, inside `readme.txt`'s range, so that entry's sha256 no
    // longer matches.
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
    // Default `Settings()` carry no public key, so no signature is required.
    EXPECT_EQ(RunTask("1").end, RunEnd::Done);
    ExpectInstalled(files);
}

// Once a signed set is installed, an older one (a replay of an earlier release) is refused
// and leaves the installed files as they are; newer ones install as usual.
TEST_F(TaskTest, OlderSignedSetIsRefusedOverANewerOne) {
    const GameFiles eight = FourQuarters(8);
    const GameFiles seven = FourQuarters(7);
    PublishSet("8", eight, CompressMode::Always, /*withKey=*/true);
    PublishSet("7", seven, CompressMode::Always, /*withKey=*/true);
    // Version 10 holds the files of seed 7, so its install is told apart from version 8.
    PublishSet("10", seven, CompressMode::Always, /*withKey=*/true);
    TaskSettings settings = Settings();
    settings.publicKeyHex = PublicKeyHex();

    LauncherTaskRunner first;
    ASSERT_EQ(RunTask(first, "8", settings).end, RunEnd::Done);
    LauncherTaskRunner older;
    const TaskRunReport refused = RunTask(older, "7", settings);
    EXPECT_EQ(refused.end, RunEnd::SetRefused) << refused.failure;
    // The refusal must name the installed version it compares against.
    EXPECT_NE(refused.failure.find("older than the installed version 8"), std::string::npos) << refused.failure;
    ExpectInstalled(eight);
    // "10" is newer than "8" as a number, though not as text.
    LauncherTaskRunner newer;
    // As text, "10" sorts before "8", since '1' < '8'. Accepting it shows the versions are
    // compared as numbers.
    EXPECT_EQ(RunTask(newer, "10", settings).end, RunEnd::Done);
    ExpectInstalled(seven);
}
