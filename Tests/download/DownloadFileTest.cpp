// Whole downloads into a folder, in both file modes, from a well-behaved server.
#include "DownloadTestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace downloadtest {
namespace {

// Each test gets its own download folder `dir` plus the `Fetch`, `Read`, `report` and `progress`
// helpers from DownloadFixture; every file it creates is removed before the next case.
class DownloadFileTest : public DownloadFixture {};

TEST_F(DownloadFileTest, BothModesStoreAByteIdenticalFileAndLeaveNoTemporaries) {
    // 0, 1 and 3 are fewer bytes than there are segments, and 2049 and 100003 do not divide by
    // four, so the last segment also carries the remainder.
    const std::size_t sizes[] = {0, 1, 3, 10, 2048, 2049, 100003};
    for (const DownloadMode mode : {DownloadMode::SingleStream, DownloadMode::Segmented}) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "size " << size << " segmented "
                                            << (mode == DownloadMode::Segmented));
            // Seeding the pattern with the size gives each case different bytes, so a file left
            // from an earlier case cannot pass the comparison.
            TestServer server(PatternBytes(size, static_cast<std::uint32_t>(size)));
            std::atomic<std::uint64_t> progress{0};
            EXPECT_EQ(Fetch(server.Url("/files/data.bin"), mode, &progress), DownloadOutcome::Complete);
            EXPECT_TRUE(SameBytes(Read("data.bin"), server.Content()));
            EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"data.bin"});
            // Each stored byte is counted once, so the counter ends at exactly the file size, and
            // at zero for the empty file.
            EXPECT_EQ(progress.load(), size);
            for (const auto& r : server.Requests()) EXPECT_EQ(r.agent, "OrinDownload");
            std::filesystem::remove(dir / "data.bin");
        }
    }
}

TEST_F(DownloadFileTest, SegmentedModeAsksForFourRanges) {
    struct Case {
        std::size_t size;
        // The four segments run at once and their requests arrive in any order, so the ranges are
        // compared sorted.
        std::vector<std::string> ranges;  // sorted as text
    } cases[] = {
        {10, {"bytes=0-1", "bytes=2-3", "bytes=4-5", "bytes=6-9"}},
        {3, {"bytes=0-2"}},  // three empty segments ask for nothing
        {40000, {"bytes=0-9999", "bytes=10000-19999", "bytes=20000-29999", "bytes=30000-39999"}},
    };
    // Traced: 10 bytes split into 10 / 4 = 2 per segment, and the last takes 2 plus the remainder
    // 2, giving 6-9; 3 bytes give 0 per segment, so three segments are empty and only the last
    // asks for 0-2.
    for (const auto& c : cases) {
        TestServer server(PatternBytes(c.size));
        EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented), DownloadOutcome::Complete);
        EXPECT_EQ(GetRanges(server), c.ranges) << "size " << c.size;
        EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content()));
    }
}

TEST_F(DownloadFileTest, SingleStreamAsksForTheWholeFileOnce) {
    TestServer server(PatternBytes(5000));
    EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::SingleStream), DownloadOutcome::Complete);
    EXPECT_EQ(GetRanges(server), std::vector<std::string>{"bytes=0-4999"});
}

TEST_F(DownloadFileTest, AnEarlierFileOfTheSameNameIsReplaced) {
    // The earlier file is 70000 bytes against 5000 downloaded, so any tail of it that was kept
    // would break the byte comparison.
    testsupport::WriteFile(dir / "d.bin", std::string(70000, 'x'));
    for (const DownloadMode mode : {DownloadMode::SingleStream, DownloadMode::Segmented}) {
        TestServer server(PatternBytes(5000));
        EXPECT_EQ(Fetch(server.Url("/d.bin"), mode), DownloadOutcome::Complete);
        EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content()));
    }
}

TEST_F(DownloadFileTest, UrlWithoutFileNameFetchesNothing) {
    TestServer server(PatternBytes(100));
    // The missing file name is reported only as printed text, so stdout is captured and searched
    // for it.
    testing::internal::CaptureStdout();
    const auto outcome = Fetch(server.Url("/files/"), DownloadMode::Segmented);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome, DownloadOutcome::NothingFetched);
    EXPECT_NE(out.find("Get file name failed.\n"), std::string::npos) << out;
    EXPECT_TRUE(FileNames(dir.path()).empty());
    EXPECT_TRUE(GetRanges(server).empty());
}

// Holds a temporary name the way another running download does.
class HeldName {
public:
    // Opens or creates the file, writes "held" and takes a non-blocking exclusive flock, which
    // lasts until the destructor closes the descriptor; the EXPECTs fail if another holder already
    // has the lock.
    explicit HeldName(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::write(fd_, "held", 4), 4);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldName() { ::close(fd_); }

private:
    int fd_;
};

// With d.bin.td locked, the download must finish under another temporary name, remove that name,
// and leave the held file and its contents alone.
TEST_F(DownloadFileTest, TemporaryNameInUseMakesTheDownloadUseTheNextName) {
    TestServer server(PatternBytes(9000));
    HeldName held(dir / "d.bin.td");
    EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented), DownloadOutcome::Complete);
    EXPECT_TRUE(SameBytes(Read("d.bin"), server.Content()));
    EXPECT_TRUE(SameBytes(Read("d.bin.td"), "held"));
    EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"d.bin", "d.bin.td"}));
}

TEST_F(DownloadFileTest, GivesUpWhenEveryTemporaryNameIsInUse) {
    TestServer server(PatternBytes(9000));
    std::vector<std::unique_ptr<HeldName>> held;
    held.push_back(std::make_unique<HeldName>(dir / "d.bin.td"));
    // d.bin.td plus d.bin_0.td to d.bin_15.td are held, 17 names in all; the checks below expect
    // no GET and no new file, only those 17.
    for (int k = 0; k < 16; ++k)
        held.push_back(std::make_unique<HeldName>(dir / ("d.bin_" + std::to_string(k) + ".td")));
    EXPECT_EQ(Fetch(server.Url("/d.bin"), DownloadMode::Segmented), DownloadOutcome::NothingFetched);
    EXPECT_FALSE(Exists("d.bin"));
    EXPECT_EQ(FileNames(dir.path()).size(), 17u);
    EXPECT_TRUE(GetRanges(server).empty());
}

TEST_F(DownloadFileTest, ProxyFromTheEnvironmentIsUsed) {
    // The test server stands in as the proxy: it answers the absolute URL it is sent.
    TestServer proxy(PatternBytes(3000));
    // `Url("")` is the server's bare address; the variable is unset straight after the call so
    // that no later test goes through this proxy.
    setenv("http_proxy", proxy.Url("").c_str(), 1);
    // The `.invalid` host never resolves, so a complete download can only have come through the
    // proxy.
    const auto outcome = Fetch("http://files.download.invalid/pkg/d.bin", DownloadMode::Segmented);
    unsetenv("http_proxy");
    EXPECT_EQ(outcome, DownloadOutcome::Complete);
    EXPECT_TRUE(SameBytes(Read("d.bin"), proxy.Content()));
    ASSERT_FALSE(proxy.Requests().empty());
    // A request sent to a proxy carries the absolute URL, so the host name shows up in the logged
    // path.
    for (const auto& r : proxy.Requests())
        EXPECT_NE(r.path.find("files.download.invalid"), std::string::npos) << r.path;
}

}  // namespace
}  // namespace downloadtest
