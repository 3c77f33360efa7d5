// The downloader's arithmetic and checks, without a network.
#include <gtest/gtest.h>

#include "LauncherModule/Download/ByteRange.h"
#include "LauncherModule/Download/Downloader.h"
#include "LauncherModule/Download/Segments.h"

namespace {

// One expected split: the size given to SplitIntoSegments and the (start, length) pair each of its
// four segments must have.
struct SplitCase {
    std::uint64_t size;
    std::array<std::pair<std::uint64_t, std::uint64_t>, 4> segments;  // start, length
};

// The cases show the rule. Each of the first three segments is size / 4 bytes, using integer
// division, and the last starts after them and takes the rest. For size 10 the quarter is 10 / 4 =
// 2, so the starts are 0, 2, 4 and 6, and the last takes 10 - 6 = 4. Below four bytes the first
// three are empty at offset 0. The 0xFFFFFFFF case checks the arithmetic at the top of the 32-bit
// range: the last segment starts at 3 * 0x3FFFFFFF = 0xBFFFFFFD and takes 0x40000002 bytes.
TEST(DownloadSegments, SplitGivesThreeEqualQuartersAndTheRestToTheLast) {
    const SplitCase cases[] = {
        {10, {{{0, 2}, {2, 2}, {4, 2}, {6, 4}}}},
        {3, {{{0, 0}, {0, 0}, {0, 0}, {0, 3}}}},
        {0, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
        {4, {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}}},
        {0xFFFFFFFFull, {{{0, 0x3FFFFFFF}, {0x3FFFFFFF, 0x3FFFFFFF}, {0x7FFFFFFE, 0x3FFFFFFF},
                          {0xBFFFFFFD, 0x40000002}}}},
    };
    for (const auto& c : cases) {
        const auto segments = SplitIntoSegments(c.size);
        // Adding up the lengths checks that, taken together with the start checks, no byte of the
        // file is left out of every segment.
        std::uint64_t covered = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(segments[i].first, c.segments[i].first) << "size " << c.size << " segment " << i;
            EXPECT_EQ(segments[i].length, c.segments[i].second) << "size " << c.size << " segment " << i;
            covered += segments[i].length;
        }
        EXPECT_EQ(covered, c.size);
    }
}

// The record is 8 bytes: the 32-bit position, lowest byte first, then the 32-bit marker in the
// last four bytes. Decoding the encoded bytes must give both values back.
TEST(DownloadResumeRecord, LayoutIsPositionThenMarkerLittleEndian) {
    const auto bytes = EncodeResumeRecord(0x01020304u);
    const std::array<std::uint8_t, 8> expected{0x04, 0x03, 0x02, 0x01, 0xDD, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(bytes, expected);
    const ResumeRecord back = DecodeResumeRecord(bytes.data());
    EXPECT_EQ(back.position, 0x01020304u);
    EXPECT_EQ(back.marker, kResumeMarker);
}

// ResumePosition uses a record only when its marker equals kResumeMarker and its position lies in
// [start, start + length), which here is 100..149. It then returns that position; otherwise it
// returns nullopt. The 149 case passes and the 150 case fails, which pins the end bound as
// exclusive.
TEST(DownloadResumeRecord, OnlyMarkedRecordsInsideTheirOwnSegmentAreUsed) {
    const ByteRange segment{100, 50};  // bytes 100..149 of a 400-byte file
    struct Case {
        const char* name;
        ResumeRecord record;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"segment start", {100, kResumeMarker}, 100},
        {"last byte", {149, kResumeMarker}, 149},
        {"no marker", {120, 0}, std::nullopt},
        {"other marker", {120, 0xAABBCCDE}, std::nullopt},
        {"before the segment", {99, kResumeMarker}, std::nullopt},
        {"after the segment", {150, kResumeMarker}, std::nullopt},
        {"beyond the file", {400, kResumeMarker}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResumePosition(c.record, segment, 400), c.expected) << c.name;
}

// AcceptRangeResponse gets the status, the Content-Range value if any, the asked range and the
// file size of 5000. A 206 must name exactly first = start and last = start + length - 1
// (1000-1099 here), with a total of 5000 or "*". A 200 passes only when the whole file was asked
// for. Any other status is refused, even one carrying a matching Content-Range.
TEST(DownloadRangeCheck, OnlyTheAskedRangeOrTheWholeFileIsAccepted) {
    const ByteRange slice{1000, 100};
    const ByteRange whole{0, 5000};
    struct Case {
        const char* name;
        long status;
        std::optional<std::string> contentRange;
        ByteRange asked;
        bool accepted;
    } cases[] = {
        {"matching 206", 206, "bytes 1000-1099/5000", slice, true},
        {"matching 206, unknown total", 206, "bytes 1000-1099/*", slice, true},
        {"whole file 200 for whole range", 200, std::nullopt, whole, true},
        {"whole file 206 for whole range", 206, "bytes 0-4999/5000", whole, true},
        {"200 for a slice", 200, std::nullopt, slice, false},
        {"206 without Content-Range", 206, std::nullopt, slice, false},
        {"206 other start", 206, "bytes 1001-1100/5000", slice, false},
        {"206 longer", 206, "bytes 1000-1199/5000", slice, false},
        {"206 other total", 206, "bytes 1000-1099/6000", slice, false},
        {"206 malformed", 206, "bytes=1000-1099/5000", slice, false},
        {"206 garbage numbers", 206, "bytes 1000x-1099/5000", slice, false},
        {"404", 404, std::nullopt, whole, false},
        {"500 with a range", 500, "bytes 1000-1099/5000", slice, false},
        {"416", 416, "bytes */5000", slice, false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(AcceptRangeResponse(c.status, c.contentRange, c.asked, 5000, &why), c.accepted)
            << c.name;
        // Every refusal must leave a reason in why, and every acceptance must leave it empty, so
        // the caller can report the reason only on failure.
        EXPECT_EQ(why.empty(), c.accepted) << c.name << ": " << why;
    }
}

// The header names the last byte, which is start + length - 1. For {1000, 100} that is 1000 + 100
// - 1 = 1099. A range of 4294967295 bytes from 0 ends at 4294967294, so the subtraction holds at
// the top of the 32-bit range.
TEST(DownloadRangeCheck, HeaderLineNamesFirstAndLastByte) {
    EXPECT_EQ(RangeHeaderLine({1000, 100}), "Range: bytes=1000-1099");
    EXPECT_EQ(RangeHeaderLine({0, 4294967295ull}), "Range: bytes=0-4294967294");
}

// Leading spaces are skipped and the leading decimal digits are read up to the first non-digit, so
// "77 bytes" gives 77. No digits at all gives 0, not nullopt. A minus sign, or a value too large
// for 64 bits, gives nullopt. 4294967296 shows that sizes above 32 bits are kept.
TEST(DownloadContentLength, LeadingDigitsGiveTheSize) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {" 12345\r\n", 12345},
        {"0", 0},
        {"", 0},
        {"abc", 0},
        {"77 bytes", 77},
        {"4294967296", 4294967296ull},
        {"-5", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseContentLength(c.text), c.size) << c.text;
}

// The name is the text after the last '/', with any query left in place. It is empty when that
// text is empty, ".", or "..", and also when there is no slash at all.
TEST(DownloadLocalName, TextAfterTheLastSlash) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://host/files/Startup12.crc", "Startup12.crc"},
        {"http://host/Startup12.pkg", "Startup12.pkg"},
        {"http://host/files/", ""},
        {"http://host/files/..", ""},
        {"http://host/files/.", ""},
        {"no-slash-at-all", ""},
        {"http://host/a/b?x=1", "b?x=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalFileName(c.url), c.name) << c.url;
}

}  // namespace

#include <fcntl.h>
#include <unistd.h>
#include <optional>

#include "LauncherModule/Download/Segments.h"
#include "LauncherModule/Download/Sinks.h"
#include "TempDir.h"

namespace {

// A received block is written at once; the record names the start of its last 2048-byte
// chunk, and bytes beyond the segment's region are dropped.
TEST(DownloadSegmentSink, RecordNamesTheLastChunkOfEachBlock) {
    // block is the bytes passed to one Write, and remaining is the room the segment still has.
    // record is the position expected in the resume record, written is the bytes that must reach
    // the file, and answer is what Write returns. Worked case: 5000 bytes with 3000 remaining
    // writes 3000; its chunks start at 0 and 2048, so the record is 100 + 2048 and the answer is
    // Full.
    struct Case {
        std::size_t block;
        std::uint64_t remaining;
        std::uint32_t record;
        std::size_t written;
        SinkAnswer answer;
    } cases[] = {
        {1, 10000, 100, 1, SinkAnswer::More},
        {2048, 10000, 100, 2048, SinkAnswer::More},
        {2049, 10000, 100 + 2048, 2049, SinkAnswer::More},
        {5000, 10000, 100 + 4096, 5000, SinkAnswer::More},
        {5000, 5000, 100 + 4096, 5000, SinkAnswer::Full},
        {5000, 3000, 100 + 2048, 3000, SinkAnswer::Full},  // 2000 bytes beyond the region
    };
    // Each case gets fresh files, so a record or bytes left by an earlier case cannot satisfy the
    // checks.
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const std::string path = (dir / "f.td").string();
        const std::string resumePath = (dir / "f.td.cfg").string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        const int resumeFd = ::open(resumePath.c_str(), O_RDWR | O_CREAT, 0644);
        // The temporary file is sized up front, so the sink writes at offset 100 inside it and the
        // bytes before 100 read back as zeros.
        ASSERT_EQ(::ftruncate(fd, 20000), 0);
        std::atomic<std::uint64_t> progress{0};
        SharedSegmentFiles shared;
        shared.temporaryFd = fd;
        shared.resumeFd = resumeFd;
        shared.progress = &progress;
        // The sink is segment 1, starting at byte 100. Its 8-byte record lies at offset 8 of the
        // resume file, which is why record 0 stays empty and the file is 16 bytes.
        SegmentSink sink(shared, 1, 100, c.remaining);
        const std::string block(c.block, 'b');
        EXPECT_EQ(sink.Write(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()), c.answer);
        ::close(fd);
        ::close(resumeFd);

        const std::string file = testsupport::ReadFile(path);
        EXPECT_EQ(file.find_first_not_of('\0', 0), 100u);
        // The 'b' bytes must end exactly at 100 + written. With 3000 of 5000 written they end at
        // 3100, so nothing beyond the region reached the file.
        EXPECT_EQ(file.find_first_not_of('b', 100), 100 + c.written) << c.block;
        const std::string records = testsupport::ReadFile(resumePath);
        ASSERT_EQ(records.size(), 16u);  // record 1 only, after an empty record 0
        const ResumeRecord record = DecodeResumeRecord(reinterpret_cast<const std::uint8_t*>(records.data()) + 8);
        EXPECT_EQ(record.marker, kResumeMarker);
        EXPECT_EQ(record.position, c.record) << c.block;
        // The position and the shared progress counter both advance by the bytes actually written,
        // not by the block size.
        EXPECT_EQ(sink.Position(), 100 + c.written);
        EXPECT_EQ(progress.load(), c.written);
    }
}

// With the resume file mapped, a segment's first record is written to the file and later
// ones are stored through the mapping: the file shows each block's record right after the
// block (read back with read(), as the next run does), and keeps the length the writes gave it.
TEST(SegmentSinkTest, MappedResumeFileHoldsTheRecordOfTheLastBlock) {
    // The same writes run with and without a mapping of the resume file, and both must leave
    // identical file contents.
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "not mapped");
        testsupport::TempDir dir;
        const std::string path = (dir / "f.td").string();
        const std::string resumePath = (dir / "f.td.cfg").string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        const int resumeFd = ::open(resumePath.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(::ftruncate(fd, 100000), 0);
        // Records() being non-null is the sign that the resume file was mapped. The sinks store
        // records through that pointer when it is set.
        std::optional<ResumeRecordMap> map;
        if (mapped) {
            map.emplace(resumeFd);
            ASSERT_NE(map->Records(), nullptr);
        }
        SharedSegmentFiles shared;
        shared.temporaryFd = fd;
        shared.resumeFd = resumeFd;
        shared.resumeRecords = map ? map->Records() : nullptr;
        // Segment 2 starts at 50000 with 40000 bytes left. Its record lies at bytes 16..23, so its
        // first write makes the resume file 24 bytes long.
        SegmentSink second(shared, 2, 50000, 40000);
        const std::string block(5000, 'b');
        std::uint64_t position = 50000;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(second.Write(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()),
                      SinkAnswer::More);
            const std::string records = testsupport::ReadFile(resumePath);
            // The length stays 24 after every block, so later records replace the first in place
            // instead of growing the file.
            ASSERT_EQ(records.size(), 24u) << "block " << i;
            const ResumeRecord record =
                DecodeResumeRecord(reinterpret_cast<const std::uint8_t*>(records.data()) + 16);
            EXPECT_EQ(record.marker, kResumeMarker);
            // Each 5000-byte block has chunks at 0, 2048 and 4096, so after block i the record is
            // 50000 + 5000 * i + 4096. The first block gives 54096.
            EXPECT_EQ(record.position, position + 4096) << "block " << i;
            // Records 0 and 1 belong to segments that never wrote, so their bytes must stay zero.
            EXPECT_EQ(records.substr(0, 16), std::string(16, '\0'));
            position += block.size();
        }
        // A segment whose record lies further on extends the file on its first write only.
        SegmentSink last(shared, 3, 90000, 10000);
        ASSERT_EQ(last.Write(reinterpret_cast<const std::uint8_t*>(block.data()), 3000), SinkAnswer::More);
        ASSERT_EQ(last.Write(reinterpret_cast<const std::uint8_t*>(block.data()), 3000), SinkAnswer::More);
        const std::string records = testsupport::ReadFile(resumePath);
        // After two writes the file is 32 bytes. Only the first write extended it; the second
        // record replaced the first in place.
        ASSERT_EQ(records.size(), 32u);
        // The second 3000-byte write starts at 93000, and its last chunk starts 2048 in, giving
        // 95048.
        EXPECT_EQ(DecodeResumeRecord(reinterpret_cast<const std::uint8_t*>(records.data()) + 24).position,
                  93000u + 2048u);
        // Segment 2's record is untouched by segment 3. After the loop, position is 70000, so the
        // last block began at 65000 and its record is 65000 + 4096 = 69096.
        EXPECT_EQ(DecodeResumeRecord(reinterpret_cast<const std::uint8_t*>(records.data()) + 16).position,
                  position - block.size() + 4096);
        // The mapping is dropped before the descriptors are closed.
        map.reset();
        ::close(fd);
        ::close(resumeFd);
        // Segment 2 wrote 4 * 5000 bytes from 50000, so the 'b' run ends at 70000. The zeros after
        // it come before segment 3's bytes at 90000.
        EXPECT_EQ(testsupport::ReadFile(path).find_first_not_of('b', 50000), 70000u);
    }
}

}  // namespace
