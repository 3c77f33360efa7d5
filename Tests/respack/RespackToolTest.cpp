// The respack tool as operators run it: pack, list, unpack, embed, and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "PackFormat/ExeSection.h"
#include "PackFormat/ResPackDecode.h"
#include "RespackTestSupport.h"
#include "TempDir.h"

using namespace respacktest;
namespace fs = std::filesystem;

namespace {

// Puts the tool's path first as argv[0]. A path containing a slash is run as given rather than
// looked up in PATH.
ProcessResult Respack(std::vector<std::string> args) {
    args.insert(args.begin(), RESPACK_TOOL);
    return RunProgram(args);
}

TEST(RespackTool, PackListUnpackRoundTrip) {
    testsupport::TempDir dir;
    const std::string pack = (dir / "skin.respack").string();
    // Packs the fixture folder, then lists and unpacks the result. Each step needs exit code 0,
    // and on failure the tool's stderr is shown.
    ProcessResult r = Respack({"pack", RESPACK_FIXTURE_DIR, pack});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = Respack({"list", pack});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Names in code-point order; sizes and offsets follow each other without gaps.
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> names;
    // The first entry's offset is not checked. Each later entry must start where the previous one
    // ended: an entry of 10 bytes at offset 100 makes the next expected offset 110.
    std::uint64_t expectedOffset = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        // Each listed line is read as the name up to a tab, then the size and the offset as
        // numbers.
        std::getline(fields, name, '\t');
        fields >> size >> offset;
        // u8path turns the listed UTF-8 name back into a path, so non-ASCII names can be found
        // among the fixtures.
        EXPECT_EQ(size, fs::file_size(fs::path(RESPACK_FIXTURE_DIR) / fs::u8path(name))) << name;
        if (!names.empty()) {
            EXPECT_EQ(offset, expectedOffset) << name;
        }
        expectedOffset = offset + size;
        names.push_back(name);
    }
    ASSERT_EQ(names.size(), 5u);
    // Byte order of UTF-8 strings matches code-point order. That is why std::is_sorted here checks
    // the order the tool promises.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The ideographic name has the highest code points, so it must come last.
    EXPECT_EQ(names.back(), "游戏官网01.png");

    r = Respack({"unpack", pack, (dir / "out").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Every fixture file must come back byte for byte under its own name.
    for (const auto& f : fs::directory_iterator(RESPACK_FIXTURE_DIR)) {
        EXPECT_EQ(ReadBytes(dir / "out" / f.path().filename()), ReadBytes(f.path())) << f.path();
    }
}

// The shipped layout: no filter, lc 3 / lp 0 / pb 2, 16 MiB dictionary, a container whose
// last entry ends it; and the SDK's own tool reads the stream.
TEST(RespackTool, WritesTheShippedLayoutThatLzmaAloneReads) {
    testsupport::TempDir dir;
    const auto pack = dir / "skin.respack";
    ASSERT_EQ(Respack({"pack", RESPACK_FIXTURE_DIR, pack.string()}).exitCode, 0);
    const Bytes stream = ReadBytes(pack);
    // 14 bytes is the Lzma86 header: one filter byte, five LZMA property bytes and an 8-byte
    // unpacked size.
    ASSERT_GE(stream.size(), 14u);
    EXPECT_EQ(stream[0], 0);
    // The LZMA properties byte is (pb * 5 + lp) * 9 + lc. For lc 3, lp 0 and pb 2 that is (2 * 5 +
    // 0) * 9 + 3 = 93 = 0x5D.
    EXPECT_EQ(stream[1], 0x5D);
    EXPECT_EQ(GetLe32(stream, 2), 16u << 20);

    const ProcessResult r = RunProgram({"lzma_alone", "d", pack.string(), (dir / "container").string(), "-f86"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes container = ReadBytes(dir / "container");
    // The header's unpacked size, at offset 6, must equal the length that lzma_alone decoded.
    EXPECT_EQ(container.size(), GetLe32(stream, 6));
    EXPECT_EQ(GetLe32(container, 0), kPackContainerTag);
    EXPECT_EQ(GetLe32(container, 4), 0u);
    EXPECT_EQ(GetLe32(container, 12), 32u);
    const std::uint32_t count = GetLe32(container, 8);
    // The four tables whose starts sit at offsets 16, 20, 24 and 28 follow each other, each 4 *
    // count bytes long. For 5 entries, each start is 20 bytes past the one before.
    EXPECT_EQ(GetLe32(container, 20), GetLe32(container, 16) + 4 * count);
    EXPECT_EQ(GetLe32(container, 24), GetLe32(container, 20) + 4 * count);
    EXPECT_EQ(GetLe32(container, 28), GetLe32(container, 24) + 4 * count);
    // The last entry's word in the table at offset 16, plus its word in the table at offset 20,
    // must reach exactly the container's end.
    const std::uint32_t last = count - 1;
    EXPECT_EQ(GetLe32(container, GetLe32(container, 16) + 4 * last) + GetLe32(container, GetLe32(container, 20) + 4 * last),
              container.size());
}

TEST(RespackTool, EmbedAddsThenReplacesThePack) {
    testsupport::TempDir dir;
    const auto launcher = dir / "launcher";
    // /bin/true stands in for a launcher: it is an ELF file that exits with 0.
    fs::copy_file("/bin/true", launcher);
    const auto first = dir / "first.respack";
    WriteBytes(first, Pack(Container({Entry(u"config.xml", "<one/>")})));

    ProcessResult r = Respack({"embed", launcher.string(), first.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadExeSection(launcher.string(), kResPackSectionName).bytes, ReadBytes(first));

    const auto second = dir / "second.respack";
    ASSERT_EQ(Respack({"pack", RESPACK_FIXTURE_DIR, second.string()}).exitCode, 0);
    // Embedding a second, larger pack must replace the section rather than keep the first pack's
    // bytes.
    r = Respack({"embed", launcher.string(), second.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadExeSection(launcher.string(), kResPackSectionName).bytes, ReadBytes(second));

    r = Respack({"list", launcher.string()});  // a launcher stands for its pack
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("skin.xml\t"), std::string::npos) << r.out;
    EXPECT_EQ(RunProgram({launcher.string()}).exitCode, 0) << "the launcher still runs";
}

// Links planted in the target folder, at a target's name or at the name a temporary file
// once had, never lead a write outside: the targets become plain files, the files the
// links point at stay as they were, and no link target is created.
TEST(RespackTool, WritesNeverFollowPlantedLinks) {
    testsupport::TempDir dir;
    const fs::path out = dir / "out";
    const fs::path outside = dir / "outside";
    fs::create_directories(out);
    fs::create_directories(outside);
    WriteBytes(outside / "kept-a", Bytes{'k', 'a'});
    WriteBytes(outside / "kept-tmp", Bytes{'k', 't'});
    WriteBytes(outside / "kept-pack", Bytes{'k', 'p'});
    // Each planted link covers a different case. One sits at an unpacked target's name. One sits
    // at an old temporary name whose file exists. One is a dangling temporary link that a write
    // through it would create. Two sit at the pack output and at its temporary name.
    fs::create_symlink(outside / "kept-a", out / "a");                       // at a target
    fs::create_symlink(outside / "kept-tmp", out / "b.respack-tmp");         // at the old temporary name
    fs::create_symlink(outside / "made-c", out / "c.respack-tmp");           // dangling, would create
    fs::create_symlink(outside / "kept-pack", dir / "new.respack");          // at the pack's output
    fs::create_symlink(outside / "made-pack", dir / "new.respack.respack-tmp");
    WriteBytes(dir / "in.respack", Pack(Container({Entry(u"a", "1"), Entry(u"b", "22"), Entry(u"c", "333")})));

    ProcessResult r = Respack({"unpack", (dir / "in.respack").string(), out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Respack({"pack", RESPACK_FIXTURE_DIR, (dir / "new.respack").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    EXPECT_EQ(ReadBytes(outside / "kept-a"), (Bytes{'k', 'a'}));
    EXPECT_EQ(ReadBytes(outside / "kept-tmp"), (Bytes{'k', 't'}));
    EXPECT_EQ(ReadBytes(outside / "kept-pack"), (Bytes{'k', 'p'}));
    EXPECT_FALSE(fs::exists(outside / "made-c"));
    EXPECT_FALSE(fs::exists(outside / "made-pack"));
    const struct {
        fs::path path;
        Bytes bytes;
    } written[] = {{out / "a", {'1'}}, {out / "b", {'2', '2'}}, {out / "c", {'3', '3', '3'}}};
    for (const auto& w : written) {
        // symlink_status does not follow links, so a regular file here means the link at the
        // target was replaced, not written through.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.path))) << w.path;
        EXPECT_EQ(ReadBytes(w.path), w.bytes) << w.path;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "new.respack")));
    EXPECT_EQ(Respack({"list", (dir / "new.respack").string()}).exitCode, 0);
    // Nothing but the targets and the planted links is left in the folder.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The planted temporary-name links may remain, but no new temporary files may be left behind.
    EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "b.respack-tmp", "c", "c.respack-tmp"}));
    // Written files get the usual permissions, not the private ones of a temporary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // umask(0) returns the current mask and the next call restores it. With a mask of 022 the
    // expected permissions are 0644.
    EXPECT_EQ(fs::status(out / "a").permissions(), static_cast<fs::perms>(0666 & ~mask));
}

// A pack of a few bytes whose header declares 190 MB is refused as damaged by every
// command that reads it, without the tool ever holding anything near the declared size.
TEST(RespackTool, TinyPackDeclaringHugeSizeIsRefusedCheaply) {
    testsupport::TempDir dir;
    // The 3000 bytes of one repeated character make a short stream. Cutting it to 28 bytes keeps
    // the 14-byte header and 14 bytes of data.
    Bytes pack = Pack(Container({Entry(u"config.xml", std::string(3000, 'c'))}));
    pack.resize(28);
    // Overwrites the low 32 bits of the declared size with 190 << 20 = 199,229,440 bytes.
    PutLe32(pack, 6, 190u << 20);
    WriteBytes(dir / "tiny.respack", pack);
    for (const char* command : {"list", "unpack"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, (dir / "tiny.respack").string()};
        // unpack also needs a target folder. list takes only the pack.
        if (std::string(command) == "unpack") args.push_back((dir / "out").string());
        const ProcessResult r = Respack(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("damaged pack (" + std::string(kResPackCheckDecode) + ")"), std::string::npos) << r.err;
        EXPECT_GT(r.peakResidentBytes, 0u);
        // Staying under 64 MiB shows the tool never reserved the declared 190 MiB before failing.
        EXPECT_LT(r.peakResidentBytes, 64u << 20);
    }
}

struct BadUse {
    std::string name;
    std::vector<std::string> args;  // $DIR is replaced by the test's folder
    int exitCode;
    std::string message;
};

// Gives gtest the case's name when it prints a failing parameter.
void PrintTo(const BadUse& b, std::ostream* os) { *os << b.name; }

class RespackToolRefuses : public ::testing::TestWithParam<BadUse> {};

TEST_P(RespackToolRefuses, WithAClearMessage) {
    testsupport::TempDir dir;
    // Every case gets the same set of files. Each one only uses the files its arguments name.
    WriteBytes(dir / "garbage.respack", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    WriteBytes(dir / "traversal.respack", Pack(Container({Entry(u"../escaped", "x")})));
    WriteBytes(dir / "slash.respack", Pack(Container({Entry(u"sub/file", "x")})));
    WriteBytes(dir / "dotdot.respack", Pack(Container({Entry(u"..", "x")})));
    WriteBytes(dir / "duplicate.respack", Pack(Container({Entry(u"a", "1"), Entry(u"a", "2")})));
    WriteBytes(dir / "good.respack", Pack(Container({Entry(u"a", "1")})));
    fs::copy_file("/bin/true", dir / "launcher");
    const Bytes launcherBefore = ReadBytes(dir / "launcher");

    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        // Only the first $DIR in each argument is replaced; 4 is the length of "$DIR".
        if (const auto at = a.find("$DIR"); at != std::string::npos) a.replace(at, 4, dir.str());
        args.push_back(a);
    }
    const ProcessResult r = Respack(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // These checks hold for every case: nothing escaped above the folder, no subfolder was made,
    // and a refused command left the launcher byte for byte as it was.
    EXPECT_FALSE(fs::exists(dir / "escaped")) << "wrote outside the target folder";
    EXPECT_FALSE(fs::exists(dir / "out" / "sub"));
    EXPECT_EQ(ReadBytes(dir / "launcher"), launcherBefore) << "a refused embed changed the launcher";
}

INSTANTIATE_TEST_SUITE_P(
    RespackTool, RespackToolRefuses,
    ::testing::Values(
        BadUse{"no_command", {}, 2, "usage"},
        BadUse{"unknown_command", {"frobnicate", "a"}, 2, "usage"},
        BadUse{"pack_missing_folder", {"pack", "$DIR/nowhere", "$DIR/out.respack"}, 1, "is not a folder"},
        BadUse{"list_missing_file", {"list", "$DIR/nowhere"}, 1, "cannot open"},
        BadUse{"list_garbage", {"list", "$DIR/garbage.respack"}, 1, "damaged pack (unpack size error)"},
        BadUse{"list_executable_without_pack", {"list", "$DIR/launcher"}, 1, "no resource pack embedded"},
        BadUse{"unpack_parent_reference", {"unpack", "$DIR/traversal.respack", "$DIR/out"}, 1, "refusing entry name"},
        BadUse{"unpack_name_with_folder", {"unpack", "$DIR/slash.respack", "$DIR/out"}, 1, "refusing entry name"},
        BadUse{"unpack_dot_dot", {"unpack", "$DIR/dotdot.respack", "$DIR/out"}, 1, "refusing entry name"},
        BadUse{"unpack_duplicate_names", {"unpack", "$DIR/duplicate.respack", "$DIR/out"}, 1, "appears twice"},
        BadUse{"embed_damaged_pack", {"embed", "$DIR/launcher", "$DIR/garbage.respack"}, 1, "damaged pack"},
        BadUse{"embed_into_non_elf", {"embed", "$DIR/garbage.respack", "$DIR/good.respack"}, 1, "not an ELF file"},
        BadUse{"embed_executable_as_pack", {"embed", "$DIR/launcher", "$DIR/launcher"}, 1, "not a pack"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
