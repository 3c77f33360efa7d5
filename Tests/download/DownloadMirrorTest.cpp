// Downloads from a resource server and its mirrors: the segments spread over the servers,
// a server that fails, stalls or answers wrongly hands its requests to another from the
// byte they reached, the set remembers which servers failed, and when every server fails
// the caller hears the first server's reason.
#include "DownloadTestSupport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "LauncherModule/Download/Mirrors.h"
#include "LauncherModule/Download/Segments.h"
#include "LauncherModule/Download/Sinks.h"

namespace downloadtest {
namespace {

constexpr std::size_t kSize = 40000;  // four segments of 10000 bytes

TEST(DownloadMirrorList, ParsedFromCommasAndSpaces) {
    struct Case {
        const char* text;
        std::vector<std::string> bases;
    } cases[] = {
        {"", {}},
        {" , ,", {}},
        {"http://a/px/", {"http://a/px/"}},
        {"http://a/px/,http://b/px/", {"http://a/px/", "http://b/px/"}},
        {" http://a/px/ ,\thttps://b:8443/x/y/\nhttp://c/ ", {"http://a/px/", "https://b:8443/x/y/", "http://c/"}},
        {"http://a/px", {"http://a/px/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseMirrorList(c.text), c.bases) << c.text;
}

// The servers that failed go behind the others, in the channel's order among equals; a
// download spreads over the ones with the fewest failures.
TEST(DownloadMirrorList, FailedServersAreTriedLast) {
    MirrorSet set({"http://a/", "http://b/", "http://c/", "http://b/"});
    ASSERT_EQ(set.Count(), 3u);  // the duplicate is kept once
    EXPECT_EQ(set.Url(1, "Startup7.pkg"), "http://b/Startup7.pkg");
    EXPECT_EQ(set.Order(), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(set.Preferred(), (std::vector<std::size_t>{0, 1, 2}));
    set.NoteFailure(0);
    EXPECT_EQ(set.Order(), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(set.Preferred(), (std::vector<std::size_t>{1, 2}));
    set.NoteFailure(1);
    set.NoteFailure(1);
    EXPECT_EQ(set.Order(), (std::vector<std::size_t>{2, 0, 1}));
    EXPECT_EQ(set.Preferred(), (std::vector<std::size_t>{2}));
    EXPECT_EQ(set.Failures(1), 2u);

    std::string name;
    const MirrorSet one = MirrorSet::ForUrl("http://h:1/px/Startup7.pkg", &name);
    EXPECT_EQ(name, "Startup7.pkg");
    EXPECT_EQ(one.Count(), 1u);
    EXPECT_EQ(one.Url(0, name), "http://h:1/px/Startup7.pkg");
}

class DownloadMirrorTest : public DownloadFixture {
protected:
    // Fetches "d.bin" from the servers' folders "/px/" in the given order.
    DownloadOutcome FetchFrom(std::vector<std::string> bases, DownloadMode mode,
                              ServerUse use = ServerUse::Spread) {
        servers_.emplace(std::move(bases));
        served.clear();
        DownloadRequest request;
        request.url = "d.bin";
        request.servers = &*servers_;
        request.servedBy = &served;
        request.use = use;
        request.mode = mode;
        request.folder = Utf8ToWide(dir.str());
        request.progress = &progress;
        request.limits = limits;
        request.report = &report;
        progress = 0;
        return DownloadToFile(request);
    }
    DownloadOutcome FetchSlice(std::vector<std::string> bases, std::uint64_t offset, std::uint64_t length,
                               std::vector<std::uint8_t>& buffer) {
        servers_.emplace(std::move(bases));
        served.clear();
        RangeRequest request;
        request.url = "d.bin";
        request.servers = &*servers_;
        request.servedBy = &served;
        request.offset = offset;
        request.length = length;
        request.progress = &progress;
        request.limits = limits;
        request.report = &report;
        progress = 0;
        return DownloadRangeToMemory(request, buffer);
    }
    static std::string Base(const TestServer& server) { return server.Url("/px/"); }
    MirrorSet& Servers() { return *servers_; }

    std::optional<MirrorSet> servers_;
    std::vector<std::size_t> served;
    std::atomic<std::uint64_t> progress{0};
};

// With two working servers the four segments go to both, two each.
TEST_F(DownloadMirrorTest, SegmentsSpreadOverTheServers) {
    const std::string content = PatternBytes(kSize);
    TestServer a(content), b(content);
    ASSERT_EQ(FetchFrom({Base(a), Base(b)}, DownloadMode::Segmented), DownloadOutcome::Complete)
        << report.Describe();
    EXPECT_TRUE(SameBytes(Read("d.bin"), content));
    EXPECT_EQ(GetRanges(a), (std::vector<std::string>{"bytes=0-9999", "bytes=20000-29999"}));
    EXPECT_EQ(GetRanges(b), (std::vector<std::string>{"bytes=10000-19999", "bytes=30000-39999"}));
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(progress.load(), kSize);

    // One server at a time: every segment starts at the first.
    std::filesystem::remove(dir / "d.bin");
    a.ClearRequests();
    b.ClearRequests();
    ASSERT_EQ(FetchFrom({Base(a), Base(b)}, DownloadMode::Segmented, ServerUse::OneServer),
              DownloadOutcome::Complete);
    EXPECT_EQ(GetRanges(a).size(), 4u);
    EXPECT_TRUE(GetRanges(b).empty());
    EXPECT_EQ(served, (std::vector<std::size_t>{0}));
}

// A mirror that fails, stalls or answers wrongly loses its segments to the other server,
// which goes on from the byte each had reached: the file is whole, the caller hears of no
// failure, the set notes the mirror's, and no byte that arrived is asked for again.
TEST_F(DownloadMirrorTest, SegmentsMoveOffAServerThatAnswersWrongly) {
    struct Case {
        const char* name;
        ServerFaults faults;
        std::size_t mirrorSize = kSize;  // the mirror holds a file of this size
    } cases[] = {
        {"GET 404", {.getStatus = 404}},
        {"GET 500", {.getStatus = 500}},
        {"whole file for a slice", {.ignoreRange = true}},
        {"another slice", {.shiftRange = 1}},
        {"cut after 3000 bytes", {.dropAfter = 3000}},
        {"stalls after 3000 bytes", {.stallAfter = 3000}},
        {"another file size", {}, kSize + 7},
    };
    const std::string content = PatternBytes(kSize);
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        TestServer a(content), b(c.mirrorSize == kSize ? content : PatternBytes(c.mirrorSize, 9));
        b.SetFaults(c.faults);
        const DownloadOutcome outcome = FetchFrom({Base(a), Base(b)}, DownloadMode::Segmented);
        b.ReleaseStalls();
        ASSERT_EQ(outcome, DownloadOutcome::Complete) << c.name << ": " << report.Describe();
        EXPECT_FALSE(report.Failed()) << c.name;
        EXPECT_TRUE(SameBytes(Read("d.bin"), content)) << c.name;
        EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"d.bin"})) << c.name;
        EXPECT_GE(Servers().Failures(1), 1u) << c.name;
        EXPECT_EQ(Servers().Failures(0), 0u) << c.name;
        // Server a finished the mirror's segments from where they stood.
        std::uint64_t fromA = 0;
        for (const std::string& range : GetRanges(a)) {
            const auto dash = range.find('-');
            fromA += std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
        }
        const std::uint64_t arrivedFromB = kSize - fromA;
        if (c.faults.dropAfter || c.faults.stallAfter) EXPECT_EQ(arrivedFromB, 2 * 3000u) << c.name;
        else EXPECT_EQ(arrivedFromB, 0u) << c.name;
        EXPECT_EQ(progress.load(), kSize) << c.name << ": bytes fetched twice";
    }
}

// The one stream and a slice into memory move too; so does a HEAD that the first server
// cannot answer.
TEST_F(DownloadMirrorTest, StreamSliceAndSizeMoveToTheNextServer) {
    const std::string content = PatternBytes(kSize);
    {
        TestServer a(content), b(content);
        a.SetFaults({.dropAfter = 5000});
        ASSERT_EQ(FetchFrom({Base(a), Base(b)}, DownloadMode::SingleStream), DownloadOutcome::Complete)
            << report.Describe();
        EXPECT_TRUE(SameBytes(Read("d.bin"), content));
        EXPECT_EQ(GetRanges(b), (std::vector<std::string>{"bytes=5000-39999"}));
        EXPECT_EQ(progress.load(), kSize);
    }
    {
        TestServer a(content), b(content);
        a.SetFaults({.dropAfter = 1000});
        std::vector<std::uint8_t> buffer;
        ASSERT_EQ(FetchSlice({Base(a), Base(b)}, 12345, 6000, buffer), DownloadOutcome::Complete);
        EXPECT_TRUE(SameBytes(std::string(buffer.begin(), buffer.end()), content.substr(12345, 6000)));
        EXPECT_EQ(GetRanges(b), (std::vector<std::string>{"bytes=13345-18344"}));
        EXPECT_EQ(served, (std::vector<std::size_t>{0, 1}));
    }
    {
        std::filesystem::remove(dir / "d.bin");
        TestServer a(content), b(content);
        a.SetFaults({.headStatus = 404});
        ASSERT_EQ(FetchFrom({Base(a), Base(b)}, DownloadMode::Segmented), DownloadOutcome::Complete);
        EXPECT_TRUE(SameBytes(Read("d.bin"), content));
        EXPECT_TRUE(GetRanges(a).empty());  // a server that failed its HEAD gets no segment
        EXPECT_EQ(GetRanges(b).size(), 4u);
        EXPECT_EQ(Servers().Order(), (std::vector<std::size_t>{1, 0}));
    }
}

// When every server fails, the download ends as it does with one server, with the reason
// of the first.
TEST_F(DownloadMirrorTest, AllServersFailingGiveTheFirstReason) {
    const std::string content = PatternBytes(kSize);
    std::string gone;
    {
        TestServer dead(content);
        gone = Base(dead);
    }
    {
        TestServer a(content), b(content);
        a.SetFaults({.headStatus = 404});
        b.SetFaults({.headStatus = 500});
        EXPECT_EQ(FetchFrom({Base(a), Base(b)}, DownloadMode::Segmented), DownloadOutcome::NothingFetched);
        EXPECT_EQ(report.failure, DownloadFailure::HttpStatus);
        EXPECT_EQ(report.httpStatus, 404);
    }
    EXPECT_EQ(FetchFrom({gone, gone + "x/"}, DownloadMode::Segmented), DownloadOutcome::NothingFetched);
    EXPECT_EQ(report.failure, DownloadFailure::Unreachable) << report.Describe();
    {
        TestServer a(content), b(content);
        a.SetFaults({.getStatus = 503});
        b.SetFaults({.getStatus = 404});
        EXPECT_EQ(FetchFrom({Base(a), Base(b)}, DownloadMode::Segmented), DownloadOutcome::Incomplete);
        EXPECT_EQ(report.failure, DownloadFailure::HttpStatus);
        EXPECT_TRUE(report.httpStatus == 503 || report.httpStatus == 404) << report.Describe();
        // Kept for the next attempt, as with one server.
        EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"d.bin.td", "d.bin.td.cfg"}));
        // Every segment was asked of both servers before it was given up.
        EXPECT_EQ(GetRanges(a).size(), 4u);
        EXPECT_EQ(GetRanges(b).size(), 4u);
        EXPECT_GE(Servers().Failures(0), 2u);
        EXPECT_GE(Servers().Failures(1), 2u);
    }
}

// --- Two nginx servers, one of them killed in the middle of the download ---

// A free port of 127.0.0.1 (the kernel's choice; released for nginx to take).
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string FindNginx() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// One nginx in a single process (so that SIGKILL ends all of it), serving a folder on a
// port of 127.0.0.1 at a limited rate per connection, logging each answer's Range header
// and body bytes.
class Nginx {
public:
    Nginx(const std::filesystem::path& work, const std::filesystem::path& root, long rate) : work_(work) {
        std::filesystem::create_directories(work / "tmp");
        port_ = FreePort();
        std::ofstream conf(work / "nginx.conf");
        conf << "master_process off;\ndaemon off;\nworker_processes 1;\npid " << (work / "nginx.pid").string()
             << ";\nerror_log " << (work / "error.log").string() << ";\nevents { worker_connections 64; }\n"
             << "http {\n  log_format sent '$http_range $status $body_bytes_sent';\n"
             << "  access_log " << (work / "access.log").string() << " sent;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << temp << "_temp_path " << (work / "tmp").string() << ";\n";
        conf << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root.string()
             << ";\n    limit_rate " << rate << ";\n  }\n}\n";
        conf.close();
        // Everything the child needs is made before the fork: it only calls what is safe
        // between fork and exec in a process with threads.
        const std::string nginx = FindNginx();
        const std::string prefix = work.string();
        const std::string confPath = (work / "nginx.conf").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(nginx.c_str(), nginx.c_str(), "-p", prefix.c_str(), "-c", confPath.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !Listening(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Nginx() { Kill(); }
    bool Up() const { return pid_ > 0 && Listening(port_); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/px/"; }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The Range header and body bytes of every answer logged so far.
    std::vector<std::pair<std::string, std::uint64_t>> Answers() const {
        std::vector<std::pair<std::string, std::uint64_t>> answers;
        std::ifstream log(work_ / "access.log");
        std::string range, status;
        std::uint64_t bytes = 0;
        while (log >> range >> status >> bytes) answers.emplace_back(range, bytes);
        return answers;
    }

private:
    std::filesystem::path work_;
    int port_ = -1;
    pid_t pid_ = -1;
};

// The segments of the server that is killed move to the other one, which sends only what
// had not arrived: the file is byte-identical, and the bytes fetched twice stay within one
// resume chunk per moved segment.
TEST_F(DownloadMirrorTest, KilledNginxMidDownloadLeavesAnIdenticalFile) {
    if (FindNginx().empty()) GTEST_SKIP() << "nginx is not installed";
    constexpr std::size_t kFile = 4u << 20;
    const std::string content = PatternBytes(kFile, 5);
    testsupport::TempDir work;
    testsupport::WriteFile(work / "root/px/d.bin", content);
    // 1 MiB segments at 512 KiB/s each: about two seconds, long enough to kill one in between.
    Nginx a(work / "a", work / "root", 512 << 10), b(work / "b", work / "root", 512 << 10);
    ASSERT_TRUE(a.Up() && b.Up());

    std::atomic<bool> finished{false};
    DownloadOutcome outcome = DownloadOutcome::NothingFetched;
    std::thread downloading([&] {
        outcome = FetchFrom({a.Base(), b.Base()}, DownloadMode::Segmented);
        finished = true;
    });
    // Killed once about a quarter has arrived: every segment is under way.
    while (!finished && progress.load() < kFile / 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool killedMidway = !finished;
    b.Kill();
    downloading.join();
    ASSERT_TRUE(killedMidway) << "the download ended before the kill";
    ASSERT_EQ(outcome, DownloadOutcome::Complete) << report.Describe();
    EXPECT_TRUE(SameBytes(Read("d.bin"), content));

    const auto segments = SplitIntoSegments(kFile);
    std::uint64_t sentByA = 0;
    std::uint64_t movedFromB = 0;  // bytes of b's segments that b had sent before a took them
    int moved = 0;
    for (const auto& [range, bytes] : a.Answers()) {
        sentByA += bytes;
        if (range.rfind("bytes=", 0) != 0) continue;  // the HEAD request
        const std::uint64_t first = std::stoull(range.substr(6, range.find('-') - 6));
        const std::uint64_t last = std::stoull(range.substr(range.find('-') + 1));
        bool segmentStart = false;
        for (const ByteRange& segment : segments) segmentStart = segmentStart || segment.first == first;
        if (segmentStart) continue;
        ++moved;
        for (const ByteRange& segment : segments)
            if (segment.first < first && first <= segment.Last()) {
                EXPECT_EQ(last, segment.Last()) << range;
                movedFromB += first - segment.first;
            }
    }
    EXPECT_EQ(moved, 2) << "b's two segments move to a";
    // a sent the file less what b had delivered, each byte once.
    EXPECT_EQ(sentByA + movedFromB, kFile);
    // Every byte that arrived (from a or b) was counted as it was stored: what is beyond the
    // file's size was fetched twice.
    EXPECT_LE(progress.load() - kFile, static_cast<std::uint64_t>(moved) * kResumeChunkBytes);
    EXPECT_GE(Servers().Failures(1), 1u);
}

}  // namespace
}  // namespace downloadtest
