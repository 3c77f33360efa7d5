// Downloads from a server that misbehaves: what may land in the file, what the caller is
// told, and that every call returns.
#include "DownloadTestSupport.h"

#include <chrono>

namespace downloadtest {
namespace {

constexpr std::size_t kSize = 40000;  // four segments of 10000 bytes

class DownloadFaultTest : public DownloadFixture {};

// Faults found by the HEAD request: nothing is asked for and nothing is created.
TEST_F(DownloadFaultTest, NoUsableSizeFetchesNothing) {
    struct Case {
        const char* name;
        ServerFaults faults;
        DownloadFailure failure;
        int status;
    } cases[] = {
        {"HEAD 404", {.headStatus = 404}, DownloadFailure::HttpStatus, 404},
        {"HEAD 500", {.headStatus = 500}, DownloadFailure::HttpStatus, 500},
        {"HEAD without Content-Length", {.headWithoutLength = true}, DownloadFailure::BadResponse, 0},
        {"4 GiB", {.headLength = 4294967296ull}, DownloadFailure::BadResponse, 0},
        {"larger than 4 GiB", {.headLength = 5000000000ull}, DownloadFailure::BadResponse, 0},
    };
    for (const auto& c : cases) {
        for (const DownloadMode mode : {DownloadMode::SingleStream, DownloadMode::Segmented}) {
            TestServer server(PatternBytes(kSize));
            server.SetFaults(c.faults);
            EXPECT_EQ(Fetch(server.Url("/d.bin"), mode), DownloadOutcome::NothingFetched) << c.name;
            EXPECT_EQ(report.failure, c.failure) << c.name << ": " << report.Describe();
            EXPECT_EQ(report.httpStatus, c.status) << c.name;
            EXPECT_TRUE(FileNames(dir.path()).empty()) << c.name;
            EXPECT_TRUE(GetRanges(server).empty()) << c.name;
        }
    }
}

// A file larger than the caller allows is refused from its HEAD answer: nothing is asked
// for and nothing is created; one of exactly the allowed size is fetched.
TEST_F(DownloadFaultTest, FileAboveTheCallersBoundFetchesNothing) {
    for (const DownloadMode mode : {DownloadMode::SingleStream, DownloadMode::Segmented}) {
        TestServer server(PatternBytes(kSize));
        maxSize = kSize - 1;
        EXPECT_EQ(Fetch(server.Url("/d.bin"), mode), DownloadOutcome::NothingFetched);
        EXPECT_EQ(report.failure, DownloadFailure::BadResponse) << report.Describe();
        EXPECT_TRUE(FileNames(dir.path()).empty());
        EXPECT_TRUE(GetRanges(server).empty());
        maxSize = kSize;
        EXPECT_EQ(Fetch(server.Url("/d.bin"), mode), DownloadOutcome::Complete) << report.Describe();
        EXPECT_TRUE(SameBytes(Read("d.bin"), PatternBytes(kSize)));
        std::filesystem::remove(dir / "d.bin");
    }
}

TEST_F(DownloadFaultTest, UnreachableServerFetchesNothing) {
    std::string url;
    {
        TestServer gone(PatternBytes(10));
        url = gone.Url("/d.bin");
    }
    EXPECT_EQ(Fetch(url, DownloadMode::Segmented), DownloadOutcome::NothingFetched);
    EXPECT_EQ(report.failure, DownloadFailure::Unreachable) << report.Describe();
    EXPECT_EQ(Fetch("ftp://127.0.0.1/d.bin", DownloadMode::Segmented), DownloadOutcome::NothingFetched);
    EXPECT_EQ(Fetch("not a url", DownloadMode::SingleStream), DownloadOutcome::NothingFetched);
    EXPECT_TRUE(FileNames(dir.path()).empty());
}

// Answers that are not the range asked never reach the file, and an incomplete download
// never takes the final name: the earlier file stays, the temporary and resume files wait
// for the next attempt, which completes once the server behaves.
TEST_F(DownloadFaultTest, SegmentedRefusesAnswersThatAreNotTheAskedRange) {
    struct Case {
        const char* name;
        ServerFaults faults;
        DownloadFailure failure;
        int status;
    } cases[] = {
        {"GET 404", {.getStatus = 404}, DownloadFailure::HttpStatus, 404},
        {"GET 500", {.getStatus = 500}, DownloadFailure::HttpStatus, 500},
        {"whole file for a slice", {.ignoreRange = true}, DownloadFailure::BadResponse, 0},
        {"another slice", {.shiftRange = 1}, DownloadFailure::BadResponse, 0},
        {"short body", {.dropAfter = 100}, DownloadFailure::Unreachable, 0},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / "d.bin", "earlier");
        TestServer server(PatternBytes(kSize));
        server.SetFaults(c.faults);
        EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented), DownloadOutcome::Incomplete)
            << c.name;
        EXPECT_EQ(report.failure, c.failure) << c.name << ": " << report.Describe();
        EXPECT_EQ(report.httpStatus, c.status) << c.name;
        EXPECT_TRUE(SameBytes(Read("d.bin"), "earlier")) << c.name;
        EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"d.bin", "d.bin.td", "d.bin.td.cfg"})) << c.name;

        server.SetFaults({});
        EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented), DownloadOutcome::Complete) << c.name;
        EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content())) << c.name;
        EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"d.bin"}) << c.name;
        EXPECT_FALSE(report.Failed()) << c.name;
        std::filesystem::remove(dir / "d.bin");
    }
}

// A server that stops sending, never answers the HEAD request, trickles below the minimum
// rate, or outlasts the download's deadline: every request ends within the limits and the
// failure is named.
TEST_F(DownloadFaultTest, StallsTricklesAndDeadlinesEndTheDownload) {
    struct Case {
        const char* name;
        ServerFaults faults;
        long minimumRate;
        std::chrono::milliseconds deadline;  // zero: none
    } cases[] = {
        {"stalled body", {.stallAfter = 3000}, 1, {}},
        {"stalled HEAD", {.stallHead = true}, 1, {}},
        {"trickle", {.pieceDelayMicros = 200000}, 100000, {}},
        {"deadline", {.pieceDelayMicros = 50000}, 1, std::chrono::milliseconds(600)},
    };
    for (const auto& c : cases) {
        for (const DownloadMode mode : {DownloadMode::SingleStream, DownloadMode::Segmented}) {
            // Large enough that a trickle takes far longer than the limits allow.
            TestServer server(PatternBytes(10 * kSize));
            server.SetFaults(c.faults);
            limits = QuickLimits();
            limits.lowSpeedBytesPerSecond = c.minimumRate;
            limits.lowSpeedSeconds = 1;
            if (c.deadline.count() != 0) limits.deadline = std::chrono::steady_clock::now() + c.deadline;
            EXPECT_NE(Fetch(server.Url("/d.bin"), mode), DownloadOutcome::Complete) << c.name;
            EXPECT_EQ(report.failure, DownloadFailure::Stalled) << c.name << ": " << report.Describe();
            EXPECT_FALSE(Exists("d.bin")) << c.name;
            server.ReleaseStalls();
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                std::filesystem::remove(entry.path());
        }
    }
}

// Symlinks planted at the final name or at the temporary and resume names are never
// written through: the files they point at stay as they were.
TEST_F(DownloadFaultTest, PlantedSymlinksAreNeverWrittenThrough) {
    testsupport::TempDir outside;
    for (const char* planted : {"d.bin", "d.bin.td", "d.bin.td.cfg"}) {
        testsupport::WriteFile(outside / "victim", "keep");
        std::filesystem::create_symlink(outside / "victim", dir / planted);
        TestServer server(PatternBytes(kSize));
        (void)Fetch(server.Url("/d.bin"), DownloadMode::Segmented);
        EXPECT_EQ(testsupport::ReadFile(outside / "victim"), "keep") << planted;
        if (Exists("d.bin") && !std::filesystem::is_symlink(dir / "d.bin")) {
            EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content())) << planted;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(entry.path());
    }
}

// A single stream that fails keeps the earlier file and leaves its temporary file.
TEST_F(DownloadFaultTest, SingleStreamFailureKeepsTheEarlierFile) {
    struct Case {
        const char* name;
        ServerFaults faults;
    } cases[] = {
        {"GET 500", {.getStatus = 500}},
        {"another slice", {.shiftRange = 7}},
        {"dropped connection", {.dropAfter = 5000}},
        {"stalled server", {.stallAfter = 3000}},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / "d.bin", "earlier");
        TestServer server(PatternBytes(kSize));
        server.SetFaults(c.faults);
        EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::SingleStream), DownloadOutcome::Incomplete)
            << c.name;
        EXPECT_TRUE(SameBytes(Read("d.bin"), "earlier")) << c.name;
        EXPECT_TRUE(Exists("d.bin.td")) << c.name;
        server.ReleaseStalls();
    }
}

// A connection dropped (or stalled) after 5000 bytes: every segment holds its own first
// 5000 bytes at the right place of the temporary file and zeros after them.
TEST_F(DownloadFaultTest, InterruptedSegmentsKeepWhatArrivedInTheirOwnRegion) {
    for (const ServerFaults& faults : {ServerFaults{.dropAfter = 5000}, ServerFaults{.stallAfter = 5000}}) {
        TestServer server(PatternBytes(kSize));
        server.SetFaults(faults);
        std::atomic<std::uint64_t> progress{0};
        EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented, &progress),
                  DownloadOutcome::Incomplete);
        server.ReleaseStalls();
        std::string expected(kSize, '\0');
        for (std::size_t start = 0; start < kSize; start += 10000)
            expected.replace(start, 5000, server.Content(), start, 5000);
        EXPECT_FALSE(Exists("d.bin"));
        EXPECT_TRUE(SameBytes(Read("d.bin.td"), expected));
        EXPECT_EQ(progress.load(), 20000u);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(entry.path());
    }
}

// A server that announced fewer bytes than it sends: the whole file (as announced) is
// asked for, a 200 is accepted, and the excess is dropped rather than written past it.
TEST_F(DownloadFaultTest, BytesBeyondTheAnnouncedSizeAreDropped) {
    for (const DownloadMode mode : {DownloadMode::SingleStream, DownloadMode::Segmented}) {
        TestServer server(PatternBytes(kSize));
        server.SetFaults({.headLength = 3, .ignoreRange = true});
        // Segmented: three empty segments, the last one asks for the whole 3-byte file.
        EXPECT_EQ(Fetch(server.Url("/d.bin"), mode), DownloadOutcome::Complete);
        EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content().substr(0, 3)));
        std::filesystem::remove(dir / "d.bin");
    }
}

}  // namespace
}  // namespace downloadtest
