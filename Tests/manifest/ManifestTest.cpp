// Package-set names, the compressed manifest's decoding, "Startup.xml" reading and the
// name safety rule.
#include <gtest/gtest.h>

#include <zlib.h>


#include "LauncherModule/Manifest/EntryName.h"
#include "LauncherModule/Manifest/ManifestReader.h"
#include "LauncherModule/Manifest/PackageSet.h"
#include "Lzma/Lzma86.h"
#include "ManifestTestSupport.h"
#include "PeakMemory.h"

using namespace manifesttest;

namespace {

// Compresses text into an Lzma86 stream through the same SDK call as the manifests under test. A
// failed encode is only an EXPECT, so the test carries on with whatever bytes were written.
std::vector<std::uint8_t> Encode(const std::string& text) {
    // Leaves headroom over the input so that incompressible text still fits. 1000 bytes of input
    // get a 1589-byte buffer.
    std::vector<std::uint8_t> out(text.size() + text.size() / 3 + 256);
    std::size_t size = out.size();
    // Uses level 5 and a 64 KiB dictionary (1 << 16). SZ_FILTER_NO writes the stream without the
    // x86 branch filter. On entry size is the buffer's capacity, and on return it is the number of
    // bytes written.
    EXPECT_EQ(Lzma86_Encode(out.data(), &size, reinterpret_cast<const std::uint8_t*>(text.data()),
                            text.size(), 5, 1 << 16, SZ_FILTER_NO),
              SZ_OK);
    // Trims the buffer to the stream's real length so that callers see the exact stream and
    // nothing after it.
    out.resize(size);
    return out;
}

// Overwrites the 8-byte unpacked-size field of the Lzma86 header, which follows the filter byte
// and the five LZMA property bytes, least significant byte first. 0x40000001 becomes 01 00 00 40
// 00 00 00 00 at offsets 6 to 13. The compressed data is left as it was, so the header and the
// payload can be made to disagree.
void SetDeclaredSize(std::vector<std::uint8_t>& stream, std::uint64_t size) {
    for (int i = 0; i < 8; ++i) stream[6 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

}  // namespace

// The set name is "Startup" followed by the version converted to UTF-8, with "X64" appended for
// the X64 arch. The .crc and .pkg names add their suffix to it, and each URL is the base URL with
// that name appended verbatim. An empty version gives plain "Startup", and a space or non-ASCII
// character in the version is neither escaped nor dropped.
TEST(PackageSet, NamesAndUrlsFollowVersionAndArch) {
    struct Case {
        std::u16string version;
        PackageArch arch;
        std::string setName;
    } cases[] = {
        {u"", PackageArch::Default, "Startup"},
        {u"1.0.3", PackageArch::Default, "Startup1.0.3"},
        {u"1.0.3", PackageArch::X64, "Startup1.0.3X64"},
        {u"测试 v2", PackageArch::Default, "Startup\xE6\xB5\x8B\xE8\xAF\x95 v2"},
    };
    for (const Case& c : cases) {
        // The base URL already ends in a slash, and the expectations below show that no second
        // separator is added.
        const PackageSet set = ComposePackageSet(c.version, c.arch, "http://127.0.0.1:8080/px/");
        EXPECT_EQ(set.setName, c.setName);
        EXPECT_EQ(set.crcName, c.setName + ".crc");
        EXPECT_EQ(set.pkgName, c.setName + ".pkg");
        // Nothing inserted, nothing escaped.
        EXPECT_EQ(set.crcUrl, "http://127.0.0.1:8080/px/" + c.setName + ".crc");
        EXPECT_EQ(set.pkgUrl, "http://127.0.0.1:8080/px/" + c.setName + ".pkg");
    }
}

// Only the pair (true, true) selects X64. The other three combinations all fall back to Default.
TEST(PackageSet, X64OnlyWhenSystemAndChannelAgree) {
    EXPECT_EQ(ChoosePackageArch(true, true), PackageArch::X64);
    EXPECT_EQ(ChoosePackageArch(true, false), PackageArch::Default);
    EXPECT_EQ(ChoosePackageArch(false, true), PackageArch::Default);
    EXPECT_EQ(ChoosePackageArch(false, false), PackageArch::Default);
}

// Each name must give exactly this problem, so the checks run in a fixed order. For example,
// "\\\\server" is reported as Absolute rather than EmptyComponent, and "Bin/.." as
// DotDotComponent. Slash and backslash both separate components, which is why the mixed "Bin/\\x"
// counts as an empty component.
TEST(EntryName, HostileNamesAreRefusedWithTheirReason) {
    using P = EntryNameProblem;
    struct Case {
        std::u16string name;
        P problem;
    } cases[] = {
        {u"", P::Empty},
        {u"/etc/passwd", P::Absolute},
        {u"\\Windows\\system32\\x.dll", P::Absolute},
        {u"\\\\server\\share\\x", P::Absolute},
        {u"C:\\Windows\\x.dll", P::DrivePrefix},
        {u"c:x.dll", P::DrivePrefix},
        {u"z:/x", P::DrivePrefix},
        {u"..", P::DotDotComponent},
        {u"../x", P::DotDotComponent},
        {u"..\\x", P::DotDotComponent},
        {u"Bin/../../x", P::DotDotComponent},
        {u"Bin\\..\\..\\x", P::DotDotComponent},
        {u"Bin/..", P::DotDotComponent},
        {u".", P::DotComponent},
        {u"./x", P::DotComponent},
        {u"Bin/./x", P::DotComponent},
        {u"Bin//x", P::EmptyComponent},
        {u"Bin/\\x", P::EmptyComponent},
        {u"Bin/", P::EmptyComponent},
        {u"Bin\\", P::EmptyComponent},
        {std::u16string(u"Bin/x\0.exe", 10), P::NulCharacter},
        {std::u16string(u"\0", 1), P::NulCharacter},
    };
    // The NUL cases are built with an explicit length (10 and 1), because constructing them from
    // the literal alone would stop at the first NUL and the character would never reach the check.
    for (const Case& c : cases) {
        // The name is converted to UTF-8 so that a failing case prints readably.
        EXPECT_EQ(CheckEntryName(c.name), c.problem) << WideToUtf8(c.name);
        EXPECT_FALSE(IsSafeEntryName(c.name));
    }
}

// Dots are refused only when they make up a whole component, so "...", "..x" and ".hidden" pass. A
// colon is refused only as a drive prefix, meaning one letter followed by a colon at the start, so
// "ab:c" and "1:/x" pass.
TEST(EntryName, OrdinaryNamesPass) {
    for (const char16_t* name : {u"a", u"Bin/Win32/ReleaseStatic/ZIVare.exe", u"Bin\\x64\\a.dll",
                                 u"...", u"..x", u"x..", u".hidden", u"数据/地图.pak", u"ab:c",
                                 u"1:/x"}) {
        EXPECT_TRUE(IsSafeEntryName(name)) << WideToUtf8(name);
    }
}

// Decoding a freshly encoded stream must return the original bytes exactly.
TEST(DecodeCompressedManifest, RoundTripsAStream) {
    const std::string xml = "<Startup totalSize=\"0\" crc=\"0\"/>";
    const auto stream = Encode(xml);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(DecodeCompressedManifest(stream.data(), stream.size(), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), xml);
}

// Every one of these inputs must be refused while the header is read: two inputs too short to hold
// a header, and two that declare too much. Each must log exactly one GetUnpackSize failure and
// must never reach the decoder.
TEST(DecodeCompressedManifest, RefusesShortBadAndOversizedHeaders) {
    auto valid = Encode(std::string(1000, 'x'));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Thirteen bytes is one short of the 14-byte Lzma86 header.
    cases.push_back({"13 bytes", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 13)});
    cases.push_back({"nothing", {}});
    auto oversized = valid;
    // 0x40000001 is 1073741825, one byte more than 1 GiB.
    SetDeclaredSize(oversized, 0x40000001ull);
    cases.push_back({"1 GiB + 1 declared", oversized});
    auto upperHalf = valid;
    // This declares 4294968296 bytes, which is 1000 plus a set bit 32. The value looks plausible
    // only if it is truncated to 32 bits.
    SetDeclaredSize(upperHalf, 0x100000000ull + 1000);
    cases.push_back({"upper 32 bits set", upperHalf});

    for (const Case& c : cases) {
        LogCapture capture;
        // The output starts out non-empty so that the test can see a failure clear it.
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_FALSE(DecodeCompressedManifest(c.bytes.data(), c.bytes.size(), out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        const std::string log = capture.Take();
        // CountLines counts substring occurrences, so a single failure logged twice would show up
        // here as 2.
        EXPECT_EQ(CountLines(log, "Failed to Lzma86_GetUnpackSize"), 1u) << c.what << "\n" << log;
        EXPECT_EQ(CountLines(log, "Failed to Lzma86_Decode"), 0u) << c.what;
    }
}

// A small stream whose header declares the largest manifest allowed fails as any stream
// that holds less than it declares, at the cost of what it holds: neither its memory nor
// its address space grows towards the declared gigabyte.
TEST(DecodeCompressedManifest, SmallStreamDeclaringAGigabyteCostsWhatItHolds) {
    // A 5000-byte payload whose header declares the maximum manifest size. Decoding must fail
    // because the stream runs out long before the declared size.
    auto stream = Encode(std::string(5000, 'q'));
    SetDeclaredSize(stream, kMaxManifestBytes);
    const testsupport::MeasuredWork measured = testsupport::MeasurePeakMemory([&] {
        std::vector<std::uint8_t> out;
        const bool decoded = DecodeCompressedManifest(stream.data(), stream.size(), out);
        // Putting both the result and the output size into one string lets a single comparison
        // check both the failure and the empty output.
        return std::string(decoded ? "decoded " : "failed ") + std::to_string(out.size());
    });
    EXPECT_EQ(measured.outcome, "failed 0");
    // Memory may grow by less than 32 MiB (32u << 20 = 33554432) and address space by less than 64
    // MiB. Reserving the declared size up front would break both limits.
    EXPECT_LT(measured.peakGrowthBytes, 32u << 20);
    EXPECT_LT(measured.peakAddressGrowthBytes, 64u << 20);

    // A second, unmeasured run checks the log, which keeps the log capture out of the memory
    // figures above.
    LogCapture capture;
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(DecodeCompressedManifest(stream.data(), stream.size(), out));
    EXPECT_GE(CountLines(capture.Take(), "Failed to Lzma86_Decode"), 1u);
}

// Each of these inputs has an intact header, so reading the size succeeds and only the decoder
// fails. The tests expect one or two Decode lines and no GetUnpackSize line.
TEST(DecodeCompressedManifest, DecoderFailuresLogDecode) {
    const std::string text(5000, 'q');
    auto truncated = Encode(text);
    // Keeping the first half keeps the 14-byte header, while the payload ends early.
    truncated.resize(truncated.size() / 2);
    auto longer = Encode(text);
    SetDeclaredSize(longer, text.size() + 10);  // more declared than the stream holds
    auto garbage = Encode(text);
    // The XOR starts at the header size, so the filter, properties and size still read correctly
    // while every payload byte changes.
    for (std::size_t i = LZMA86_HEADER_SIZE; i < garbage.size(); ++i) garbage[i] ^= 0x5a;
    auto badFilter = Encode(text);
    badFilter[0] = 7;  // the header's size reads fine; the decoder refuses the filter

    // The loop goes over pointers so that the four streams are not copied on each pass.
    for (const auto* bytes : {&truncated, &longer, &garbage, &badFilter}) {
        LogCapture capture;
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(DecodeCompressedManifest(bytes->data(), bytes->size(), out));
        EXPECT_TRUE(out.empty());
        const std::string log = capture.Take();
        EXPECT_GE(CountLines(log, "Failed to Lzma86_Decode"), 1u) << log;
        EXPECT_LE(CountLines(log, "Failed to Lzma86_Decode"), 2u) << log;
        EXPECT_EQ(CountLines(log, "Failed to Lzma86_GetUnpackSize"), 0u);
    }
}

// The root may have any tag name, and comments and text between elements are skipped. Every child
// element becomes an entry whatever its tag, in document order. Numbers accept a leading space or
// plus sign (" 7" gives 7, "+8" gives 8), crc covers the full 32-bit range up to 4294967295, and
// bCompressed keeps the value 2 as written.
TEST(ParseManifest, ReadsRootAndEveryChildElementInOrder) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<AnyRoot totalSize=\"300\" crc=\"4294967295\">\n"
        "  <!-- a comment between entries -->\n"
        "  <File name=\"Bin/a.exe\" origSize=\"10\" origCRC=\"11\" startPos=\"0\" dataSize=\"12\" bCompressed=\"1\"/>\n"
        "  some text\n"
        "  <Other name=\"数据\\b.pak\" origSize=\"20\" origCRC=\"21\" startPos=\"12\" dataSize=\"20\" bCompressed=\"0\"/>\n"
        "  <x name=\"c\" origSize=\" 7\" origCRC=\"+8\" startPos=\"32\" dataSize=\"7\" bCompressed=\"2\"/>\n"
        "</AnyRoot>\n";
    Manifest manifest;
    ASSERT_TRUE(ParseManifest(xml, manifest));
    EXPECT_EQ(manifest.totalSize, 300u);
    EXPECT_EQ(manifest.crc, 4294967295u);
    EXPECT_FALSE(manifest.sha256.has_value());
    ASSERT_EQ(manifest.entries.size(), 3u);
    EXPECT_EQ(manifest.entries[0].name, u"Bin/a.exe");
    EXPECT_EQ(manifest.entries[0].origSize, 10u);
    EXPECT_EQ(manifest.entries[0].origCRC, 11u);
    EXPECT_EQ(manifest.entries[0].startPos, 0u);
    EXPECT_EQ(manifest.entries[0].dataSize, 12u);
    EXPECT_EQ(manifest.entries[0].bCompressed, 1u);
    EXPECT_EQ(manifest.entries[1].name, u"数据\\b.pak");
    EXPECT_EQ(manifest.entries[1].startPos, 12u);
    EXPECT_EQ(manifest.entries[2].origSize, 7u);
    EXPECT_EQ(manifest.entries[2].origCRC, 8u);
    EXPECT_EQ(manifest.entries[2].bCompressed, 2u);
    // The write path turns backslashes into slashes and puts it under "Publish/". The install path
    // joins the root and the write path with a slash.
    EXPECT_EQ(EntryWritePath(manifest.entries[1]), u"Publish/数据/b.pak");
    EXPECT_EQ(EntryInstallPath(manifest.entries[1], u"/games/px"), u"/games/px/Publish/数据/b.pak");
}

// A root with no children still parses successfully and gives an empty entry list.
TEST(ParseManifest, RootWithoutChildrenGivesNoEntries) {
    Manifest manifest;
    ASSERT_TRUE(ParseManifest("<r totalSize=\"0\" crc=\"0\"></r>", manifest));
    EXPECT_TRUE(manifest.entries.empty());
}

// Parsing appends to the entries already held and keeps the existing ones ahead of the new ones.
TEST(ParseManifest, AppendsToTheEntriesAlreadyHeld) {
    Manifest manifest;
    // The fields in order are name, origSize, origCRC, startPos, dataSize, bCompressed and sha256,
    // as in every ManifestEntry built in these tests.
    manifest.entries.push_back(ManifestEntry{u"old", 1, 2, 3, 4, 0, {}});
    ASSERT_TRUE(ParseManifest("<r totalSize=\"5\" crc=\"6\"><f name=\"new\" origSize=\"1\" origCRC=\"1\" "
                              "startPos=\"0\" dataSize=\"1\" bCompressed=\"0\"/></r>",
                              manifest));
    ASSERT_EQ(manifest.entries.size(), 2u);
    EXPECT_EQ(manifest.entries[0].name, u"old");
    EXPECT_EQ(manifest.entries[1].name, u"new");
}

// Any of these documents must fail as a whole, log something, and leave the target untouched:
// totalSize stays at 77 and the one entry stays. A malformed sha256 on the root fails the whole
// document, while the same fault on a child only drops that child.
TEST(ParseManifest, DocumentsThatYieldNothing) {
    const char* cases[] = {
        "",
        "not xml at all",
        "<r totalSize=\"1\" crc=\"2\"><f name=\"a\"",            // unterminated
        "<!-- only a comment -->",
        "<r crc=\"2\"/>",                                        // no totalSize
        "<r totalSize=\"1\"/>",                                  // no crc
        "<r totalSize=\"x\" crc=\"2\"/>",                        // not a number
        "<r totalSize=\"1\" crc=\"2\" sha256=\"abc\"/>",         // malformed digest
    };
    for (const char* xml : cases) {
        LogCapture capture;
        Manifest manifest;
        manifest.totalSize = 77;
        manifest.entries.push_back(ManifestEntry{u"kept", 0, 0, 0, 0, 0, {}});
        EXPECT_FALSE(ParseManifest(xml, manifest)) << xml;
        EXPECT_EQ(manifest.totalSize, 77u) << xml;
        EXPECT_EQ(manifest.entries.size(), 1u) << xml;
        EXPECT_FALSE(capture.Take().empty()) << "no log line for " << xml;
    }
}

// Each case builds a document whose first child is under test and whose second child, "next", is
// always valid. A missing or malformed attribute drops only its own entry and logs the attribute's
// name. A missing name is logged as "no name". The document itself still parses.
TEST(ParseManifest, EntriesWithMissingOrMalformedAttributesAreRejected) {
    const std::string good = "origSize=\"1\" origCRC=\"2\" startPos=\"3\" dataSize=\"4\" bCompressed=\"0\"";
    struct Case {
        std::string attributes;
        std::string logged;
    } cases[] = {
        {good, ""},  // the control: accepted
        {"origCRC=\"2\" startPos=\"3\" dataSize=\"4\" bCompressed=\"0\"", "origSize"},
        {"origSize=\"1\" startPos=\"3\" dataSize=\"4\" bCompressed=\"0\"", "origCRC"},
        {"origSize=\"1\" origCRC=\"2\" dataSize=\"4\" bCompressed=\"0\"", "startPos"},
        {"origSize=\"1\" origCRC=\"2\" startPos=\"3\" bCompressed=\"0\"", "dataSize"},
        {"origSize=\"1\" origCRC=\"2\" startPos=\"3\" dataSize=\"4\"", "bCompressed"},
        {"origSize=\"one\" origCRC=\"2\" startPos=\"3\" dataSize=\"4\" bCompressed=\"0\"", "origSize"},
        {good + " sha256=\"00112233\"", "malformed sha256"},
        {good + " sha256=\"" + std::string(64, 'g') + "\"", "malformed sha256"},
    };
    for (const Case& c : cases) {
        for (bool withName : {true, false}) {
            // Each case runs once with a name and once without, so every attribute fault is also
            // checked together with a missing name.
            const std::string xml = "<r totalSize=\"9\" crc=\"9\"><f " +
                                    std::string(withName ? "name=\"Bin/x\" " : "") + c.attributes +
                                    "/><f name=\"next\" " + good + "/></r>";
            LogCapture capture;
            Manifest manifest;
            ASSERT_TRUE(ParseManifest(xml, manifest)) << xml;
            const std::string log = capture.Take();
            // Only the control case, and only when it has its name, keeps both entries.
            const bool accepted = withName && c.logged.empty();
            ASSERT_EQ(manifest.entries.size(), accepted ? 2u : 1u) << xml;
            EXPECT_EQ(manifest.entries.back().name, u"next");
            if (!accepted) {
                // "entry 0" is the index of the rejected child within the document, which here is
                // always the first.
                EXPECT_NE(log.find("Rejected manifest entry 0"), std::string::npos) << log;
                EXPECT_NE(log.find(withName ? c.logged : "no name"), std::string::npos) << log;
            }
        }
    }
}

// Hostile names, including an empty one, drop their entry and log it, while the document still
// counts as parsed.
TEST(ParseManifest, HostileNamesAreLoggedAndLeftOut) {
    const char* names[] = {
        "../../.bashrc", "..\\..\\x", "/etc/cron.d/x", "\\x", "C:\\Windows\\x.dll", "c:x",
        "Bin/../../x",   "Bin/./x",   "Bin//x",        "Bin/", "",                  ".",
    };
    for (const char* name : names) {
        const std::string xml = std::string("<r totalSize=\"9\" crc=\"9\"><f name=\"") + name +
                                "\" origSize=\"1\" origCRC=\"2\" startPos=\"3\" dataSize=\"4\" "
                                "bCompressed=\"0\"/></r>";
        LogCapture capture;
        Manifest manifest;
        ASSERT_TRUE(ParseManifest(xml, manifest));
        const std::string log = capture.Take();
        EXPECT_TRUE(manifest.entries.empty()) << name;
        EXPECT_NE(log.find("Rejected manifest entry 0"), std::string::npos) << name << "\n" << log;
    }
}

// Hex digits are accepted in either case. 64 'F' gives a first byte of 0xff, 64 'a' gives 0xaa at
// byte 31, and an entry without the attribute leaves its digest empty.
TEST(ParseManifest, ReadsSha256Attributes) {
    const std::string digest(64, 'a');
    const std::string xml = "<r totalSize=\"1\" crc=\"2\" sha256=\"" + std::string(64, 'F') +
                            "\"><f name=\"a\" origSize=\"1\" origCRC=\"2\" startPos=\"0\" dataSize=\"1\" "
                            "bCompressed=\"0\" sha256=\"" + digest + "\"/>"
                            "<f name=\"b\" origSize=\"1\" origCRC=\"2\" startPos=\"0\" dataSize=\"1\" "
                            "bCompressed=\"0\"/></r>";
    Manifest manifest;
    ASSERT_TRUE(ParseManifest(xml, manifest));
    ASSERT_TRUE(manifest.sha256.has_value());
    EXPECT_EQ((*manifest.sha256)[0], 0xff);
    ASSERT_EQ(manifest.entries.size(), 2u);
    ASSERT_TRUE(manifest.entries[0].sha256.has_value());
    EXPECT_EQ((*manifest.entries[0].sha256)[31], 0xaa);
    EXPECT_FALSE(manifest.entries[1].sha256.has_value());
}

// A missing file fails, logs "Can't ReadFile: " and adds no entries.
TEST(ReadManifest, ReadsAFileAndFailsOnAMissingOne) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "Startup.xml",
                           "<r totalSize=\"3\" crc=\"4\"><f name=\"a\" origSize=\"1\" origCRC=\"2\" "
                           "startPos=\"0\" dataSize=\"1\" bCompressed=\"0\"/></r>");
    Manifest manifest;
    ASSERT_TRUE(ReadManifest(Wide(dir / "Startup.xml"), manifest));
    EXPECT_EQ(manifest.totalSize, 3u);
    ASSERT_EQ(manifest.entries.size(), 1u);

    LogCapture capture;
    Manifest missing;
    EXPECT_FALSE(ReadManifest(Wide(dir / "absent.xml"), missing));
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_NE(capture.Take().find("Can't ReadFile: "), std::string::npos);
}

// startPos + dataSize must not pass available, and the sum must not wrap. For example, 0xffffffff
// + 2 is 0x100000001, which is past 0x100000000. A stored entry may not claim more original bytes
// than it stores, a compressed one may, and an empty entry at offset 0 fits in an empty package.
TEST(StoredRangeFits, NothingOutsideTheBytesAtHand) {
    struct Case {
        std::uint32_t startPos, dataSize, origSize, bCompressed;
        std::uint64_t available;
        bool fits;
    } cases[] = {
        {0, 10, 10, 0, 10, true},
        {5, 5, 5, 0, 10, true},
        {5, 6, 6, 0, 10, false},                       // one byte past the end
        {11, 0, 0, 0, 10, false},                      // starts past the end
        {0xffffffff, 2, 2, 0, 0x100000000ull, false},  // the sum needs 33 bits
        {0, 4, 9, 1, 10, true},                        // compressed: origSize may exceed dataSize
        {0, 4, 9, 0, 10, false},                       // stored: origSize must not exceed dataSize
        {0, 0, 0, 0, 0, true},                         // an empty file in an empty package
    };
    for (const Case& c : cases) {
        ManifestEntry entry{u"a", c.origSize, 0, c.startPos, c.dataSize, c.bCompressed, {}};
        EXPECT_EQ(StoredRangeFits(entry, c.available, c.startPos), c.fits)
            << c.startPos << "+" << c.dataSize << " of " << c.available;
    }
}
