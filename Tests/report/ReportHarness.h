// A report server on 127.0.0.1 inside the test process, storing into a temporary folder,
// and a launcher folder with the game's log folder.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "LauncherModule/Report/ReportPacking.h"
#include "LauncherModule/Report/ReportThread.h"
#include "ReportServer.h"
#include "TempDir.h"

inline constexpr char kTestPassword[] = "Wq7tLm2ZpR4cYx8K";
inline constexpr char kTestMac[] = "0a1b2c3d4e5f";
inline constexpr char kTestSurvey[] = "MAC:0a1b2c3d4e5f\nCPU: Test CPU\nScreen : 1920x1080\n";

class TestReportServer {
public:
    explicit TestReportServer(const std::filesystem::path& output, raknet::DropFilter drop = {}) {
        ReportServerOptions options;
        options.listen = {0x7F000001, 0};
        options.password = kTestPassword;
        options.outputFolder = output;
        options.dropFilter = std::move(drop);
        options.printLine = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        server_ = std::make_unique<ReportServer>(options);
        EXPECT_TRUE(server_->Start()) << server_->error();
        port_ = server_->LocalAddress().port;
        thread_ = std::jthread([this](std::stop_token stop) { server_->Run(stop); });
    }
    ~TestReportServer() {
        thread_.request_stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The server writes a report right after acknowledging it: wait for its line.
    std::vector<std::string> WaitForLines(std::size_t count) {
        for (int i = 0; i < 500 && lines().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return lines();
    }

private:
    std::unique_ptr<ReportServer> server_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::jthread thread_;
};

#ifdef REPORT_SERVER_PATH
// The report-server program as an operator runs it, on 127.0.0.1 and a free port.
class ReportServerProcess {
public:
    explicit ReportServerProcess(const std::filesystem::path& output) {
        // Its standard output goes to a file: the first line names the port, later lines
        // the reports (a pipe nobody reads any more would end it at its second line).
        const std::string said = (temp_ / "stdout").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string outputText = output.string();
        const char* argv[] = {REPORT_SERVER_PATH, "--listen", "127.0.0.1", "--port", "0", "--output",
                              outputText.c_str(), nullptr};
        std::vector<std::string> env{std::string("REPORT_SERVER_PASSWORD=") + kTestPassword};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("REPORT_SERVER_PASSWORD=", 0) != 0) env.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // "report-server listening on 127.0.0.1:<port>, storing under ..."
        std::string line;
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            line = testsupport::ReadFile(said);
            if (line.find('\n') != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) port_ = std::stoi(m[1]);
        EXPECT_NE(port_, 0) << "report-server said: " << line;
    }
    ~ReportServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
    pid_t pid() const { return pid_; }
    // Everything the server printed so far.
    std::string Said() const { return testsupport::ReadFile(temp_.path() / "stdout"); }
    // Waits until the server has printed something matching `pattern` after `after`
    // characters; the whole output.
    std::string WaitForSaid(const std::regex& pattern, std::size_t after = 0) const {
        std::string said;
        for (int i = 0; i < 500; ++i) {
            said = Said();
            if (said.size() > after && std::regex_search(said.substr(after), pattern)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return said;
    }

private:
    testsupport::TempDir temp_;
    pid_t pid_ = -1;
    int port_ = 0;
};
#endif

struct ReportFixture {
    testsupport::TempDir temp;
    std::filesystem::path launcher = temp / "launcher";
    std::filesystem::path logs = launcher / kGameLogFolder;
    std::filesystem::path output = temp / "reports";

    ReportFixture() { std::filesystem::create_directories(logs); }

    ReportOptions Options(std::uint16_t port, std::string channel = "px") const {
        ReportOptions o;
        o.host = "127.0.0.1";
        o.port = port;
        o.password = kTestPassword;
        o.channelName = std::move(channel);
        o.launcherFolder = launcher.string() + "/";
        o.survey = [] { return SurveyText{kTestMac, kTestSurvey}; };
        return o;
    }
    void Log(const std::string& name, const std::string& content) const { testsupport::WriteFile(logs / name, content); }

    // Every file below the output folder, relative, sorted.
    std::vector<std::string> Stored() const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(output)) return out;
        for (auto& e : std::filesystem::recursive_directory_iterator(output))
            if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), output).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Stored files by kind: "inf" survey texts, or "log/<name>" unpacked log files.
    std::map<std::string, std::string> StoredByKind(const std::string& channel = "px") const {
        std::map<std::string, std::string> out;
        for (const std::string& rel : Stored()) {
            std::filesystem::path p(rel);
            std::vector<std::string> parts(p.begin(), p.end());
            EXPECT_GE(parts.size(), 4u) << rel;
            if (parts.size() < 4) continue;
            EXPECT_EQ(parts[1], kTestMac) << rel;
            EXPECT_EQ(parts[2], channel) << rel;
            const std::string content = testsupport::ReadFile(output / p);
            if (parts[3].rfind("inf-", 0) == 0) out["inf"] = content;
            else if (parts[3].rfind("log-", 0) == 0 && parts.size() == 5) out["log/" + parts[4]] = content;
            else ADD_FAILURE() << "unexpected " << rel;
        }
        return out;
    }
    // The server stores a report right after acknowledging it: wait until count are there.
    void WaitForStored(std::size_t count) const {
        for (int i = 0; i < 500 && Stored().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> LogsLeft() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(logs)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};
