// Reading the .respack section from ELF files: found, missing, and every header field
// that points outside the file.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>

#include "PackFormat/ExeSection.h"
#include "RespackTestSupport.h"
#include "TempDir.h"

using namespace respacktest;

namespace {

// A small real executable with the fixture pack added as its .respack section.
Bytes ExecutableWithPack(const testsupport::TempDir& dir) {
    // The executable is built from a copy of /bin/true, so it stays runnable. objcopy adds the
    // fixture pack as a new section without changing the program's code. The bytes are returned so
    // the corruption cases can patch them in memory, while the file on disk stays intact.
    const auto exe = dir / "with-pack";
    std::filesystem::copy_file("/bin/true", exe);
    const ProcessResult r = RunProgram({"objcopy", "--add-section", std::string(".respack=") + RESPACK_FIXTURE_PACK,
                                 exe.string()});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. A failed objcopy is recorded, and the caller goes on with whatever file exists.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadBytes(exe);
}

// Index of the named section's header, read with the system's own ELF structures.
std::size_t SectionHeaderOffset(const Bytes& elf, const char* wanted) {
    // Returns the byte offset of the named section's header in the file, not its index. It reads
    // with the host's Elf64 structures and makes no bounds checks, so it must run on the intact
    // file before any patch.
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    Elf64_Shdr names;
    // The header of the section-name string table sits at e_shoff + e_shstrndx * e_shentsize.
    std::memcpy(&names, elf.data() + eh.e_shoff + eh.e_shstrndx * eh.e_shentsize, sizeof names);
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        const std::size_t at = eh.e_shoff + i * eh.e_shentsize;
        std::memcpy(&sh, elf.data() + at, sizeof sh);
        // sh_name is an offset into the name table, and the name there ends at its first zero
        // byte.
        if (std::strcmp(reinterpret_cast<const char*>(elf.data() + names.sh_offset + sh.sh_name), wanted) == 0) {
            return at;
        }
    }
    throw std::runtime_error("no such section");
}

// Copies the value's bytes in host byte order, which matches the little-endian ELF only on a
// little-endian host. No bounds check is made.
template <typename T>
void Poke(Bytes& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(ExeSection, FoundInAnExecutableWithPack) {
    testsupport::TempDir dir;
    ExecutableWithPack(dir);
    // The reader takes a path, so the test checks the file on disk rather than the returned bytes.
    const ExeSection s = ReadExeSection((dir / "with-pack").string(), kResPackSectionName);
    ASSERT_EQ(s.status, ExeSectionStatus::Found) << s.error;
    EXPECT_EQ(s.bytes, ReadBytes(RESPACK_FIXTURE_PACK));
    // Adding the section must not stop the program from loading.
    EXPECT_EQ(RunProgram({(dir / "with-pack").string()}).exitCode, 0) << "the program still runs";
}

TEST(ExeSection, MissingInAPlainExecutable) {
    // A valid ELF without the section is reported as Missing, which is distinct from Damaged.
    const ExeSection s = ReadExeSection("/bin/true", kResPackSectionName);
    EXPECT_EQ(s.status, ExeSectionStatus::Missing) << s.error;
}

struct Corruption {
    std::string name;
    std::function<void(Bytes&)> apply;
};

// gtest calls this to print the parameter in failure messages, so a failing case is shown by its
// name.
void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }

class CorruptExecutable : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptExecutable, IsDamagedNotMisread) {
    testsupport::TempDir dir;
    Bytes elf = ExecutableWithPack(dir);
    // The patch applies to the in-memory copy, which is then written under a second name.
    GetParam().apply(elf);
    WriteBytes(dir / "corrupt", elf);
    const ExeSection s = ReadExeSection((dir / "corrupt").string(), kResPackSectionName);
    // A damaged file must give an error text and no bytes at all, never a partial section.
    EXPECT_EQ(s.status, ExeSectionStatus::Damaged);
    EXPECT_FALSE(s.error.empty());
    EXPECT_TRUE(s.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ExeSection, CorruptExecutable,
    ::testing::Values(
        Corruption{"not_elf", [](Bytes& e) { e[1] = 'X'; }},
        Corruption{"empty_file", [](Bytes& e) { e.clear(); }},
        Corruption{"truncated_header", [](Bytes& e) { e.resize(40); }},
        Corruption{"big_endian", [](Bytes& e) { e[EI_DATA] = ELFDATA2MSB; }},
        Corruption{"unknown_class", [](Bytes& e) { e[EI_CLASS] = 7; }},
        Corruption{"section_headers_past_end",
                   [](Bytes& e) { Poke<std::uint64_t>(e, offsetof(Elf64_Ehdr, e_shoff), e.size() - 8); }},
        Corruption{"section_headers_offset_wraps",
                   [](Bytes& e) { Poke<std::uint64_t>(e, offsetof(Elf64_Ehdr, e_shoff), ~std::uint64_t{0} - 16); }},
        Corruption{"section_count_past_end", [](Bytes& e) { Poke<std::uint16_t>(e, offsetof(Elf64_Ehdr, e_shnum), 0xFF00); }},
        Corruption{"header_entry_too_small", [](Bytes& e) { Poke<std::uint16_t>(e, offsetof(Elf64_Ehdr, e_shentsize), 8); }},
        Corruption{"name_table_index_out_of_range",
                   [](Bytes& e) { Poke<std::uint16_t>(e, offsetof(Elf64_Ehdr, e_shstrndx), 0xFEFF); }},
        Corruption{"name_offset_outside_table",
                   [](Bytes& e) {
                       // The offset of this section's header is computed from the bytes before
                       // they are poked. An sh_name of 0x7FFFFFFF lies far past the end of the
                       // name table.
                       Poke<std::uint32_t>(e, SectionHeaderOffset(e, ".respack") + offsetof(Elf64_Shdr, sh_name),
                                           0x7FFFFFFF);
                   }},
        Corruption{"pack_past_end",
                   [](Bytes& e) {
                       // sh_offset is above zero, so sh_size equal to the whole file length makes
                       // offset + size pass the end of the file.
                       Poke<std::uint64_t>(e, SectionHeaderOffset(e, ".respack") + offsetof(Elf64_Shdr, sh_size),
                                           e.size());
                   }},
        Corruption{"pack_offset_wraps",
                   [](Bytes& e) {
                       // An sh_offset 4 below 2^64 makes offset + size wrap in 64-bit arithmetic,
                       // so a plain end-of-file comparison would pass.
                       Poke<std::uint64_t>(e, SectionHeaderOffset(e, ".respack") + offsetof(Elf64_Shdr, sh_offset),
                                           ~std::uint64_t{0} - 4);
                   }},
        Corruption{"pack_without_file_bytes",
                   [](Bytes& e) {
                       // An SHT_NOBITS section occupies no bytes in the file, so its offset and
                       // size must not be read as data.
                       Poke<std::uint32_t>(e, SectionHeaderOffset(e, ".respack") + offsetof(Elf64_Shdr, sh_type),
                                           SHT_NOBITS);
                   }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
