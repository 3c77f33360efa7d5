// "Is the entry current" and "is the package current", one file at a time and in parallel.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <random>

#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Manifest/ManifestReader.h"
#include "CrcForge.h"
#include "RefusedThreads.h"
#include "ManifestTestSupport.h"

using namespace manifesttest;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Each char is the low eight bits of one mt19937 output, so the same size and seed always give the
// same bytes and every test here is reproducible.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The entry describes the given bytes, not what is on disk, so a test makes it stale by writing
// other bytes to the entry's path; dataSize is set equal to origSize.
ManifestEntry EntryFor(const std::u16string& name, const std::string& bytes) {
    ManifestEntry entry;
    entry.name = name;
    entry.origSize = static_cast<std::uint32_t>(bytes.size());
    entry.origCRC = Crc32(bytes.data(), bytes.size());
    entry.dataSize = entry.origSize;
    return entry;
}

}  // namespace

TEST(Crc32, IsZlibsStandardCrc) {
    // The check value of CRC-32/ISO-HDLC.
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
    // Continuing over pieces equals one pass.
    const std::string bytes = RandomBytes(100000, 1);
    const std::uint32_t whole = Crc32(bytes.data(), bytes.size());
    // The CRC of the first 777 bytes is passed as the starting value for the remaining bytes, and
    // the result must equal the single pass.
    EXPECT_EQ(Crc32(bytes.data() + 777, bytes.size() - 777, Crc32(bytes.data(), 777)), whole);
    // The same function as zlib's crc32 at every length and alignment.
    for (std::size_t offset : {0, 1, 3, 7}) {
        // The largest length is 99992, so even at offset 7 the read ends at byte 99999, inside the
        // 100000 bytes.
        for (std::size_t length : {1, 15, 16, 63, 64, 65, 255, 4096, 99999 - 7}) {
            EXPECT_EQ(Crc32(bytes.data() + offset, length),
                      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data() + offset), length))
                << offset << "+" << length;
        }
    }
    // An empty piece (an empty file in a package) leaves a running CRC as it is.
    EXPECT_EQ(Crc32(nullptr, 0, whole), whole);
}

TEST(IsEntryCurrent, DecidesEveryStaleCase) {
    TempDir launcher;
    const std::string content = RandomBytes(3 * (1 << 20) + 17, 2);  // several read chunks
    const ManifestEntry entry = EntryFor(u"Bin\\Game\\data.pak", content);
    // The entry's name uses backslashes, yet the test expects the file under Publish with those
    // parts as nested folders.
    const auto path = launcher / "Publish/Bin/Game/data.pak";

    // The cases share one path and run in order, each changing what the one before left: "missing"
    // runs before anything is written, and the folder case first removes the file left by "empty".
    struct Case {
        const char* what;
        std::function<void()> arrange;
        FileState state;
    } cases[] = {
        {"missing", [] {}, FileState::Missing},
        {"current", [&] { WriteFile(path, content); }, FileState::Current},
        {"one changed byte, same length",
         [&] {
             std::string changed = content;
             // Flipping the low bit of a byte near the end keeps the length, so only the CRC can
             // show the change.
             changed[changed.size() - 5] ^= 1;
             WriteFile(path, changed);
         },
         FileState::CrcDiffers},
        {"one byte longer", [&] { WriteFile(path, content + "x"); }, FileState::SizeDiffers},
        {"empty", [&] { WriteFile(path, ""); }, FileState::SizeDiffers},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_directories(path);
         },
         FileState::NotAFile},
    };
    for (const Case& c : cases) {
        c.arrange();
        // Both checks are made for each case: the detailed state from CheckFile, and
        // IsEntryCurrent, which must be true only when that state is Current.
        EXPECT_EQ(CheckFile(EntryInstallPath(entry, Folder(launcher)), entry.origSize, entry.origCRC),
                  c.state)
            << c.what;
        EXPECT_EQ(IsEntryCurrent(entry, Folder(launcher)), c.state == FileState::Current) << c.what;
    }
}

TEST(IsEntryCurrent, LengthIsDecidedWithoutReading) {
    // Permission bits do not stop root from reading, so the unreadable file this test relies on
    // cannot be made.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    TempDir launcher;
    const ManifestEntry entry = EntryFor(u"a.bin", "0123456789");
    WriteFile(launcher / "Publish/a.bin", "0123456789");
    // The file keeps its size and can still be listed, but it can no longer be opened for reading.
    std::filesystem::permissions(launcher / "Publish/a.bin", std::filesystem::perms::none);

    // Right length: the file has to be read, cannot be, and says so in the log.
    LogCapture capture;
    EXPECT_FALSE(IsEntryCurrent(entry, Folder(launcher)));
    EXPECT_NE(capture.Take().find("Can't ReadFile: " + (launcher / "Publish/a.bin").string()),
              std::string::npos);

    // Wrong length: stale before any attempt to open it, so nothing is logged.
    ManifestEntry longer = entry;
    // The file on disk holds 10 bytes, so an entry that expects 11 is stale by length alone.
    longer.origSize = 11;
    LogCapture quiet;
    EXPECT_EQ(CheckFile(EntryInstallPath(longer, Folder(launcher)), longer.origSize, longer.origCRC),
              FileState::SizeDiffers);
    EXPECT_FALSE(IsEntryCurrent(longer, Folder(launcher)));
    EXPECT_EQ(quiet.Take().find("Can't ReadFile"), std::string::npos);
}

TEST(CheckEntries, AgreesWithOneByOneChecksOnAMixedTree) {
    TempDir launcher;
    std::vector<ManifestEntry> entries;
    std::vector<bool> expected;
    // 120 entries spread over seven folders d0 to d6, each with size i * 997 % 70000; i % 5
    // chooses missing, one byte longer, first byte replaced, or current.
    for (unsigned i = 0; i < 120; ++i) {
        const std::string bytes = RandomBytes(i * 997 % 70000, i);
        const std::u16string name = u"d" + Utf8ToWide(std::to_string(i % 7)) + u"/f" +
                                    Utf8ToWide(std::to_string(i));
        ManifestEntry entry = EntryFor(name, bytes);
        const auto path = launcher / ("Publish/" + WideToUtf8(name));
        switch (i % 5) {
            case 0: break;                                        // missing
            case 1: WriteFile(path, bytes + "!"); break;           // longer
            case 2:                                                // changed byte
                // If the first byte was already '~', the file stays current; expected comes from
                // one-by-one checks, so the test does not depend on which entries end up stale.
                WriteFile(path, bytes.empty() ? "" : "~" + bytes.substr(1));
                break;
            default: WriteFile(path, bytes); break;                // current
        }
        expected.push_back(IsEntryCurrent(entry, Folder(launcher)));
        entries.push_back(std::move(entry));
    }
    // Every thread count, 0 included, must give one state per entry, in entry order, matching the
    // one-by-one answers.
    for (unsigned threads : {1u, 2u, 4u, 0u}) {
        const std::vector<FileState> states = CheckEntries(entries, Folder(launcher), {}, threads);
        ASSERT_EQ(states.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(states[i] == FileState::Current, expected[i]) << "entry " << i << ", threads " << threads;
    }
    // No entries with the default arguments gives no states.
    EXPECT_TRUE(CheckEntries({}, Folder(launcher)).empty());
}

TEST(CheckEntries, LogsUnreadableFilesInEntryOrder) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    TempDir launcher;
    std::vector<ManifestEntry> entries;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        entries.push_back(EntryFor(Utf8ToWide(name), "content"));
        WriteFile(launcher / "Publish" / name, "content");
        // Every third file, from f0 to f39 (14 files), is made unreadable.
        if (i % 3 == 0) std::filesystem::permissions(launcher / "Publish" / name, std::filesystem::perms::none);
    }
    LogCapture capture;
    CheckEntries(entries, Folder(launcher), {}, 4);
    const std::string log = capture.Take();
    std::size_t last = 0;
    for (int i = 0; i < 40; i += 3) {
        // The trailing newline stops "f3" from matching inside "f30" to "f39", so each search
        // finds only its own line.
        const std::size_t at = log.find((launcher / "Publish" / ("f" + std::to_string(i))).string() + "\n");
        ASSERT_NE(at, std::string::npos) << i;
        // Each unreadable path must appear no earlier than the one before it, so the log follows
        // entry order even with 4 threads.
        EXPECT_GE(at, last) << i;
        last = at;
    }
}

TEST(CheckEntries, AStoppedCheckLooksAtNothing) {
    TempDir launcher;
    WriteFile(launcher / "Publish/a", "abc");
    std::stop_source stop;
    // The stop is requested before the call, so even the existing, matching file "a" must come
    // back NotChecked.
    stop.request_stop();
    const auto states = CheckEntries({EntryFor(u"a", "abc"), EntryFor(u"b", "x")}, Folder(launcher),
                                     stop.get_token(), 2);
    EXPECT_EQ(states, (std::vector<FileState>{FileState::NotChecked, FileState::NotChecked}));
}

TEST(IsPackageCurrent, SmallAndSplitPackages) {
    TempDir launcher;
    // 70 MiB is checksummed in two halves on two threads: a change in either half counts.
    for (std::size_t size : {std::size_t{5000}, std::size_t{70} << 20}) {
        // The same seed makes identical bytes for both sizes; the file is rewritten for each size.
        std::string bytes = RandomBytes(size, 9);
        const auto path = launcher / "Startup1.pkg";
        WriteFile(path, bytes);
        const std::uint32_t crc = Crc32(bytes.data(), bytes.size());
        const auto total = static_cast<std::uint32_t>(size);
        EXPECT_TRUE(IsPackageCurrent(Wide(path), total, crc)) << size;
        EXPECT_FALSE(IsPackageCurrent(Wide(path), total, crc ^ 1)) << size;
        // The right CRC with a total one byte short must still be rejected.
        EXPECT_FALSE(IsPackageCurrent(Wide(path), total - 1, crc)) << size;
        // Flips the first byte, the bytes on both sides of the midpoint (2499 and 2500 for 5000
        // bytes), and the last byte; each flip is undone before the next one, so only one byte
        // differs at a time.
        for (std::size_t at : {std::size_t{0}, size / 2 - 1, size / 2, size - 1}) {
            bytes[at] ^= 0x40;
            WriteFile(path, bytes);
            EXPECT_FALSE(IsPackageCurrent(Wide(path), total, crc)) << size << " changed at " << at;
            bytes[at] ^= 0x40;
        }
    }
    // A missing file is not current, even when the expected size and CRC are both zero.
    EXPECT_FALSE(IsPackageCurrent(Wide(launcher / "absent.pkg"), 0, 0));

    const std::string small = "package";
    WriteFile(launcher / "small.pkg", small);
    std::stop_source stop;
    stop.request_stop();
    // A stop requested beforehand makes even a correct small package report false; the same call
    // without the token reports true.
    EXPECT_FALSE(IsPackageCurrent(Wide(launcher / "small.pkg"), 7, Crc32(small.data(), 7), stop.get_token()));
    EXPECT_TRUE(IsPackageCurrent(Wide(launcher / "small.pkg"), 7, Crc32(small.data(), 7)));
}

TEST(Sha256OfFile, MatchesTheDigestOfTheBytes) {
    TempDir dir;
    WriteFile(dir / "abc", "abc");
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256OfFile(Wide(dir / "abc"), digest));
    // FIPS 180-2 test vector for "abc".
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
    EXPECT_FALSE(Sha256OfFile(Wide(dir / "absent"), digest));
}

TEST(Sha256OfFile, AStopRequestEndsItBetweenChunks) {
    TempDir dir;
    WriteFile(dir / "big", RandomBytes(3u << 20, 4));
    Sha256Digest digest{};
    std::stop_source stop;
    stop.request_stop();
    // The 3 MiB file is not hashed once a stop is requested; the same file without a token hashes
    // normally.
    EXPECT_FALSE(Sha256OfFile(Wide(dir / "big"), digest, stop.get_token()));
    EXPECT_TRUE(Sha256OfFile(Wide(dir / "big"), digest));
}

// A file with the right length and CRC-32 but other bytes passes the usual check; the deep
// check of a repair compares its SHA-256 with the manifest's and finds it stale. Entries
// without a sha256 are checked by CRC-32 either way.
TEST(CheckEntries, ADeepCheckFindsAFileWhoseCrcMatchesButWhoseSha256DoesNot) {
    TempDir launcher;
    const std::string good = RandomBytes(200000, 21);
    std::string forged = good;
    // One byte is changed before forging, and the test then asserts the result still differs from
    // good, so the two files hold different bytes.
    forged[1000] ^= 0x55;
    ASSERT_TRUE(testsupport::ForgeCrc32(forged, 5000, Crc32(good.data(), good.size())));
    ASSERT_NE(forged, good);
    WriteFile(launcher / "Publish/forged", forged);
    WriteFile(launcher / "Publish/good", good);
    WriteFile(launcher / "Publish/nodigest", forged);

    // The forged file's entry carries the size, CRC-32 and SHA-256 of good, so only the digest can
    // tell its bytes apart.
    ManifestEntry forgedEntry = EntryFor(u"forged", good);
    forgedEntry.sha256 = Sha256Of(reinterpret_cast<const std::uint8_t*>(good.data()), good.size());
    ManifestEntry goodEntry = EntryFor(u"good", good);
    goodEntry.sha256 = forgedEntry.sha256;
    // This entry has no sha256, and its file holds the forged bytes, so the deep check falls back
    // to CRC-32 and reports it current.
    const ManifestEntry noDigest = EntryFor(u"nodigest", good);
    const std::vector<ManifestEntry> entries{forgedEntry, goodEntry, noDigest};

    // Checked on one thread and on three, and the answers must be the same.
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(CheckEntries(entries, Folder(launcher), {}, threads, CheckDepth::Crc),
                  (std::vector<FileState>{FileState::Current, FileState::Current, FileState::Current}));
        EXPECT_EQ(CheckEntries(entries, Folder(launcher), {}, threads, CheckDepth::Deep),
                  (std::vector<FileState>{FileState::DigestDiffers, FileState::Current, FileState::Current}));
    }
}

// Without helper threads the checks give the same answers on the calling thread.
TEST(CheckEntries, WithoutHelperThreadsTheCallerChecksEverything) {
    TempDir launcher;
    WriteFile(launcher / "Publish/a", "abc");
    WriteFile(launcher / "Publish/b", "xyz");
    // 70 MiB, the same size that the package test above expects to be checked in two halves.
    const std::string big = RandomBytes(70u << 20, 3);
    WriteFile(launcher / "Startup1.pkg", big);
    const std::uint32_t bigCrc = Crc32(big.data(), big.size());
    // The checks below run while refused is alive, and must give the answers the threaded runs
    // give.
    testsupport::RefusedThreads refused;
    // "xyZ" differs from the file's "xyz" in one byte with the same length, so b is CrcDiffers; c
    // has no file, so it is Missing even though its expected content is empty.
    EXPECT_EQ(CheckEntries({EntryFor(u"a", "abc"), EntryFor(u"b", "xyZ"), EntryFor(u"c", "")}, Folder(launcher), {}, 4),
              (std::vector<FileState>{FileState::Current, FileState::CrcDiffers, FileState::Missing}));
    EXPECT_TRUE(IsPackageCurrent(Wide(launcher / "Startup1.pkg"), static_cast<std::uint32_t>(big.size()), bigCrc));
    EXPECT_FALSE(IsPackageCurrent(Wide(launcher / "Startup1.pkg"), static_cast<std::uint32_t>(big.size()), bigCrc ^ 1));
}
