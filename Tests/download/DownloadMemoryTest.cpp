// Slices of a file into memory.
#include "DownloadTestSupport.h"
#include "LauncherModule/Download/HttpConnection.h"

namespace downloadtest {
namespace {

constexpr std::size_t kSize = 5000;

// Builds a RangeRequest from only the URL, the slice and QuickLimits, and writes the result into
// `buffer`.
DownloadOutcome FetchSlice(const std::string& url, std::uint64_t offset, std::uint64_t length,
                           std::vector<std::uint8_t>& buffer) {
    RangeRequest request;
    request.url = url;
    request.offset = offset;
    request.length = length;
    request.limits = QuickLimits();
    return DownloadRangeToMemory(request, buffer);
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(DownloadMemoryTest, SliceArrivesWhole) {
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        const char* range;  // empty: no GET at all
    } cases[] = {
        {1000, 100, "bytes=1000-1099"},
        {0, kSize, "bytes=0-4999"},
        {kSize - 1, 1, "bytes=4999-4999"},
        {2000, 0, ""},
    };
    // The buffer starts as {1, 2, 3}, so a result that kept or appended to its old contents would
    // fail; the zero-length slice at 2000 must come back empty without any GET.
    for (const auto& c : cases) {
        TestServer server(PatternBytes(kSize));
        std::vector<std::uint8_t> buffer{1, 2, 3};
        EXPECT_EQ(FetchSlice(server.Url("/p.pkg"), c.offset, c.length, buffer), DownloadOutcome::Complete);
        EXPECT_EQ(buffer, Bytes(server.Content().substr(c.offset, c.length))) << c.offset;
        const std::vector<std::string> expected =
            std::string(c.range).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.range};
        EXPECT_EQ(GetRanges(server), expected);
    }
}

// While bytes arrive, looks at the sockets of this process connected to the server.
class SocketWatchSink : public ByteSink {
public:
    explicit SocketWatchSink(int port) : port_(port) {}
    // The bytes are ignored: each call looks at the sockets to the server's port at that moment,
    // adds the counts to the totals, and returns More so the transfer goes on.
    SinkAnswer Write(const std::uint8_t*, std::size_t) override {
        const SocketsToPort now = LookAtSocketsTo(port_);
        seen += now.seen;
        inheritable += now.inheritable;
        return SinkAnswer::More;
    }
    int seen = 0;
    int inheritable = 0;

private:
    int port_;
};

TEST(DownloadMemoryTest, TheConnectionIsNotInheritedByStartedPrograms) {
    TestServer server(PatternBytes(kSize));
    const std::string url = server.Url("/p.pkg");
    const int port = PortOf(url);
    // The connection is used directly so that the sink runs while its socket is open; here 100
    // bytes are asked of a 5000-byte file.
    HttpConnection connection(url, QuickLimits(), {});
    ASSERT_TRUE(connection.Ready());
    SocketWatchSink sink(port);
    std::string detail;
    EXPECT_EQ(connection.Get(ByteRange{0, 100}, kSize, sink, &detail), TransferEnd::Finished) << detail;
    // Without sockets seen, a zero count of inheritable ones would prove nothing.
    EXPECT_GT(sink.seen, 0) << "the transfer's socket was looked at";
    EXPECT_EQ(sink.inheritable, 0);
}

TEST(DownloadMemoryTest, SliceOutsideTheFileLeavesTheBufferAsItWas) {
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
    } cases[] = {{kSize - 10, 20}, {kSize + 1, 0}, {1, ~std::uint64_t{0}}, {~std::uint64_t{0}, 2}};
    // Each slice leaves the file: 4990 + 20 runs 10 bytes past 5000, 5001 starts beyond the end,
    // and the last two wrap around when offset and length are added in 64-bit arithmetic; the
    // buffer must stay as it was and no GET may be sent.
    for (const auto& c : cases) {
        TestServer server(PatternBytes(kSize));
        std::vector<std::uint8_t> buffer{1, 2, 3};
        EXPECT_EQ(FetchSlice(server.Url("/p.pkg"), c.offset, c.length, buffer),
                  DownloadOutcome::NothingFetched);
        EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_TRUE(GetRanges(server).empty());
    }
}

TEST(DownloadMemoryTest, FaultyAnswersLeaveZerosAndNeverOverrun) {
    struct Case {
        const char* name;
        ServerFaults faults;
        std::size_t received;  // bytes of the slice that arrive
        DownloadOutcome outcome;
    } cases[] = {
        {"whole file for a slice", {.ignoreRange = true}, 0, DownloadOutcome::Incomplete},
        {"error status", {.getStatus = 500}, 0, DownloadOutcome::Incomplete},
        {"another slice", {.shiftRange = -1}, 0, DownloadOutcome::Incomplete},
        {"dropped after 300", {.dropAfter = 300}, 300, DownloadOutcome::Incomplete},
        {"no size", {.headWithoutLength = true}, 0, DownloadOutcome::NothingFetched},
    };
    // Each case asks for bytes 1000 to 1999; the expected buffer holds the first `received` of
    // them and zeros after, for example 300 real bytes and then 700 zeros when the connection
    // drops after 300.
    for (const auto& c : cases) {
        TestServer server(PatternBytes(kSize));
        server.SetFaults(c.faults);
        std::vector<std::uint8_t> buffer;
        EXPECT_EQ(FetchSlice(server.Url("/p.pkg"), 1000, 1000, buffer), c.outcome) << c.name;
        // A HEAD without a size ends the download before the buffer is sized, so it stays empty.
        if (c.outcome == DownloadOutcome::NothingFetched) {
            EXPECT_TRUE(buffer.empty()) << c.name;
            continue;
        }
        std::string expected(1000, '\0');
        expected.replace(0, c.received, server.Content(), 1000, c.received);
        EXPECT_EQ(buffer, Bytes(expected)) << c.name;
    }
}

TEST(DownloadMemoryTest, WholeFileLargerThanAnnouncedStopsAtTheBufferEnd) {
    TestServer server(PatternBytes(kSize));
    // The HEAD announces 100 bytes while the server ignores Range and sends all 5000, so the
    // buffer must end up holding exactly the first 100.
    server.SetFaults({.headLength = 100, .ignoreRange = true});
    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(FetchSlice(server.Url("/p.pkg"), 0, 100, buffer), DownloadOutcome::Complete);
    EXPECT_EQ(buffer, Bytes(server.Content().substr(0, 100)));
}

}  // namespace
}  // namespace downloadtest
