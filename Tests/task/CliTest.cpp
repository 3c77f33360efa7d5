// launcher-cli update and verify as separate processes against the local server.
#include <sys/wait.h>

#include <cstdlib>

#include "CrcForge.h"
#include "TaskTestSupport.h"

#ifdef LAUNCHER_CLI_EXE

namespace {

struct CliResult {
    int exitCode = -1;
    std::string output;
};

CliResult RunCli(const fs::path& scratch, const std::string& arguments) {
    const fs::path out = scratch / "cli-output.txt";
    const std::string command = std::string("'") + LAUNCHER_CLI_EXE + "' " + arguments + " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    CliResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = testsupport::ReadFile(out);
    return result;
}

}  // namespace

TEST_F(TaskTest, CliUpdateInstallsAndVerifyListsStaleEntries) {
    const GameFiles files = FourQuarters();
    PublishSet("3", files, CompressMode::Always);
    const std::string dir = "--dir '" + launcher_.string() + "' --public-key ''";

    // Nothing to verify against before the first update.
    EXPECT_EQ(RunCli(temp_.path(), "verify 3 " + dir).exitCode, 1);

    CliResult update = RunCli(temp_.path(), "update 3 --base-url " + server_.BaseUrl() + " " + dir);
    EXPECT_EQ(update.exitCode, 0) << update.output;
    EXPECT_NE(update.output.find("update: 4 entries, 0 stale"), std::string::npos) << update.output;
    ExpectInstalled(files);

    testsupport::WriteFile(Installed("Data/a.dat"), "changed");
    server_.ClearRequests();
    CliResult verify = RunCli(temp_.path(), "verify 3 " + dir);
    EXPECT_EQ(verify.exitCode, 1) << verify.output;
    EXPECT_NE(verify.output.find("stale: Data/a.dat"), std::string::npos) << verify.output;
    EXPECT_EQ(verify.output.find("stale: readme.txt"), std::string::npos) << verify.output;
    EXPECT_TRUE(server_.Requests().empty()) << "verify fetched something";
    EXPECT_EQ(testsupport::ReadFile(Installed("Data/a.dat")), "changed");

    EXPECT_EQ(RunCli(temp_.path(), "update 3 --base-url " + server_.BaseUrl() + " " + dir).exitCode, 0);
    EXPECT_EQ(RunCli(temp_.path(), "verify 3 " + dir).exitCode, 0);

    // A server that does not have the version: the update fails and says why.
    const CliResult missing = RunCli(temp_.path(), "update 99 --base-url " + server_.BaseUrl() + " " + dir);
    EXPECT_EQ(missing.exitCode, 4) << missing.output;
    EXPECT_NE(missing.output.find("update: server error 404"), std::string::npos) << missing.output;
    // No server at all, and no copy of the manifest from an earlier run of the version.
    const CliResult gone = RunCli(temp_.path(), "update 4 --base-url http://127.0.0.1:9/ " + dir);
    EXPECT_EQ(gone.exitCode, 3) << gone.output;
    EXPECT_NE(gone.output.find("update: server unreachable"), std::string::npos) << gone.output;
    EXPECT_EQ(RunCli(temp_.path(), "update").exitCode, 2);
}

// "--mirror" names a server tried after the resource server: with the resource server gone
// the set comes from the mirror; with the mirror gone too the update says why, as with one
// server.
TEST_F(TaskTest, CliUpdateTakesTheSetFromAMirror) {
    const GameFiles files = FourQuarters();
    PublishSet("3", files, CompressMode::Always);
    const std::string dir = "--dir '" + launcher_.string() + "' --public-key ''";
    CliResult update =
        RunCli(temp_.path(), "update 3 --base-url http://127.0.0.1:9/px/ --mirror " + server_.BaseUrl() + " " + dir);
    EXPECT_EQ(update.exitCode, 0) << update.output;
    ExpectInstalled(files);
    EXPECT_EQ(server_.Count("Startup3.pkg", "GET"), 4u);

    const CliResult gone =
        RunCli(temp_.path(), "update 4 --base-url http://127.0.0.1:9/ --mirror http://127.0.0.1:7/ " + dir);
    EXPECT_EQ(gone.exitCode, 3) << gone.output;
    EXPECT_NE(gone.output.find("update: server unreachable"), std::string::npos) << gone.output;
    EXPECT_EQ(RunCli(temp_.path(), "update 3 --mirror").exitCode, 2);
}

// A file edited so that its length and CRC-32 stay the same: the plain verify (the quick
// check the launcher makes at start-up) passes it, "verify --deep" finds it by its SHA-256,
// and "update --deep" fetches it again.
TEST_F(TaskTest, CliDeepVerifyFindsWhatOnlyTheSha256TellsApart) {
    const GameFiles files = FourQuarters();
    PublishSet("5", files, CompressMode::Never, /*withKey=*/true);
    const std::string dir = "--dir '" + launcher_.string() + "' --public-key " + PublicKeyHex();
    ASSERT_EQ(RunCli(temp_.path(), "update 5 --base-url " + server_.BaseUrl() + " " + dir).exitCode, 0);

    const std::string good = files.at("Data/a.dat");
    std::string forged = good;
    forged[10] ^= 0x21;
    ASSERT_TRUE(testsupport::ForgeCrc32(forged, 2000, Crc32(good.data(), good.size())));
    testsupport::WriteFile(Installed("Data/a.dat"), forged);

    const struct {
        const char* arguments;
        int exitCode;
        bool staleListed;
    } cases[] = {
        {"verify 5 ", 0, false},
        {"verify 5 --deep ", 1, true},
        {"verify --deep 5 ", 1, true},  // the option may come before the version too
    };
    server_.ClearRequests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliResult verify = RunCli(temp_.path(), c.arguments + dir);
        EXPECT_EQ(verify.exitCode, c.exitCode) << verify.output;
        EXPECT_EQ(verify.output.find("stale: Data/a.dat") != std::string::npos, c.staleListed) << verify.output;
        EXPECT_EQ(verify.output.find("stale: readme.txt"), std::string::npos) << verify.output;
        EXPECT_NE(verify.output.find(c.staleListed ? "verify: 4 entries, 1 stale" : "verify: 4 entries, 0 stale"),
                  std::string::npos)
            << verify.output;
    }
    EXPECT_TRUE(server_.Requests().empty()) << "verify fetched something";
    EXPECT_TRUE(testsupport::ReadFile(Installed("Data/a.dat")) == forged);

    // A plain update leaves the file as it is; a deep one fetches it again.
    EXPECT_EQ(RunCli(temp_.path(), "update 5 --base-url " + server_.BaseUrl() + " " + dir).exitCode, 0);
    EXPECT_TRUE(testsupport::ReadFile(Installed("Data/a.dat")) == forged);
    const CliResult deep = RunCli(temp_.path(), "update 5 --deep --base-url " + server_.BaseUrl() + " " + dir);
    EXPECT_EQ(deep.exitCode, 0) << deep.output;
    ExpectInstalled(files);
    EXPECT_EQ(RunCli(temp_.path(), "verify 5 --deep " + dir).exitCode, 0);
    EXPECT_EQ(RunCli(temp_.path(), "verify 5 --deeper " + dir).exitCode, 2);
}

#endif
