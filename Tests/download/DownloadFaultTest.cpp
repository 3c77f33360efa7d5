// Downloads from a server that misbehaves: what may land in the file, what the caller is
// told, and that every call returns.
#include "DownloadTestSupport.h"

namespace downloadtest {
namespace {

constexpr std::size_t kSize = 40000;  // four segments of 10000 bytes

class DownloadFaultTest : public DownloadFixture {};

// Faults found by the HEAD request: nothing is asked for and nothing is created.
TEST_F(DownloadFaultTest, NoUsableSizeFetchesNothing) {
    struct Case {
        const char* name;
        ServerFaults faults;
    } cases[] = {
        {"HEAD 404", {.headStatus = 404}},
        {"HEAD 500", {.headStatus = 500}},
        {"HEAD without Content-Length", {.headWithoutLength = true}},
        {"4 GiB", {.headLength = 4294967296ull}},
        {"larger than 4 GiB", {.headLength = 5000000000ull}},
    };
    for (const auto& c : cases) {
        for (const DownloadMode mode : {DownloadMode::SingleStream, DownloadMode::Segmented}) {
            TestServer server(PatternBytes(kSize));
            server.SetFaults(c.faults);
            EXPECT_EQ(Fetch(server.Url("/d.bin"), mode), DownloadOutcome::NothingFetched) << c.name;
            EXPECT_TRUE(FileNames(dir.path()).empty()) << c.name;
            EXPECT_TRUE(GetRanges(server).empty()) << c.name;
        }
    }
}

TEST_F(DownloadFaultTest, UnreachableServerFetchesNothing) {
    std::string url;
    {
        TestServer gone(PatternBytes(10));
        url = gone.Url("/d.bin");
    }
    EXPECT_EQ(Fetch(url, DownloadMode::Segmented), DownloadOutcome::NothingFetched);
    EXPECT_EQ(Fetch("ftp://127.0.0.1/d.bin", DownloadMode::Segmented), DownloadOutcome::NothingFetched);
    EXPECT_EQ(Fetch("not a url", DownloadMode::SingleStream), DownloadOutcome::NothingFetched);
    EXPECT_TRUE(FileNames(dir.path()).empty());
}

// Answers that are not the range asked never reach the file: a segmented download ends
// with zeros where they would have gone (the caller's checksum finds it stale).
TEST_F(DownloadFaultTest, SegmentedRefusesAnswersThatAreNotTheAskedRange) {
    struct Case {
        const char* name;
        ServerFaults faults;
    } cases[] = {
        {"GET 404", {.getStatus = 404}},
        {"GET 500", {.getStatus = 500}},
        {"whole file for a slice", {.ignoreRange = true}},
        {"another slice", {.shiftRange = 1}},
    };
    for (const auto& c : cases) {
        TestServer server(PatternBytes(kSize));
        server.SetFaults(c.faults);
        std::atomic<std::uint64_t> progress{0};
        EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented, &progress),
                  DownloadOutcome::Incomplete)
            << c.name;
        EXPECT_TRUE(SameBytes(Read("d.bin"), std::string(kSize, '\0'))) << c.name;
        EXPECT_EQ(progress.load(), 0u) << c.name;
        EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"d.bin"}) << c.name;
        std::filesystem::remove(dir / "d.bin");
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
// 5000 bytes at the right place and zeros after them.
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
        EXPECT_TRUE(SameBytes(Read("d.bin"), expected));
        EXPECT_EQ(progress.load(), 20000u);
        std::filesystem::remove(dir / "d.bin");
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
