// Runs against the resource server and a mirror holding the same set: a server that sends
// bytes failing the checks, trickles, or is gone is passed over, the set installs byte for
// byte, and when every server fails the run ends with the reason it has with one server.
#include <functional>

#include "TaskTestSupport.h"

namespace {

// The published package with one byte changed in each of its four segments, the last in
// the last entry (readme.txt: entries are stored in name order); the same size.
std::string DamagedPackage(const fs::path& published) {
    std::string package = testsupport::ReadFile(published / "Startup1.pkg");
    for (const std::size_t at : {package.size() / 8, package.size() * 3 / 8, package.size() * 5 / 8})
        package[at] ^= 0x40;
    package[package.size() - 100] ^= 0x40;
    return package;
}

enum class Damaged { Server, Mirror, Both };

// A package or an entry that fails its check is taken again from a server that did not send
// it; only when every server sends it wrong does the run refuse the content.
TEST_F(TaskTest, BytesFailingTheirCheckAreFetchedFromAnotherServer) {
    struct Case {
        const char* what;
        bool signedSet;
        FetchKind fetch;
        Damaged damaged;
        RunEnd end;
        int attempts;  // of the whole package
    } cases[] = {
        {"package, mirror damaged", false, FetchKind::WholePackage, Damaged::Mirror, RunEnd::Done, 2},
        {"package, server damaged", false, FetchKind::WholePackage, Damaged::Server, RunEnd::Done, 3},
        {"signed package, mirror damaged", true, FetchKind::WholePackage, Damaged::Mirror, RunEnd::Done, 2},
        {"package, both damaged", false, FetchKind::WholePackage, Damaged::Both, RunEnd::ContentRefused, 4},
        {"entry, server damaged", false, FetchKind::PerEntry, Damaged::Server, RunEnd::Done, 0},
        {"signed entry, server damaged", true, FetchKind::PerEntry, Damaged::Server, RunEnd::Done, 0},
        {"signed entry, both damaged", true, FetchKind::PerEntry, Damaged::Both, RunEnd::ContentRefused, 0},
    };
    const GameFiles files = FourQuarters();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        PublishSet("1", files, CompressMode::Never, c.signedSet);
        const fs::path published = temp_.path() / "server-1";
        SetServer mirror;
        mirror.ServeFolder(published);
        TaskSettings settings = Settings();
        settings.resourceMirrors = {mirror.BaseUrl()};
        if (c.signedSet) settings.publicKeyHex = PublicKeyHex();
        if (c.fetch == FetchKind::PerEntry) {
            // Installed but for one entry: that entry alone is fetched.
            LauncherTaskRunner first;
            ASSERT_EQ(RunTask(first, "1", settings).end, RunEnd::Done);
            fs::remove(launcher_ / "Startup1.pkg");
            fs::remove(Installed("readme.txt"));
        }
        const std::string damaged = DamagedPackage(published);
        if (c.damaged != Damaged::Mirror) server_.Put("Startup1.pkg", damaged);
        if (c.damaged != Damaged::Server) mirror.Put("Startup1.pkg", damaged);

        LauncherTaskRunner runner;
        const TaskRunReport report = RunTask(runner, "1", settings);
        EXPECT_EQ(report.fetch, c.fetch);
        EXPECT_EQ(report.end, c.end) << RunEndName(report.end) << ": " << report.failure;
        EXPECT_EQ(report.packageAttempts, c.attempts);
        if (c.end == RunEnd::Done) {
            ExpectInstalled(files);
        } else {
            EXPECT_FALSE(fs::exists(Installed("readme.txt")));
        }
        EXPECT_TRUE(LeftoverTemporaries().empty());
        server_.Put("Startup1.pkg", testsupport::ReadFile(published / "Startup1.pkg"));
    }
}

// A manifest that is refused (tampered, or the signed statement of another set served under
// this one's names) is fetched again from a server that did not send it.
TEST_F(TaskTest, ARefusedManifestIsFetchedFromAnotherServer) {
    struct Case {
        const char* what;
        bool serverWrong;
        bool mirrorWrong;
        bool replay;  // the other set's manifest and statement instead of a tampered manifest
        RunEnd end;
    } cases[] = {
        {"server's manifest tampered", true, false, false, RunEnd::Done},
        {"server replays another set", true, false, true, RunEnd::Done},
        {"mirror's manifest tampered", false, true, false, RunEnd::Done},
        {"both tampered", true, true, false, RunEnd::ManifestRefused},
        {"both replay another set", true, true, true, RunEnd::SetRefused},
    };
    const GameFiles files = FourQuarters();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        PublishSet("2", FourQuarters(7), CompressMode::Never, /*withKey=*/true);
        PublishSet("1", files, CompressMode::Never, /*withKey=*/true);
        const fs::path published = temp_.path() / "server-1";
        SetServer mirror;
        mirror.ServeFolder(published);
        std::string crc = testsupport::ReadFile(published / "Startup1.crc");
        std::string statement = testsupport::ReadFile(published / "Startup1.crc.sig");
        if (c.replay) {
            crc = testsupport::ReadFile(temp_.path() / "server-2" / "Startup2.crc");
            statement = testsupport::ReadFile(temp_.path() / "server-2" / "Startup2.crc.sig");
        } else {
            crc[crc.size() / 2] ^= 0x20;
        }
        for (SetServer* wrong : {c.serverWrong ? &server_ : nullptr, c.mirrorWrong ? &mirror : nullptr}) {
            if (!wrong) continue;
            wrong->Put("Startup1.crc", crc);
            wrong->Put("Startup1.crc.sig", statement);
        }
        TaskSettings settings = Settings();
        settings.publicKeyHex = PublicKeyHex();
        settings.resourceMirrors = {mirror.BaseUrl()};
        LauncherTaskRunner runner;
        const TaskRunReport report = RunTask(runner, "1", settings);
        EXPECT_EQ(report.end, c.end) << RunEndName(report.end) << ": " << report.failure;
        if (c.end == RunEnd::Done) {
            ExpectInstalled(files);
            EXPECT_TRUE(report.failure.empty()) << report.failure;
        } else {
            EXPECT_FALSE(fs::exists(Installed("readme.txt")));
        }
    }
}

// A mirror that trickles below the minimum rate (short limits, set as the channel sets
// them) or a resource server that is gone are passed over within the first attempt.
TEST_F(TaskTest, ASlowOrGoneServerIsPassedOver) {
    const GameFiles files = FourQuarters();
    PublishSet("1", files, CompressMode::Never, /*withKey=*/true);
    SetServer mirror;
    mirror.ServeFolder(temp_.path() / "server-1");

    struct Case {
        const char* what;
        std::function<void(TaskSettings&)> fault;
    } cases[] = {
        {"mirror trickles",
         [&](TaskSettings& settings) {
             mirror.SetSlow("Startup1.pkg", 1500);
             settings.limits.lowSpeedBytesPerSecond = 100000;
             settings.limits.lowSpeedSeconds = 1;
         }},
        {"server gone",
         [&](TaskSettings& settings) {
             mirror.SetSlow("", 0);
             settings.resourceBaseUrl = "http://127.0.0.1:9/";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        TaskSettings settings = Settings();
        settings.publicKeyHex = PublicKeyHex();
        settings.resourceMirrors = {mirror.BaseUrl()};
        c.fault(settings);
        const PackageSet set = ComposePackageSet(u"1", PackageArch::Default, settings.resourceBaseUrl);
        TaskState state;
        RunLauncherTask(settings, set, state, {});
        const TaskRunReport report = state.Report();
        EXPECT_EQ(report.end, RunEnd::Done) << RunEndName(report.end) << ": " << report.failure;
        EXPECT_EQ(report.packageAttempts, 1);
        ExpectInstalled(files);
    }
}

// When every server fails, the run ends with the reason it ends with for one server.
TEST_F(TaskTest, AllServersFailingEndTheRunWithTheFirstReason) {
    const GameFiles files = FourQuarters();
    PublishSet("1", files);
    SetServer mirror;
    mirror.ServeFolder(temp_.path() / "server-1");

    struct Case {
        const char* what;
        std::function<void(TaskSettings&)> fault;
        RunEnd end;
        int status;
        int attempts;
    } cases[] = {
        {"both gone",
         [](TaskSettings& settings) {
             settings.resourceBaseUrl = "http://127.0.0.1:9/";
             settings.resourceMirrors = {"http://127.0.0.1:7/px/"};
         },
         RunEnd::ServerUnreachable, 0, 0},
        {"package 404 on both",
         [&](TaskSettings&) {
             server_.SetStatus("Startup1.pkg", 404);
             mirror.SetStatus("Startup1.pkg", 404);
         },
         RunEnd::HttpStatus, 404, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        TaskSettings settings = Settings();
        settings.resourceMirrors = {mirror.BaseUrl()};
        c.fault(settings);
        const PackageSet set = ComposePackageSet(u"1", PackageArch::Default, settings.resourceBaseUrl);
        TaskState state;
        RunLauncherTask(settings, set, state, {});
        const TaskRunReport report = state.Report();
        EXPECT_EQ(report.end, c.end) << RunEndName(report.end) << ": " << report.failure;
        EXPECT_EQ(report.httpStatus, c.status);
        EXPECT_EQ(report.packageAttempts, c.attempts);
        EXPECT_FALSE(fs::exists(Installed("readme.txt")));
        EXPECT_FALSE(fs::exists(launcher_ / "Startup1.pkg"));
        server_.SetStatus("Startup1.pkg", 0);
        mirror.SetStatus("Startup1.pkg", 0);
    }
}

}  // namespace
