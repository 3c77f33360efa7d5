// launcher-cli fetch, run as the operator runs it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProgressBar.h"
#include "TempDir.h"
#include "TestServer.h"

namespace {

// Holds what a run of the command line gave back; exitCode stays -1 when the pipe cannot be opened
// or the process did not end by exiting.
struct RunResult {
    int exitCode = -1;
    std::string output;
};

// Runs the command line with HOME in the test's folder (the launcher log goes there).
RunResult RunCli(const std::string& arguments, const testsupport::TempDir& home) {
    // The binary comes from LAUNCHER_CLI; without it the test is marked failed, yet the run still
    // goes on with "launcher-cli" looked up on the PATH.
    const char* cli = std::getenv("LAUNCHER_CLI");
    EXPECT_NE(cli, nullptr);
    // HOME points into the test's folder, no_proxy keeps requests to the local servers off any
    // configured proxy, and 2>&1 puts the error stream into the output so messages can be checked
    // there.
    const std::string command = "env HOME='" + home.str() + "' no_proxy=127.0.0.1 '" +
                                std::string(cli ? cli : "launcher-cli") + "' " + arguments + " 2>&1";
    RunResult result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A run ended by a signal reports -1, so it never matches an expected exit code.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(CliFetch, StoresTheFileInTheOutFolderInBothModes) {
    // Each mode gets a fresh folder and server, so nothing fetched in one pass helps the other.
    for (const std::string mode : {"", " --segmented"}) {
        testsupport::TempDir dir;
        TestServer server(PatternBytes(70001));
        const RunResult run =
            RunCli("fetch " + server.Url("/pkg/game.pkg") + mode + " --out '" + dir.str() + "/out'", dir);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(testsupport::ReadFile(dir / "out/game.pkg") == server.Content()) << mode;
        EXPECT_NE(run.output.find("fetch: complete"), std::string::npos) << run.output;
    }
}

// "--mirror" names another folder holding the file: the segments of a server that answers
// with an error go to it, and the file is whole.
TEST(CliFetch, TakesWhatTheServerFailsFromAMirror) {
    testsupport::TempDir dir;
    const std::string content = PatternBytes(70001);
    TestServer failing(content), mirror(content);
    // Every GET to this server is answered with 503, so the whole file must come from the mirror.
    failing.SetFaults({.getStatus = 503});
    const RunResult run = RunCli("fetch " + failing.Url("/pkg/game.pkg") + " --segmented --mirror " +
                                     mirror.Url("/other/") + " --out '" + dir.str() + "/out'",
                                 dir);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(testsupport::ReadFile(dir / "out/game.pkg") == content);
    const auto requests = mirror.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [](const ServedRequest& r) { return r.method == "GET" && r.path == "/other/game.pkg"; }));
    // "--mirror" with no folder after it is a usage mistake, exit code 2.
    EXPECT_EQ(RunCli("fetch " + failing.Url("/pkg/game.pkg") + " --mirror", dir).exitCode, 2);
}

// The exit codes checked: 4 for an HTTP error status, 3 for an unreachable server, 2 for a usage
// mistake.
TEST(CliFetch, FailuresAndMistakesGiveTheirExitCodes) {
    testsupport::TempDir dir;
    TestServer server(PatternBytes(100));
    server.SetFaults({.headStatus = 404});
    TestServer failing(PatternBytes(100));
    failing.SetFaults({.getStatus = 500});
    std::string closedPort;
    {
        TestServer gone(PatternBytes(10));
        closedPort = gone.Url("/gone.pkg");
    }
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"fetch " + server.Url("/missing.pkg") + " --out '" + dir.str() + "'", 4, "HTTP status 404"},
        {"fetch " + failing.Url("/failing.pkg") + " --segmented --out '" + dir.str() + "'", 4,
         "HTTP status 500"},
        {"fetch " + closedPort + " --out '" + dir.str() + "'", 3, "server unreachable"},
        {"fetch", 2, "usage"},
        {"fetch http://127.0.0.1/a --bogus", 2, "usage"},
        {"fetch http://127.0.0.1/a --out", 2, "usage"},
        {"no-such-command", 2, ""},
        {"", 2, ""},
    };
    // An empty message is found at position 0 of any output, so those cases check only the exit
    // code.
    for (const auto& c : cases) {
        const RunResult run = RunCli(c.arguments, dir);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.pkg"));
    // The refused segmented fetch keeps what it needs to resume, never the final name.
    EXPECT_FALSE(std::filesystem::exists(dir / "failing.pkg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "failing.pkg.td"));
}

// Ctrl-C stops a segmented fetch cleanly (exit 130, the hint to run it again), and the
// same command then fetches only what was missing.
TEST(CliFetch, InterruptStopsCleanlyAndTheNextRunResumes) {
    testsupport::TempDir dir;
    TestServer server(PatternBytes(1 << 20));
    server.SetFaults({.pieceDelayMicros = 5000});
    const char* cli = std::getenv("LAUNCHER_CLI");
    ASSERT_NE(cli, nullptr);
    const std::string url = server.Url("/pkg/game.pkg");
    const std::string out = (dir / "out").string();
    const std::string log = (dir / "first.txt").string();

    // Started by fork and execl rather than RunCli, so the test holds the child's pid and can send
    // it SIGINT mid-transfer.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, both output streams go to the log file; _exit(127) ends it if exec fails,
    // without running the parent's test teardown.
    if (pid == 0) {
        ::setenv("HOME", dir.str().c_str(), 1);
        std::FILE* sink = std::fopen(log.c_str(), "w");
        if (sink) {
            ::dup2(::fileno(sink), 1);
            ::dup2(::fileno(sink), 2);
        }
        ::execl(cli, cli, "fetch", url.c_str(), "--segmented", "--out", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls every 10 ms for at most 500 rounds (5 s) until 64 KiB are out; the 5000 µs delay per
    // piece keeps the fetch from finishing first.
    for (int i = 0; i < 500 && server.BytesSent() < 64 * 1024; ++i) ::usleep(10 * 1000);
    ASSERT_GE(server.BytesSent(), 64u * 1024) << "the fetch did not get going";
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The command must catch SIGINT and exit on its own; being killed by the signal fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string first = testsupport::ReadFile(log);
    EXPECT_NE(first.find("fetch: stopped (run the same command again to continue)"), std::string::npos) << first;
    const std::uint64_t sentBefore = server.BytesSent();
    // Fewer bytes sent than the file holds proves the interrupt came before the end.
    ASSERT_LT(sentBefore, server.Content().size());

    server.SetFaults({});
    const RunResult again = RunCli("fetch " + url + " --segmented --out '" + out + "'", dir);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(testsupport::ReadFile(dir / "out/game.pkg") == server.Content());
    // The second run sent less than the whole file, so it resumed rather than starting over.
    EXPECT_LT(server.BytesSent() - sentBefore, server.Content().size()) << "fetched everything again";
}

TEST(CliProgressBar, LineShowsShareAndSizesInTheGivenWidth) {
    // The bar is the text between the first character and the first ']'.
    auto barOf = [](const std::string& line) { return line.substr(1, line.find(']') - 1); };
    // 512 KiB of 1 MiB at 2048 B/s in 70 columns: 50%, and half the bar's cells are '#'.
    const std::string half = FormatProgressLine(512 * 1024, 1024 * 1024, 2048, 70);
    EXPECT_EQ(half.size(), 70u) << half;
    EXPECT_NE(half.find(" 50%  512.0 KiB / 1.0 MiB  2.0 KiB/s"), std::string::npos) << half;
    const std::string halfBar = barOf(half);
    EXPECT_EQ(static_cast<std::size_t>(std::count(halfBar.begin(), halfBar.end(), '#')), halfBar.size() / 2)
        << half;
    const std::string full = FormatProgressLine(10, 10, 0, 60);
    EXPECT_EQ(barOf(full), std::string(barOf(full).size(), '#')) << full;
    EXPECT_NE(full.find("100%"), std::string::npos) << full;
    // With a total of 0, the line carries only the byte count and rate, with no bar or share.
    EXPECT_EQ(FormatProgressLine(300, 0, 0, 70), "300 B  0 B/s");
}

}  // namespace
