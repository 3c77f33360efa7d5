// The log is process-wide and opens its file once, so every scenario runs in a child
// process of its own: the test binary runs itself with --log-scenario=<name>, with HOME
// pointing at a temporary folder that plays the user's home.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <barrier>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "App/Channel/ChannelValues.h"
#include "Common/Log.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "TempDir.h"

// The parent copies its own environment into each child, replacing only HOME and XDG_CONFIG_HOME.
extern char** environ;

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Path of this test binary, which the parent spawns again to run one scenario per child.
std::string selfPath;

// --- the scenarios, run inside the child ------------------------------------------------

int ScenarioLines() {
    // LogTest's first test expects exactly these lines, in order. A missing newline is added and
    // an existing one is not doubled. The empty message and the null format leave no line. The
    // 2000 x's are cut to 1023.
    LogMessage("first line");
    LogMessage("already ends\n");
    LogMessage("%s", "");
    LogMessage("%s", std::string(2000, 'x').c_str());
    // Percent signs inside an argument are written as given, not formatted a second time.
    LogMessage("url %s", "http://h/a%20b?x=%d");
    // LogText writes its string without treating it as a format, so %s and %n appear literally.
    LogText("text with %s and %n kept");
    LogMessage(nullptr);
    LogMessage("number %d", 42);
    return 0;
}

// The barrier releases both threads together, so the first messages race to open the log. The
// parent then checks for one file, 400 whole lines and no torn lines.
int ScenarioRace() {
    constexpr int kThreads = 2, kLines = 200;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) LogMessage("thread %d line %d %s", t, i, "padding-padding-padding");
        });
    }
    for (auto& thread : threads) thread.join();
    return 0;
}

// A launcher path under the per-user base folder makes the log name start with RedirectLauncher,
// which the non-ASCII folder test looks for.
int ScenarioRedirect() {
    // The executable lies below the documents folder: the per-user copy's log name.
    InitProcessPaths(PerUserBaseFolder() + u"brightvale/tovaPX/Launcher");
    LogMessage("from the per-user copy");
    return 0;
}

// Exit codes tell the parent what went wrong: 3 for no log path, 4 for a descriptor without
// FD_CLOEXEC, 5 for other than exactly one descriptor on the log.
int ScenarioCloseOnExec() {
    // The open log file is marked close-on-exec, so a started program does not get it.
    LogMessage("open the log");
    const std::string path = LogFilePath();
    if (path.empty()) return 3;
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload turns unreadable entries into an empty path instead of an
        // exception, so they are skipped.
        if (std::filesystem::read_symlink(entry.path(), error).string() != path) continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) == 0) return 4;
        ++found;
    }
    return found == 1 ? 0 : 5;
}

// An unknown scenario name exits with 2, so a misspelt name cannot pass as success.
int RunScenario(const std::string& name) {
    if (name == "lines") return ScenarioLines();
    if (name == "cloexec") return ScenarioCloseOnExec();
    if (name == "race") return ScenarioRace();
    if (name == "redirect") return ScenarioRedirect();
    return 2;
}

// --- the parent side --------------------------------------------------------------------

struct ChildResult {
    int exitCode = -1;
    std::string standardError;
};

// Runs one scenario in a fresh child whose HOME is the given folder. exitCode stays -1 if the
// spawn fails or the child does not exit normally.
ChildResult RunChild(const std::string& scenario, const TempDir& home) {
    TempDir scratch;
    std::string errPath = (scratch / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 2 is opened on a file in the scratch folder, so its standard error
    // can be read after it exits.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> env = {"HOME=" + home.str(), "XDG_CONFIG_HOME=" + (home / ".config").string()};
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(entry);
    }
    std::vector<char*> envp;
    // The pointers point into the strings in env, so env must outlive the posix_spawn call.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string flag = "--log-scenario=" + scenario;
    char* argv[] = {selfPath.data(), flag.data(), nullptr};

    pid_t pid = 0;
    ChildResult result;
    if (posix_spawn(&pid, selfPath.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The scratch folder and its stderr file are deleted when RunChild returns, so they are read
    // here first.
    result.standardError = ReadFile(errPath);
    return result;
}

// A missing folder yields no files rather than an error, so size checks fail plainly.
std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The times before and after the child bracket the timestamp in the log name, with one second of
// slack on each side.
TEST(Log, WritesEachMessageAsOneLineExactlyAsFormatted) {
    TempDir home;
    std::time_t before = std::time(nullptr);
    ChildResult child = RunChild("lines", home);
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(child.exitCode, 0);

    auto files = LogFiles(home / "Documents" / "brightvale" / "tovaPX");
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();

    // Launcher_<year>_<month>_<day>_<hour>_<minute>_<second>.log, no leading zeros.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(Launcher_(\d{4})_([1-9]\d?)_([1-9]\d?)_(0|[1-9]\d?)_(0|[1-9]\d?)_(0|[1-9]\d?)\.log)")))
        << name;
    std::tm stamp{};
    stamp.tm_year = std::stoi(m[1]) - 1900;
    stamp.tm_mon = std::stoi(m[2]) - 1;
    stamp.tm_mday = std::stoi(m[3]);
    stamp.tm_hour = std::stoi(m[4]);
    stamp.tm_min = std::stoi(m[5]);
    stamp.tm_sec = std::stoi(m[6]);
    // A value of -1 lets mktime decide daylight saving itself, as localtime did when the name was
    // made.
    stamp.tm_isdst = -1;
    std::time_t named = std::mktime(&stamp);
    EXPECT_GE(named, before - 1);
    EXPECT_LE(named, after + 1);

    const std::string expected = "first line\n"
                                 "already ends\n" +
                                 std::string(1023, 'x') + "\n" +
                                 "url http://h/a%20b?x=%d\n"
                                 "text with %s and %n kept\n"
                                 "number 42\n";
    EXPECT_EQ(ReadFile(files[0]), expected);
    // The same messages must also reach the child's standard error.
    EXPECT_NE(child.standardError.find("first line\n"), std::string::npos)
        << "every message also reaches standard error";
}

TEST(Log, ASecondProcessInTheSameSecondAppendsToTheFirstOnesLog) {
    // The first process's log is already there under every name the second one can pick
    // within the next minute: whichever second it starts in, it meets a log of the same
    // name and must not wipe it.
    TempDir home;
    const auto folder = home / "Documents" / "brightvale" / "tovaPX";
    const std::string earlier = "line of the launcher that started this one\n";
    const std::time_t now = std::time(nullptr);
    std::set<std::string> names;
    // The files cover now-1 through now+60, which is 62 names, so whatever second the child starts
    // in, it finds an existing log under its name.
    for (std::time_t t = now - 1; t <= now + 60; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char name[96];
        std::snprintf(name, sizeof name, "Launcher_%d_%d_%d_%d_%d_%d.log", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        names.insert(name);
        WriteFile(folder / name, earlier);
    }
    ASSERT_EQ(RunChild("lines", home).exitCode, 0);
    auto files = LogFiles(folder);
    EXPECT_EQ(files.size(), names.size()) << "no new name: the second process used the first one's file";
    int appended = 0;
    for (const auto& file : files) {
        const std::string content = ReadFile(file);
        if (content == earlier) continue;
        ++appended;
        EXPECT_EQ(content.substr(0, earlier.size()), earlier) << file;
        EXPECT_NE(content.find("first line\nalready ends\n"), std::string::npos) << file;
        // "number 42\n" is the last 10 bytes, so the appended messages come after the earlier
        // line.
        EXPECT_EQ(content.substr(content.size() - 10), "number 42\n") << file;
    }
    // Exactly one prefilled file grew, and the other files are unchanged.
    EXPECT_EQ(appended, 1);
}

// The child checks its own descriptors, and the result comes back through its exit code.
TEST(Log, TheLogFileIsClosedOnExec) {
    TempDir home;
    EXPECT_EQ(RunChild("cloexec", home).exitCode, 0);
}

TEST(Log, TwoThreadsLoggingFirstAtOnceShareOneFileWithWholeLines) {
    TempDir home;
    ASSERT_EQ(RunChild("race", home).exitCode, 0);
    auto files = LogFiles(home / "Documents" / "brightvale" / "tovaPX");
    ASSERT_EQ(files.size(), 1u) << "the file is opened exactly once";

    std::set<std::string> lines;
    for (const auto& line : Lines(ReadFile(files[0]))) {
        ASSERT_TRUE(std::regex_match(line, std::regex(R"(thread [01] line \d+ padding-padding-padding)")))
            << "torn line: " << line;
        lines.insert(line);
    }
    // 2 threads times 200 lines give 400 distinct lines when none was lost or torn.
    EXPECT_EQ(lines.size(), 400u);
}

TEST(Log, NamesFilesByWhereTheLauncherRunsFromAndFollowsANonAsciiDocumentsFolder) {
    TempDir home;
    // This file in XDG_CONFIG_HOME moves the documents folder to a non-ASCII name under $HOME, and
    // both children must follow it.
    WriteFile(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/我的文档\"\n");
    ASSERT_EQ(RunChild("redirect", home).exitCode, 0);
    ASSERT_EQ(RunChild("lines", home).exitCode, 0);

    auto files = LogFiles(home / "我的文档" / "brightvale" / "tovaPX");
    std::set<std::string> prefixes;
    for (const auto& file : files) {
        std::string name = file.filename().string();
        // The prefix is the text before the first '_', which separates the two launchers' logs.
        prefixes.insert(name.substr(0, name.find('_')));
        if (name.rfind("RedirectLauncher_", 0) == 0) {
            EXPECT_EQ(ReadFile(file), "from the per-user copy\n");
        }
    }
    EXPECT_EQ(prefixes, (std::set<std::string>{"Launcher", "RedirectLauncher"}));
}

TEST(Log, AFolderThatCannotBeCreatedLeavesOnlyStandardError) {
    TempDir home;
    // A plain file named Documents blocks creation of the log folder. The child must still exit 0,
    // log to standard error and leave the file untouched.
    WriteFile(home / "Documents", "a file where the documents folder should be");
    ChildResult child = RunChild("lines", home);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_NE(child.standardError.find("number 42"), std::string::npos);
    EXPECT_EQ(ReadFile(home / "Documents"), "a file where the documents folder should be");
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is used only when CurrentExecutablePath gives nothing.
    selfPath = CurrentExecutablePath().empty() ? argv[0] : WideToUtf8(CurrentExecutablePath());
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--log-scenario=", 0) == 0) {
            // Each scenario is a launcher's start: its log goes where the launcher's does.
            UseChannelLogFile();
            // The offset 15 is the length of "--log-scenario=", and the scenario's result becomes
            // the child's exit code in place of the test run.
            return RunScenario(arg.substr(15));
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
