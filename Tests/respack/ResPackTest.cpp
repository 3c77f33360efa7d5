// The process-wide resource pack: loading from the executable and from bytes, the checks
// that stop a damaged pack, and the lookup of entries by pack id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>

#include "App/ResPack/ResPack.h"
#include "PackFormat/ResPackDecode.h"
#include "Lzma/Lzma86.h"
#include "PeakMemory.h"
#include "RefusedThreads.h"
#include "RespackTestSupport.h"
#include "TempDir.h"

using namespace respacktest;

namespace {

std::string EntryText(int id) {
    const std::uint8_t* data = GetPackEntryData(id);
    if (data == nullptr) return "<null>";
    return std::string(reinterpret_cast<const char*>(data), GetPackEntrySize(id));
}

// Entries chosen for the lookup rules: duplicates and case variants, an empty name, a
// name of odd byte length, a name with a zero character inside.
Bytes LookupPack() {
    return Pack(Container({
        Entry(u"config.xml", "<config/>"),
        Entry(u"bg.png", "first bg"),
        Entry(u"BG.png", "upper-case bg"),
        RawEntry("", "empty name"),
        RawEntry(PackNameFromUtf16(u"x.png") + "!", "odd length"),
        RawEntry(PackNameFromUtf16(u"cut") + std::string("\0\0", 2) + PackNameFromUtf16(u"tail"), "cut name"),
        Entry(u"游戏官网01.png", "official site"),
        Entry(u"bg.png", "second bg"),
    }));
}

class ResPackLookup : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes pack = LookupPack();
        ASSERT_TRUE(LoadResPackFromBytes(pack.data(), pack.size()));
    }
    void TearDown() override { ReleaseResPack(); }
};

TEST_F(ResPackLookup, BindingRules) {
    struct Step {
        const char* what;
        std::function<void()> act;
        int id;
        std::string expected;
        std::string missingName = {};  // the name the log must name as missing
    };
    const Step steps[] = {
        {"unbound id", [] {}, 5, "<null>"},
        {"first of two equal names", [] { RegisterPackName(u"bg.png", 100); }, 100, "first bg"},
        {"rebinding keeps the second entry", [] { RegisterPackName(u"config.xml", 100); }, 100, "<config/>"},
        {"unknown name leaves the binding alone", [] { RegisterPackName(u"missing.png", 100); }, 100, "<config/>", "missing.png"},
        {"case differs: nothing bound", [] { RegisterPackName(u"BG.PNG", 200); }, 200, "<null>", "BG.PNG"},
        {"exact case binds", [] { RegisterPackName(u"BG.png", 201); }, 201, "upper-case bg"},
        {"empty name", [] { RegisterPackName(u"", 300); }, 300, "empty name"},
        {"odd length loses its last byte", [] { RegisterPackName(u"x.png", 400); }, 400, "odd length"},
        {"name ends at a zero character", [] { RegisterPackName(u"cut", 500); }, 500, "cut name"},
        {"text after the zero is not part of it", [] { RegisterPackName(std::u16string(u"cut\0tail", 8), 501); }, 501, "<null>", "cut"},
        {"non-ASCII name", [] { RegisterPackName(u"游戏官网01.png", 700); }, 700, "official site"},
        {"a missing non-ASCII name is logged readably", [] { RegisterPackName(u"游戏官网02.png", 701); }, 701, "<null>", "游戏官网02.png"},
        {"several ids name one entry", [] { RegisterPackName(u"config.xml", 0); }, 0, "<config/>"},
        {"... and the other id still does", [] {}, 100, "<config/>"},
        {"negative ids are ids too", [] { RegisterPackName(u"bg.png", -1); }, -1, "first bg"},
    };
    for (const Step& step : steps) {
        ::testing::internal::CaptureStderr();
        step.act();
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (step.missingName.empty()) {
            EXPECT_EQ(log.find("no entry named"), std::string::npos) << step.what << ": " << log;
        } else {
            EXPECT_NE(log.find("ResPack: no entry named \"" + step.missingName + "\""), std::string::npos)
                << step.what << ": " << log;
        }
        EXPECT_EQ(EntryText(step.id), step.expected) << step.what;
        if (step.expected == "<null>") {
            EXPECT_EQ(GetPackEntrySize(step.id), 0u) << step.what;
        }
    }
}

TEST_F(ResPackLookup, EntriesPointIntoOneContainerWithoutCopies) {
    RegisterPackName(u"config.xml", 0);
    const std::uint8_t* first = GetPackEntryData(0);
    EXPECT_EQ(first, GetPackEntryData(0));
    RegisterPackName(u"config.xml", 1);
    EXPECT_EQ(first, GetPackEntryData(1));
}

TEST_F(ResPackLookup, ReleaseEmptiesEveryLookup) {
    RegisterPackName(u"config.xml", 0);
    RegisterPackName(u"bg.png", 100);
    ReleaseResPack();
    for (int id : {0, 100, 5}) {
        EXPECT_EQ(GetPackEntrySize(id), 0u);
        EXPECT_EQ(GetPackEntryData(id), nullptr);
    }
    RegisterPackName(u"config.xml", 0);  // nothing to bind to any more
    EXPECT_EQ(GetPackEntryData(0), nullptr);
}

TEST(ResPackLifecycle, IdBoundBeforeLoadingStaysUnbound) {
    ReleaseResPack();
    RegisterPackName(u"config.xml", 0);
    const Bytes pack = LookupPack();
    ASSERT_TRUE(LoadResPackFromBytes(pack.data(), pack.size()));
    EXPECT_EQ(GetPackEntryData(0), nullptr);
    RegisterPackName(u"config.xml", 0);
    EXPECT_EQ(EntryText(0), "<config/>");
    ReleaseResPack();
}

TEST(ResPackLifecycle, NoBytesIsNoPack) {
    EXPECT_FALSE(LoadResPackFromBytes(nullptr, 0));
    const std::uint8_t one = 0;
    EXPECT_FALSE(LoadResPackFromBytes(&one, 0));
}

// --- decoding on a worker thread ------------------------------------------------------------

// Names bound while the worker decodes are bound, in order, once the first lookup has
// waited for it; GetPackEntries sees the same entries.
TEST(ResPackWorker, NamesBoundDuringTheDecodeApplyInOrder) {
    const Bytes pack = LookupPack();
    ASSERT_TRUE(StartResPackDecode(pack));
    RegisterPackName(u"bg.png", 100);
    RegisterPackName(u"config.xml", 100);  // the later binding of an id wins, as when loaded
    RegisterPackName(u"游戏官网01.png", 7);
    RegisterPackName(u"missing.png", 8);
    EXPECT_EQ(EntryText(100), "<config/>");
    EXPECT_EQ(EntryText(7), "official site");
    EXPECT_EQ(EntryText(8), "<null>");
    const auto entries = GetPackEntries();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[1].data()), entries[1].size()), "first bg");
    EXPECT_EQ(entries[0].data(), GetPackEntryData(100));
    ReleaseResPack();
    EXPECT_TRUE(GetPackEntries().empty());
    EXPECT_FALSE(StartResPackDecode({}));
}

// Without a thread for the decode, the pack is decoded at once and start-up goes on.
TEST(ResPackWorker, WithoutAThreadThePackIsDecodedAtOnce) {
    const Bytes pack = LookupPack();
    {
        testsupport::RefusedThreads refused;
        ASSERT_TRUE(StartResPackDecode(pack));
    }
    RegisterPackName(u"config.xml", 100);
    EXPECT_EQ(EntryText(100), "<config/>");
    EXPECT_EQ(GetPackEntries().size(), 8u);
    ReleaseResPack();
}

// A damaged pack stops the process at the first lookup, not while start-up goes on.
TEST(ResPackWorker, DamagedPackStopsAtTheFirstLookup) {
    Bytes damaged = LookupPack();
    damaged.resize(damaged.size() - 4);
    EXPECT_EXIT(
        {
            StartResPackDecode(damaged);
            RegisterPackName(u"config.xml", 0);
            std::fputs("still running\n", stderr);
            GetPackEntryData(0);
        },
        ::testing::ExitedWithCode(3), "still running\n.*Internal check failed: failed decode \\(ResPack");
}

// Released before anyone looked: the result, damaged or not, is dropped.
TEST(ResPackWorker, ReleaseDropsADecodeNobodyWaitedFor) {
    Bytes damaged = LookupPack();
    damaged.resize(damaged.size() - 4);
    ASSERT_TRUE(StartResPackDecode(damaged));
    RegisterPackName(u"config.xml", 0);
    ReleaseResPack();
    EXPECT_EQ(GetPackEntryData(0), nullptr);
    EXPECT_EQ(GetPackEntrySize(0), 0u);
}

// This test program carries the fixture folder as its .respack section, put there by the
// same build step that embeds the launcher's pack.
TEST(ResPackEmbedded, LoadsFromTheRunningExecutable) {
    ASSERT_TRUE(LoadResPack());
    std::vector<std::filesystem::path> files;
    for (const auto& f : std::filesystem::directory_iterator(RESPACK_FIXTURE_DIR)) files.push_back(f.path());
    ASSERT_FALSE(files.empty());
    int id = 1000;
    for (const auto& file : files) {
        const std::u8string utf8 = file.filename().u8string();
        std::u16string name;
        // The fixture names are BMP-only, so one UTF-8 sequence is one UTF-16 unit.
        for (std::size_t i = 0; i < utf8.size();) {
            const unsigned char lead = static_cast<unsigned char>(utf8[i]);
            const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
            char16_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
            for (int k = 1; k < length; ++k) c = static_cast<char16_t>((c << 6) | (utf8[i + k] & 0x3F));
            name.push_back(c);
            i += static_cast<std::size_t>(length);
        }
        RegisterPackName(name, id);
        const Bytes expected = ReadBytes(file);
        EXPECT_EQ(EntryText(id), std::string(expected.begin(), expected.end())) << file;
        ++id;
    }
    ReleaseResPack();
}

// --- damaged packs -----------------------------------------------------------------------

Bytes EndMarkerStream(const Bytes& data);

struct BadPack {
    std::string name;
    std::function<Bytes()> make;
    std::string check;
};

void PrintTo(const BadPack& b, std::ostream* os) { *os << b.name; }

Bytes GoodContainer() { return Container({Entry(u"config.xml", "<config/>"), Entry(u"bg.png", "bg")}); }

std::vector<BadPack> BadPacks() {
    auto patched = [](std::size_t at, std::uint8_t value) {
        Bytes p = Pack(GoodContainer());
        p[at] = value;
        return p;
    };
    return {
        {"shorter_than_header", [] { Bytes p = Pack(GoodContainer()); p.resize(13); return p; },
         kResPackCheckUnpackSize},
        {"filter_byte_2", [=] { return patched(0, 2); }, kResPackCheckDecode},
        {"bad_properties", [=] { return patched(1, 0xFF); }, kResPackCheckDecode},
        {"range_coder_start_damaged", [=] { return patched(14, 0x80); }, kResPackCheckDecode},
        {"payload_truncated", [] { Bytes p = Pack(GoodContainer()); p.resize(p.size() - 4); return p; },
         kResPackCheckDecode},
        {"size_beyond_32_bits", [=] { return patched(10, 1); }, kResPackCheckSizeError},
        {"size_all_ones", [] { Bytes p = Pack(GoodContainer()); std::fill(p.begin() + 6, p.begin() + 14, 0xFF); return p; },
         kResPackCheckSizeError},
        {"end_marker_before_declared_size",
         [] {
             Bytes p = EndMarkerStream(GoodContainer());
             PutLe32(p, 6, GetLe32(p, 6) + 5);
             return p;
         },
         kResPackCheckSizeError},
        // A header that promises less than the data holds cuts the container short.
        {"declared_size_short", [] { Bytes p = Pack(GoodContainer()); PutLe32(p, 6, GetLe32(p, 6) - 3); return p; },
         kPackCheckEntry},
        {"container_header_short", [] { return Pack(Bytes(20, 0)); }, kPackCheckHeader},
        {"container_count_huge", [] { Bytes c = GoodContainer(); PutLe32(c, 8, 0x40000000); return Pack(c); },
         kPackCheckCount},
        {"container_name_past_table", [] { Bytes c = GoodContainer(); PutLe32(c, 32, 200); return Pack(c); },
         kPackCheckName},
        {"container_entry_outside", [] { Bytes c = GoodContainer(); PutLe32(c, GetLe32(c, 16), 0x7FFFFFFF); return Pack(c); },
         kPackCheckEntry},
    };
}

class DamagedResPack : public ::testing::TestWithParam<BadPack> {};

TEST_P(DamagedResPack, NamesTheFailedCheck) {
    Result<DecodedResPack> decoded = DecodeResPack(GetParam().make(), ResPackMaxUnpackSize());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), GetParam().check);
}

// LoadResPack stops the process: exit code 3, the report names the check and "ResPack".
TEST_P(DamagedResPack, StopsTheProcess) {
    const Bytes pack = GetParam().make();
    EXPECT_EXIT(LoadResPackFromBytes(pack.data(), pack.size()), ::testing::ExitedWithCode(3),
                "Internal check failed: " + GetParam().check + " \\(ResPack, line [0-9]+\\)");
}

INSTANTIATE_TEST_SUITE_P(ResPack, DamagedResPack, ::testing::ValuesIn(BadPacks()),
                         [](const auto& info) { return info.param.name; });

TEST(ResPackDecodeLimit, RefusesSizesAboveTheMachineLimit) {
    const Bytes pack = Pack(GoodContainer());
    const std::uint64_t size = GetLe32(pack, 6);
    EXPECT_TRUE(DecodeResPack(pack, size));
    Result<DecodedResPack> refused = DecodeResPack(pack, size - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kResPackCheckSizeError);
    EXPECT_LE(ResPackMaxUnpackSize(), 0xFFFFFFFFu);
    EXPECT_GT(ResPackMaxUnpackSize(), 1u << 20);
}

// lzma_alone -eos writes an end marker (and an unknown size); behind a zero filter byte
// and with the real size patched in, that is an Lzma86 stream ending in a marker.
Bytes EndMarkerStream(const Bytes& data) {
    testsupport::TempDir dir;
    WriteBytes(dir / "in", data);
    const ProcessResult r = RunProgram({"lzma_alone", "e", (dir / "in").string(), (dir / "out").string(), "-eos"});
    if (r.exitCode != 0) throw std::runtime_error("lzma_alone failed: " + r.err);
    Bytes stream{0};
    const Bytes lzma = ReadBytes(dir / "out");
    stream.insert(stream.end(), lzma.begin(), lzma.end());
    for (int i = 0; i < 8; ++i) stream[6 + i] = static_cast<std::uint8_t>(std::uint64_t{data.size()} >> (8 * i));
    return stream;
}

// Packs whose header declares 190 MB but that hold a few bytes fail with the checks they
// always failed with, and the decode never holds anything near the declared size.
TEST(ResPackDecodeMemory, DeclaredSizeIsNotReservedBeforeTheDataArrives) {
    const std::uint32_t declared = 190u << 20;
    const struct {
        const char* what;
        std::function<Bytes()> make;
        std::string check;
    } cases[] = {
        {"28 bytes of a pack",
         [=] {
             Bytes p = Pack(Container({Entry(u"config.xml", std::string(3000, 'c'))}));
             p.resize(28);
             PutLe32(p, 6, declared);
             return p;
         },
         kResPackCheckDecode},
        {"whole pack ending in a marker",
         [=] {
             Bytes p = EndMarkerStream(GoodContainer());
             PutLe32(p, 6, declared);
             return p;
         },
         kResPackCheckSizeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes pack = c.make();
        const testsupport::MeasuredWork measured = testsupport::MeasurePeakMemory([&] {
            Result<DecodedResPack> decoded = DecodeResPack(pack, ResPackMaxUnpackSize());
            return decoded ? std::string("decoded") : decoded.error();
        });
        EXPECT_EQ(measured.outcome, c.check);
        EXPECT_LT(measured.peakGrowthBytes, 16u << 20);
        EXPECT_LT(measured.peakAddressGrowthBytes, 64u << 20);
    }
}

TEST(ResPackEndMarker, StreamWithEndMarkerAndTrueSizeLoads) {
    const Bytes stream = EndMarkerStream(GoodContainer());
    Result<DecodedResPack> decoded = DecodeResPack(stream, ResPackMaxUnpackSize());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value().container, GoodContainer());
}

}  // namespace
