// The log container and the report messages, from the launcher's writer to the server's
// reader, and what the server makes of hostile input.
#include <gtest/gtest.h>

#include "PackFormat/PackContainer.h"
#include "Lzma/Lzma86Buffer.h"
#include "ReportHarness.h"

namespace {

// Reads a little-endian 32-bit word at byte offset at; the top byte is widened first so that
// shifting it by 24 cannot overflow int. For example, bytes 45 03 01 00 give 0x00010345.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Views the string's characters as bytes without copying, so the view is valid only while the
// string lives; a temporary passed in must be used within the same full expression.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(LogContainer, RoundTripKeepsNamesSizesAndBytesInTheWrittenLayout) {
    std::vector<GameLogFile> files = {
        {"x/b.log", "b.log", std::vector<std::uint8_t>(5000, 'b')},
        {"x/a.log", "a.log", {'1', '2', '3'}},
        {"x/\xd3\xce\xcf\xb7.log", "\xd3\xce\xcf\xb7.log", std::vector<std::uint8_t>(70000)},  // a GB2312 name
    };
    // Gives the 70000-byte file a varying byte pattern (i*i truncated to 8 bits), unlike the runs
    // of 'b' and the three digits.
    for (std::size_t i = 0; i < files[2].bytes.size(); ++i) files[2].bytes[i] = static_cast<std::uint8_t>(i * i);
    LogContainer container = WriteLogContainer(files);
    ASSERT_FALSE(container.bytes.empty());
    // stored holds one flag per input file, in input order.
    EXPECT_EQ(container.stored, (std::vector<bool>{true, true, true}));
    const auto& b = container.bytes;
    EXPECT_EQ(U32(b, 0), 0x00010345u);
    EXPECT_EQ(U32(b, 4), 1u);
    EXPECT_EQ(U32(b, 8), 3u);
    // The header is eight 32-bit words, so the first table starts right after it, at byte 32.
    EXPECT_EQ(U32(b, 12), 32u);
    // The tables follow each other without gaps: names, data offsets, sizes, stored sizes.
    const std::uint32_t names = 3 * 4 + 5 + 5 + 8;
    // Each name costs four bytes plus its characters: 12 + 5 + 5 + 8 = 30. So the data-offset
    // table starts at 62, the size and stored-size tables follow at 74 and 86, each holding three
    // 4-byte words, and the entry data starts at 98.
    EXPECT_EQ(U32(b, 16), 32 + names);
    EXPECT_EQ(U32(b, 20), 32 + names + 12);
    EXPECT_EQ(U32(b, 24), 32 + names + 24);
    EXPECT_EQ(U32(b, 28), 32 + names + 36);

    // StoredSize makes each entry's extent its compressed length rather than its unpacked size.
    auto parsed = ParsePackContainer(b, PackEntryExtent::StoredSize);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed.value().entries.size(), 3u);
    std::uint32_t expectedOffset = U32(b, 28);
    // Entries keep the input order (b.log, a.log, then the GB2312 name) and their data lies back
    // to back, so each offset is the previous one plus its stored size.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& e = parsed.value().entries[i];
        EXPECT_EQ(e.name, files[i].name);
        EXPECT_EQ(e.size, files[i].bytes.size());
        EXPECT_EQ(e.dataOffset, expectedOffset);
        expectedOffset += e.storedSize;
        auto data = Lzma86DecodeAll(std::span<const std::uint8_t>(b).subspan(e.dataOffset, e.storedSize), e.size);
        ASSERT_TRUE(data) << data.error();
        EXPECT_TRUE(data.value() == files[i].bytes) << i;
    }
    // The last entry ends exactly at the end of the buffer, with no trailing bytes.
    EXPECT_EQ(expectedOffset, b.size());
    // An empty file list yields no bytes at all, not a header-only container.
    EXPECT_TRUE(WriteLogContainer({}).bytes.empty());
}

TEST(ReportStore, StoresSurveyAndLogsUnderDateMacAndChannel) {
    testsupport::TempDir out;
    auto survey = CompressForReport(Bytes(kTestSurvey));
    ASSERT_TRUE(survey);
    auto inf = BuildReportMessage("inf", kTestMac, "px", *survey);
    std::vector<GameLogFile> files = {{"", "game.log", {'h', 'i'}}};
    auto log = BuildReportMessage("log", kTestMac, "px", WriteLogContainer(files).bytes);
    const std::time_t when = 1797120000;  // 2026-12-13 00:00:00 UTC
    for (auto* message : {&inf, &log}) {
        auto parsed = ParseReportMessage(*message, {});
        ASSERT_TRUE(parsed) << parsed.error();
        auto stored = StoreReport(parsed.value(), out.path(), when, {});
        ASSERT_TRUE(stored) << stored.error();
        // Both kinds land in the same date/mac/channel folder.
        EXPECT_EQ(stored.value().path.parent_path(), out.path() / "2026-12-13" / kTestMac / "px");
    }
    // The message starts with its kind and a comma.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inf.data()), 4), "inf,");
}

TEST(ReportStore, HostileMessagesAreRejectedOrKeptInsideTheOutputFolder) {
    auto survey = CompressForReport(Bytes(kTestSurvey));
    ASSERT_TRUE(survey);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> message;
        bool accepted;
    };
    std::vector<std::uint8_t> junk(100, 0x5D);
    // Three names that could escape or vanish as path parts: a parent-folder climb, "..", and an
    // empty name.
    std::vector<GameLogFile> sneaky = {{"", "../../etc/evil.log", {'x'}}, {"", "..", {'y'}}, {"", "", {'z'}}};
    const Case cases[] = {
        {"no comma", {'i', 'n', 'f'}, false},
        {"unknown kind", BuildReportMessage("cmd", kTestMac, "px", *survey), false},
        {"missing fields", {'i', 'n', 'f', ',', 'x'}, false},
        {"survey that is not Lzma86", BuildReportMessage("inf", kTestMac, "px", junk), false},
        {"log that is not a container", BuildReportMessage("log", kTestMac, "px", *survey), false},
        {"path in mac and channel", BuildReportMessage("inf", "../..", "../../tmp", *survey), true},
        {"log names with folders", BuildReportMessage("log", kTestMac, "px", WriteLogContainer(sneaky).bytes), true},
    };
    for (const Case& c : cases) {
        testsupport::TempDir out;
        auto parsed = ParseReportMessage(c.message, {});
        ASSERT_EQ(parsed.ok(), c.accepted) << c.name;
        if (!parsed) continue;
        // Storing into a "reports" subfolder lets the walk below also see files that escape one
        // level up, whose relative path would then start with "..".
        auto stored = StoreReport(parsed.value(), out.path() / "reports", 0, {});
        ASSERT_TRUE(stored) << c.name << ": " << stored.error();
        std::size_t files = 0;
        for (auto& e : std::filesystem::recursive_directory_iterator(out.path())) {
            if (!e.is_regular_file()) continue;
            ++files;
            auto rel = std::filesystem::relative(e.path(), out.path() / "reports").string();
            EXPECT_NE(rel.rfind("..", 0), 0u) << c.name << ": " << rel;
        }
        // Sanitising must keep the report: every accepted case stores at least one file.
        EXPECT_GT(files, 0u) << c.name;
    }
    // An unpacked size above the limit is refused before anything is allocated.
    StoreLimits tight;
    tight.maxSurveyBytes = 10;
    // Ten bytes is below the length of kTestSurvey, so its unpacked size alone exceeds the limit.
    EXPECT_FALSE(ParseReportMessage(BuildReportMessage("inf", kTestMac, "px", *survey), tight).ok());
}

TEST(ReportStore, SafeComponentTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"px", "px"},          {"px,beta", "px_beta"}, {"..", "F"},      {".", "F"},
        {"", "F"},             {"a/b\\c", "a_b_c"},    {"../x", ".._x"}, {"0a1b2c", "0a1b2c"},
    };
    // Commas, slashes and backslashes become underscores; ".", ".." and the empty string become
    // the fallback; "../x" keeps its dots because its slash is replaced.
    for (auto [in, expected] : cases) EXPECT_EQ(SafeComponent(in, "F"), expected) << in;
    // Longer input is cut to 64 characters.
    EXPECT_EQ(SafeComponent(std::string(100, 'a'), "F").size(), 64u);
}

// Two servers on one store: two processes that start from the same name counter store the
// same survey and log message for the same launcher in the same second, at once. Every
// report gets its own name and every stored file is whole; nothing is overwritten.
TEST(ReportStore, TwoWritersOnOneStoreNeverShareAName) {
    testsupport::TempDir out;
    // The padding makes each stored survey large, so a torn or interleaved write would show up in
    // the byte comparison.
    const std::string surveyText = std::string(kTestSurvey) + std::string(3000, 'S');
    auto survey = CompressForReport(Bytes(surveyText));
    ASSERT_TRUE(survey);
    std::vector<GameLogFile> files = {{"", "game.log", std::vector<std::uint8_t>(20000, 'g')},
                                      {"", "net.log", {'n', 'e', 't'}}};
    const auto inf = BuildReportMessage("inf", kTestMac, "px", *survey);
    const auto log = BuildReportMessage("log", kTestMac, "px", WriteLogContainer(files).bytes);
    const std::time_t when = 1797120000;
    // Each of the two children stores 150 of each kind, 300 per kind in all.
    constexpr int kEach = 150;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        // The children fork after the messages are built, so both store identical input with the
        // same timestamp.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kEach; ++i)
                for (auto* message : {&inf, &log}) {
                    auto parsed = ParseReportMessage(*message, {});
                    if (!parsed || !StoreReport(parsed.value(), out.path(), when, {})) ++failures;
                }
            // _exit skips gtest and static teardown in the child; the exit code is nonzero if any
            // parse or store failed.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto folder = out.path() / "2026-12-13" / kTestMac / "px";
    std::size_t surveys = 0, logFolders = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory()) {
            ++logFolders;
            EXPECT_EQ(name.rfind("log-", 0), 0u) << name;
            std::size_t inside = 0;
            for (auto& f : std::filesystem::directory_iterator(e.path())) {
                ++inside;
                const std::string bytes = testsupport::ReadFile(f.path());
                // Any file not named game.log is compared with the net.log bytes.
                const auto& want = f.path().filename() == "game.log" ? files[0].bytes : files[1].bytes;
                EXPECT_EQ(bytes, std::string(want.begin(), want.end())) << f.path();
            }
            EXPECT_EQ(inside, 2u) << name;
        } else {
            ++surveys;
            EXPECT_EQ(name.rfind("inf-", 0), 0u) << name;
            EXPECT_EQ(testsupport::ReadFile(e.path()), surveyText) << name;
        }
    }
    // These counts reach 2 * kEach only if no two stores of the same kind ended up under one name.
    EXPECT_EQ(surveys, 2u * kEach);
    EXPECT_EQ(logFolders, 2u * kEach);
}
