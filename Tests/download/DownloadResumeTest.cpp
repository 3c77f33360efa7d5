// Interrupted segmented downloads and how the next run continues them.
#include "DownloadTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "LauncherModule/Download/Segments.h"

// Passed to posix_spawn below so the child download runs with this process's environment.
extern char** environ;

namespace downloadtest {
namespace {

// The first test writes segment bounds as multiples of 10000, so it relies on this size splitting
// into exactly those four segments.
constexpr std::size_t kSize = 40000;  // four segments of 10000 bytes
// Used only in the byte budgets: a resumed segment may fetch again at most one chunk of this size
// before its record's position.
constexpr std::uint64_t kChunk = 2048;

// A resume record as a test sets it up; an unmarked record keeps its position but loses its
// marker.
struct Record {
    std::uint32_t position;
    bool marked;
};

// Concatenates the four encoded records in segment order, the layout ReadResumeFile decodes at
// offsets of 8 bytes.
std::string ResumeFileBytes(const std::array<Record, 4>& records) {
    std::string bytes;
    for (const auto& r : records) {
        auto encoded = EncodeResumeRecord(r.position);
        // Zeroing bytes 4 onward leaves the first four bytes intact but erases the marker, so the
        // downloader has to treat the record as absent.
        if (!r.marked) std::fill(encoded.begin() + 4, encoded.end(), 0);
        bytes.append(encoded.begin(), encoded.end());
    }
    return bytes;
}

// Decodes the four records of a resume file. On a wrong size it records a non-fatal failure and
// returns value-initialized records.
std::array<ResumeRecord, 4> ReadResumeFile(const std::filesystem::path& path) {
    const std::string bytes = testsupport::ReadFile(path);
    std::array<ResumeRecord, 4> records{};
    // The size check comes first so that decoding never reads past the end of the string.
    if (bytes.size() != kResumeFileBytes) {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes";
        return records;
    }
    for (int i = 0; i < 4; ++i)
        records[i] = DecodeResumeRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8 * i);
    return records;
}

// Builds a Range header value with an inclusive end from an exclusive segment end; RangeFrom(4096,
// 10000) gives "bytes=4096-9999".
std::string RangeFrom(std::uint64_t start, std::uint64_t segmentEnd) {
    return "bytes=" + std::to_string(start) + "-" + std::to_string(segmentEnd - 1);
}

class DownloadResumeTest : public DownloadFixture {};

TEST_F(DownloadResumeTest, ResumeFileDecidesWhereEachSegmentContinues) {
    // expectedStarts holds the first byte each segment's GET must ask for, given the records and
    // whether the temporary file exists.
    struct Case {
        const char* name;
        bool temporaryExists;
        std::array<Record, 4> records;
        std::array<std::uint64_t, 4> expectedStarts;
    } cases[] = {
        {"all marked", true, {{{4096, true}, {12000, true}, {25000, true}, {32048, true}}},
         {4096, 12000, 25000, 32048}},
        {"record 2 without marker", true, {{{4096, true}, {12000, true}, {25000, false}, {32048, true}}},
         {4096, 12000, 20000, 32048}},
        {"record outside its segment", true, {{{4096, true}, {5000, true}, {39999, true}, {30000, true}}},
         {4096, 10000, 20000, 30000}},
        {"temporary file created anew", false, {{{4096, true}, {12000, true}, {25000, true}, {32048, true}}},
         {0, 10000, 20000, 30000}},
    };
    // Rejected records fall back to their segment start. In the third case, 5000 lies below
    // segment 1 and 39999 beyond segment 2, so they restart at 10000 and 20000. In the fourth case
    // every record is ignored because there is no temporary file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(PatternBytes(kSize));
        // Correct bytes before each record's position, garbage after it: bytes the resumed
        // run does not fetch again must already be right.
        if (c.temporaryExists) {
            // Filled with 0xEE, then for each marked record inside its segment the correct content
            // is copied from the segment start up to the position. For record 0 at 4096 that is
            // bytes 0 to 4095.
            std::string partial(kSize, '\xEE');
            for (int i = 0; i < 4; ++i)
                if (c.records[i].marked && c.records[i].position >= 10000u * i &&
                    c.records[i].position < 10000u * (i + 1))
                    partial.replace(10000 * i, c.records[i].position - 10000 * i, server.Content(),
                                    10000 * i, c.records[i].position - 10000 * i);
            testsupport::WriteFile(dir / "d.bin.td", partial);
        }
        // The resume file is written in every case, even when no temporary file exists beside it.
        testsupport::WriteFile(dir / "d.bin.td.cfg", ResumeFileBytes(c.records));

        std::atomic<std::uint64_t> progress{0};
        EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented, &progress), DownloadOutcome::Complete);
        EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content()));
        // After completion only the target remains: the temporary file and the resume file must
        // both be gone.
        EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"d.bin"});
        // Progress reaches the full size although fewer bytes are fetched, so bytes already
        // present count toward it.
        EXPECT_EQ(progress.load(), kSize);
        std::vector<std::string> expected;
        for (int i = 0; i < 4; ++i) expected.push_back(RangeFrom(c.expectedStarts[i], 10000u * (i + 1)));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(GetRanges(server), expected);
        // Removing the target keeps the next case's file-name check limited to that case's own
        // files.
        std::filesystem::remove(dir / "d.bin");
    }
}

// The temporary file and the resume file after an interruption: each marked record lies
// inside its own segment and every byte before it is right (the chunk it points at is
// fetched again). Returns where each segment continues.
std::array<std::uint64_t, 4> CheckInterruptedState(const std::filesystem::path& folder,
                                                   const std::string& content) {
    const std::string partial = testsupport::ReadFile(folder / "d.bin.td");
    EXPECT_EQ(partial.size(), content.size());
    const auto records = ReadResumeFile(folder / "d.bin.td.cfg");
    const auto segments = SplitIntoSegments(content.size());
    std::array<std::uint64_t, 4> starts{};
    for (int i = 0; i < 4; ++i) {
        // An unmarked record leaves the start at the segment's first byte, and nothing is checked
        // for that segment.
        starts[i] = segments[i].first;
        if (records[i].marker != kResumeMarker) continue;
        const std::uint64_t position = records[i].position;
        EXPECT_GE(position, segments[i].first) << "segment " << i;
        EXPECT_LT(position, segments[i].first + segments[i].length) << "segment " << i;
        // The number of bytes this segment already holds, all of which must match the content.
        const std::uint64_t written = position - segments[i].first;
        EXPECT_TRUE(partial.compare(segments[i].first, written, content, segments[i].first, written) == 0)
            << "segment " << i << " differs before its record's position " << position;
        starts[i] = position;
    }
    return starts;
}

// Builds the sorted Range headers a resumed run should send, in the same order GetRanges produces.
std::vector<std::string> ExpectedResumeRanges(const std::array<std::uint64_t, 4>& starts, std::size_t size) {
    const auto segments = SplitIntoSegments(size);
    std::vector<std::string> ranges;
    for (int i = 0; i < 4; ++i) ranges.push_back(RangeFrom(starts[i], segments[i].first + segments[i].length));
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

TEST_F(DownloadResumeTest, StopRequestLeavesFilesThatTheNextRunResumes) {
    TestServer server(PatternBytes(kSize));
    // With 6000 bytes per segment, the progress wait below ends only once all four segments have
    // stalled.
    server.SetFaults({.stallAfter = 6000});
    std::stop_source stop;
    std::atomic<std::uint64_t> progress{0};
    DownloadOutcome outcome = DownloadOutcome::Complete;
    // Fetch blocks, so it runs on its own thread while this thread waits and then requests the
    // stop.
    std::thread downloader([&] {
        outcome = Fetch(server.Url("/d.bin"), DownloadMode::Segmented, &progress, stop.get_token());
    });
    // Every segment stalls after 6000 bytes; the stop request comes while they wait.
    while (progress.load() < 4 * 6000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
    downloader.join();
    EXPECT_EQ(outcome, DownloadOutcome::Stopped);
    // A stopped segmented download keeps both the temporary file and the resume file for the next
    // run.
    EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"d.bin.td", "d.bin.td.cfg"}));
    const auto starts = CheckInterruptedState(dir.path(), server.Content());
    server.ReleaseStalls();

    // A fresh server with the same bytes, so its request log and byte count cover only the resumed
    // run.
    TestServer healthy(server.Content());
    std::atomic<std::uint64_t> resumed{0};
    EXPECT_EQ(Fetch(healthy.Url("/d.bin"), DownloadMode::Segmented, &resumed), DownloadOutcome::Complete);
    EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content()));
    EXPECT_EQ(resumed.load(), kSize);
    // The budget on the next line works out to 40000 - 24000 + 4 * 2048 = 24192 bytes.
    EXPECT_EQ(GetRanges(healthy), ExpectedResumeRanges(starts, kSize));
    // Each segment fetches again at most the one chunk its record points at.
    EXPECT_LE(healthy.BytesSent(), kSize - 4 * 6000 + 4 * kChunk);
}

// A server that fails mid-download (drops the connections, or stalls until the minimum
// rate ends them) and comes back later: the next download resumes where each segment's
// record points, as after a stop.
TEST_F(DownloadResumeTest, ServerFailureLeavesFilesThatTheNextRunResumes) {
    // Dropped connections end the fetch directly. Stalled ones are ended by the low-speed limit of
    // QuickLimits, under 1 byte per second for 2 seconds.
    for (const ServerFaults& faults : {ServerFaults{.dropAfter = 6000}, ServerFaults{.stallAfter = 6000}}) {
        std::string content;
        {
            TestServer server(PatternBytes(kSize));
            server.SetFaults(faults);
            content = server.Content();
            EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented), DownloadOutcome::Incomplete);
            // The stalled connections are released before the server leaves the scope.
            server.ReleaseStalls();
        }  // the server is gone
        EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"d.bin.td", "d.bin.td.cfg"}));
        const auto starts = CheckInterruptedState(dir.path(), content);

        TestServer restarted(content);
        EXPECT_EQ(Fetch(restarted.Url("/d.bin"), DownloadMode::Segmented), DownloadOutcome::Complete);
        EXPECT_TRUE(SameBytes(Read("d.bin"), content));
        EXPECT_EQ(GetRanges(restarted), ExpectedResumeRanges(starts, kSize));
        EXPECT_LE(restarted.BytesSent(), kSize - 4 * 6000 + 4 * kChunk);
        // The next iteration expects only the two temporary files, so the completed target must be
        // removed.
        std::filesystem::remove(dir / "d.bin");
    }
}

TEST_F(DownloadResumeTest, StopRequestedBeforehandWritesNothing) {
    TestServer server(PatternBytes(kSize));
    std::stop_source stop;
    // The stop is requested before any fetch, so each call sees it from the start.
    stop.request_stop();
    for (const DownloadMode mode : {DownloadMode::SingleStream, DownloadMode::Segmented}) {
        std::atomic<std::uint64_t> progress{0};
        EXPECT_EQ(Fetch(server.Url("/d.bin"), mode, &progress, stop.get_token()), DownloadOutcome::Stopped);
        EXPECT_FALSE(Exists("d.bin"));
        EXPECT_EQ(progress.load(), 0u);
    }
    RangeRequest request;
    request.url = server.Url("/d.bin");
    request.offset = 10;
    request.length = 100;
    request.stop = stop.get_token();
    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(DownloadRangeToMemory(request, buffer), DownloadOutcome::Stopped);
    // Whatever size the buffer has, it must hold only zeros: no downloaded byte may reach it.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0));
}

TEST_F(DownloadResumeTest, KilledDownloadResumesToAnIdenticalFile) {
    // 1048576 bytes, so each of the four segments holds 262144 bytes.
    constexpr std::size_t kBig = 1 << 20;
    TestServer server(PatternBytes(kBig, 7));
    // About 1 MB/s per segment, and a stall at three quarters of each segment, so that the
    // child is still running when it is killed however late this thread gets to it.
    server.SetFaults({.stallAfter = kBig / 4 * 3 / 4, .pieceDelayMicros = 2000});

    const std::string url = server.Url("/d.bin");
    const std::string folder = dir.str() + "/";
    // The child runs this same executable, found through /proc/self/exe.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>("--child-download"), const_cast<char*>(url.c_str()),
                    const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    // Kill it once every segment has made some way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The wait lasts until a third of the file has been sent (349525 bytes) or 60 seconds pass.
    while (server.BytesSent() < kBig / 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // SIGKILL gives the child no chance to clean up, so only what it had already written remains
    // on disk.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    // Fewer bytes than the whole file were sent, so the child was interrupted before the download
    // was complete.
    ASSERT_LT(server.BytesSent(), kBig);

    const auto starts = CheckInterruptedState(dir.path(), server.Content());
    std::uint64_t present = 0;
    const auto segments = SplitIntoSegments(kBig);
    // Sums the bytes before each start that the next run does not fetch again.
    for (int i = 0; i < 4; ++i) present += starts[i] - segments[i].first;
    EXPECT_GT(present, 0u);

    TestServer healthy(server.Content());
    std::atomic<std::uint64_t> progress{0};
    EXPECT_EQ(Fetch(healthy.Url("/d.bin"), DownloadMode::Segmented, &progress), DownloadOutcome::Complete);
    EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content()));
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"d.bin"});
    EXPECT_EQ(progress.load(), kBig);
    EXPECT_EQ(GetRanges(healthy), ExpectedResumeRanges(starts, kBig));
    // An exact byte count: the resumed run fetches nothing it already had and nothing more than
    // what is missing.
    EXPECT_EQ(healthy.BytesSent(), kBig - present);
}

}  // namespace
}  // namespace downloadtest
