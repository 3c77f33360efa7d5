// What the loading screen's actions ask of the task: trying a failed run again, repairing
// the installed files (a deep check by SHA-256, then a fetch of what is wrong), a stop that
// ends the unpacking of a large entry between chunks, and the finer arrived-bytes counter
// of the per-entry fetch.
#include <atomic>
#include <chrono>
#include <thread>

#include "CrcForge.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Task/EntryWriter.h"
#include "PeakMemory.h"
#include "RefusedThreads.h"
#include "TaskTestSupport.h"

namespace {

std::vector<std::string> FilesIn(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) found.push_back(item.path().filename().string());
    return found;
}

std::vector<std::string> DownloadNames(const TaskRunReport& report) {
    std::vector<std::string> names;
    for (const ManifestEntry& entry : report.downloadList) names.push_back(WideToUtf8(entry.name));
    return names;
}

TEST_F(TaskTest, RetryRunsTheSameVersionAgainOnceTheFailedRunHasEnded) {
    const GameFiles files = FourQuarters();
    PublishSet("1", files);
    auto available = std::make_shared<std::atomic<std::uint64_t>>(0);
    TaskSettings settings = Settings();
    settings.freeSpace = [available](const std::u16string&) -> std::optional<std::uint64_t> {
        return available->load();
    };

    LauncherTaskRunner runner;
    EXPECT_FALSE(runner.Retry()) << "nothing was started";
    EXPECT_FALSE(runner.Repair()) << "nothing was started";
    EXPECT_EQ(RunTask(runner, "1", settings).end, RunEnd::NoSpace);
    EXPECT_EQ(runner.End().end, RunEnd::NoSpace);
    EXPECT_EQ(runner.Phase(), PhaseChecking);

    // Starting the same version again does nothing: a version runs once unless retried.
    runner.Start(u"1", settings);
    runner.Wait();
    EXPECT_EQ(runner.Report().end, RunEnd::NoSpace);
    EXPECT_EQ(server_.Count("Startup1.crc", "GET"), 1u);

    available->store(1ull << 40);
    ASSERT_TRUE(runner.Retry());
    runner.Wait();
    EXPECT_EQ(runner.Report().end, RunEnd::Done);
    EXPECT_EQ(runner.Phase(), PhaseDone);
    EXPECT_EQ(runner.Report().phases, (std::vector<int>{1, 2, 3, 2, 6}));
    EXPECT_EQ(server_.Count("Startup1.crc", "GET"), 2u) << "the retry fetches the manifest anew";
    ExpectInstalled(files);
}

// A task thread the system refuses: the run ends at once as NoThread with the phase left at
// connecting (the loading screen shows it), and a retry once threads are given again runs.
TEST_F(TaskTest, ATaskThreadThatCannotBeStartedEndsTheRunAndCanBeRetried) {
    const GameFiles files = FourQuarters();
    PublishSet("1", files, CompressMode::Always);
    LauncherTaskRunner runner;
    {
        testsupport::RefusedThreads refused;
        runner.Start(u"1", Settings());
        EXPECT_EQ(runner.End().end, RunEnd::NoThread);
        EXPECT_EQ(runner.Phase(), PhaseConnecting);
        runner.Wait();
    }
    ASSERT_TRUE(runner.Retry());
    runner.Wait();
    EXPECT_EQ(runner.Report().end, RunEnd::Done);
    ExpectInstalled(files);
}

// A file with the right length and CRC-32 but other bytes: a retry's check passes it, a
// repair finds it by its SHA-256 and fetches it again.
TEST_F(TaskTest, RepairFetchesAFileThatOnlyItsSha256TellsApart) {
    const GameFiles files = FourQuarters();
    PublishSet("1", files, CompressMode::Never, /*withKey=*/true);
    TaskSettings settings = Settings();
    settings.publicKeyHex = PublicKeyHex();
    LauncherTaskRunner runner;
    ASSERT_EQ(RunTask(runner, "1", settings).end, RunEnd::Done);

    const std::string good = files.at("Data/a.dat");
    std::string forged = good;
    forged[10] ^= 0x21;
    ASSERT_TRUE(testsupport::ForgeCrc32(forged, 2000, Crc32(good.data(), good.size())));
    testsupport::WriteFile(Installed("Data/a.dat"), forged);

    ASSERT_TRUE(runner.Retry());
    runner.Wait();
    EXPECT_EQ(runner.Report().end, RunEnd::Done);
    EXPECT_EQ(DownloadNames(runner.Report()), std::vector<std::string>{});
    EXPECT_TRUE(testsupport::ReadFile(Installed("Data/a.dat")) == forged);

    ASSERT_TRUE(runner.Repair());
    runner.Wait();
    const TaskRunReport report = runner.Report();
    EXPECT_EQ(report.end, RunEnd::Done);
    EXPECT_EQ(DownloadNames(report), std::vector<std::string>{"Data/a.dat"});
    EXPECT_EQ(report.fetch, FetchKind::PerEntry);
    ExpectInstalled(files);
}

// The entry's work is asked about between chunks of 1 MiB (decoding, hashing, writing); an
// answer "stop" at any of them leaves neither the file nor a temporary file behind.
TEST_F(TaskTest, AStopEndsTheUnpackingOfALargeEntryBetweenChunks) {
    // A short pattern repeated: quick to compress, and every chunk holds the same bytes.
    std::string file;
    const std::string piece = PatternBytes(4096, 5);
    while (file.size() < (6u << 20)) file += piece;
    const std::string stored = Compress(file);
    ManifestEntry entry;
    entry.name = u"big.dat";
    entry.origSize = static_cast<std::uint32_t>(file.size());
    entry.origCRC = Crc32(file.data(), file.size());
    entry.dataSize = static_cast<std::uint32_t>(stored.size());
    entry.bCompressed = 1;
    entry.sha256 = Sha256Of(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    const fs::path folder = temp_.path() / "unpack";
    fs::create_directories(folder);
    const std::u16string target = Utf8ToWide((folder / "big.dat").string());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());

    // Six chunks each: five questions while decoding, five while hashing, five while writing.
    const struct {
        const char* what;
        int stopAt;  // 0: never
    } cases[] = {
        {"while decoding", 2}, {"while hashing", 7}, {"while writing", 13}, {"never", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int questions = 0;
        std::uint64_t largestStep = 0;
        std::uint64_t last = 0;
        const UnpackResult result = UnpackEntry(entry, bytes, stored.size(), target, DigestCheck::Require,
                                                [&](std::uint64_t handled) {
                                                    if (handled > last) largestStep = std::max(largestStep, handled - last);
                                                    last = handled;
                                                    return ++questions != c.stopAt;
                                                });
        if (c.stopAt == 0) {
            EXPECT_EQ(result, UnpackResult::Written);
            EXPECT_EQ(questions, 15);
            EXPECT_TRUE(testsupport::ReadFile(folder / "big.dat") == file);
            fs::remove(folder / "big.dat");
        } else {
            EXPECT_EQ(result, UnpackResult::Stopped);
            EXPECT_EQ(questions, c.stopAt) << "asked again after the answer to stop";
        }
        EXPECT_LE(largestStep, 1u << 20);
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
    }
}

// An entry whose stored stream holds a few kilobytes but declares (in the manifest and its
// header alike) hundreds of megabytes fails its decode without reserving the declared size.
TEST_F(TaskTest, AnEntryDeclaringFarMoreThanItsStreamHoldsCostsWhatItHolds) {
    const std::string file = PatternBytes(8000, 4);
    std::string stored = Compress(file);
    const std::uint32_t declared = 400u << 20;
    for (int i = 0; i < 8; ++i) stored[6 + i] = static_cast<char>(std::uint64_t{declared} >> (8 * i));
    ManifestEntry entry;
    entry.name = u"liar.dat";
    entry.origSize = declared;
    entry.origCRC = 0;
    entry.dataSize = static_cast<std::uint32_t>(stored.size());
    entry.bCompressed = 1;
    const fs::path folder = temp_.path() / "unpack";
    fs::create_directories(folder);
    const std::u16string target = Utf8ToWide((folder / "liar.dat").string());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());
    const testsupport::MeasuredWork measured = testsupport::MeasurePeakMemory([&] {
        const UnpackResult result = UnpackEntry(entry, bytes, stored.size(), target, DigestCheck::Skip);
        return std::to_string(static_cast<int>(result));
    });
    EXPECT_EQ(measured.outcome, std::to_string(static_cast<int>(UnpackResult::CheckFailed)));
    EXPECT_LT(measured.peakGrowthBytes, 32u << 20);
    EXPECT_LT(measured.peakAddressGrowthBytes, 64u << 20);
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
}

// In the per-entry fetch done moves by whole entries; arrived moves as the bytes of the
// entry being fetched arrive, and ends equal to done.
TEST_F(TaskTest, ArrivedBytesMoveWithinAnEntryOfThePerEntryFetch) {
    const GameFiles files = {{"big.dat", PatternBytes(64 * 1024, 1)},
                             {"other1.dat", PatternBytes(64 * 1024, 2)},
                             {"other2.dat", PatternBytes(64 * 1024, 3)}};
    PublishSet("1", files);
    {
        LauncherTaskRunner runner;
        ASSERT_EQ(RunTask(runner, "1", Settings()).end, RunEnd::Done);
    }
    fs::remove(Installed("big.dat"));
    server_.SetSlow("Startup1.pkg", 25);  // 32 pieces of 2048 bytes: most of a second

    LauncherTaskRunner runner;
    runner.Start(u"1", Settings());
    bool seenWithinTheEntry = false;
    for (;;) {
        const TaskProgressValues progress = runner.Progress();
        EXPECT_GE(progress.arrived, progress.done);
        if (runner.Phase() == PhaseDownloading && progress.done == 0 && progress.arrived > 0 &&
            progress.arrived < 64 * 1024)
            seenWithinTheEntry = true;
        if (runner.End().end != RunEnd::NotRun) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner.Wait();
    EXPECT_EQ(runner.Report().end, RunEnd::Done);
    EXPECT_EQ(runner.Report().fetch, FetchKind::PerEntry);
    EXPECT_TRUE(seenWithinTheEntry) << "the arrived count did not move before the entry was whole";
    const TaskProgressValues progress = runner.Progress();
    EXPECT_EQ(progress.done, 64u * 1024);
    EXPECT_EQ(progress.arrived, progress.done);
}

}  // namespace
