// launcher-cli update and verify as separate processes against the local server.
#include <sys/wait.h>

#include <cstdlib>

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

#endif
