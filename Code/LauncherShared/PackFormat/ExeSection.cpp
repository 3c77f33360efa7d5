/*
 * Reads the bytes of one named section from an ELF file without loading the file. ReadExeSection
 * checks the identification bytes for a little-endian ELF file and passes it to ReadSection, built
 * for the 32- or 64-bit header types. ReadSection reads the section header table and the section
 * name table through File::ReadAt, and it checks every offset and size against the file size with
 * Inside before reading. It then walks the headers until a name matches. A file with no section
 * headers or no match gives the default Missing result, and any inconsistency gives Damaged with a
 * reason.
 */
#include "PackFormat/ExeSection.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

// Owns a read-only descriptor and closes it on destruction. Copying is deleted so the descriptor
// is closed exactly once, and O_CLOEXEC keeps it out of programs started later.
class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Gives 0 when fstat fails or reports a non-positive size, so such a file fails the
    // identification size check in ReadExeSection.
    std::uint64_t Size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    // Loops because pread may return fewer bytes than asked. A zero return (end of file) or an
    // error fails the whole read, so true means every byte of `out` was filled. The explicit
    // offset leaves no shared file position between calls.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t length) const {
        auto* p = static_cast<char*>(out);
        while (length > 0) {
            const ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
            if (n <= 0) return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

// Subtracts rather than adds so nothing overflows. For example, offset 10, length 5 and limit 12
// give 5 > 2, which is false.
bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

ExeSection Damaged(std::string why) {
    ExeSection s;
    s.status = ExeSectionStatus::Damaged;
    s.error = std::move(why);
    return s;
}

// A section header reduced to what the lookup needs, for either ELF class.
struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint32_t link = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

template <typename Ehdr, typename Shdr>
ExeSection ReadSection(const File& file, std::uint64_t fileSize, std::string_view wanted) {
    Ehdr eh{};
    if (!file.ReadAt(0, &eh, sizeof eh)) return Damaged("truncated ELF header");
    // With a smaller stride, reading sizeof(Shdr) bytes for one entry would run into the next
    // entry.
    if (eh.e_shentsize < sizeof(Shdr)) return Damaged("section header size too small");

    // Header i lies at e_shoff + i * e_shentsize. Larger entries are read only by their leading
    // sizeof(Shdr) bytes.
    auto readSection = [&](std::uint64_t index, Section& out) {
        Shdr sh{};
        if (!file.ReadAt(eh.e_shoff + index * eh.e_shentsize, &sh, sizeof sh)) return false;
        out = Section{sh.sh_name, sh.sh_type, sh.sh_link, sh.sh_offset, sh.sh_size};
        return true;
    };

    if (eh.e_shoff == 0) return ExeSection{};  // no section headers at all
    // Only the first entry is checked here, because section 0 is needed to learn the real count.
    if (!Inside(eh.e_shoff, eh.e_shentsize, fileSize)) return Damaged("section headers outside the file");

    // Large files keep the real count and string-table index in section 0.
    Section first;
    if (!readSection(0, first)) return Damaged("cannot read section 0");
    std::uint64_t count = eh.e_shnum != 0 ? eh.e_shnum : first.size;
    std::uint64_t namesIndex = eh.e_shstrndx != SHN_XINDEX ? eh.e_shstrndx : first.link;
    // The count is capped at fileSize / e_shentsize before it is multiplied, so count *
    // e_shentsize cannot overflow 64 bits.
    if (count == 0 || count > fileSize / eh.e_shentsize ||
        !Inside(eh.e_shoff, count * eh.e_shentsize, fileSize)) {
        return Damaged("section header table outside the file");
    }
    // Index 0 is the null section, so it cannot be the name table.
    if (namesIndex == SHN_UNDEF || namesIndex >= count) return Damaged("no section name table");

    Section names;
    if (!readSection(namesIndex, names)) return Damaged("cannot read the section name table header");
    // An SHT_NOBITS section occupies no file bytes, so its offset and size do not describe file
    // contents.
    if (names.type == SHT_NOBITS || !Inside(names.offset, names.size, fileSize)) {
        return Damaged("section name table outside the file");
    }
    std::string nameTable;
    // The size comes from the file and may be more than can be allocated, so bad_alloc becomes a
    // Damaged result instead of escaping.
    try {
        nameTable.resize(static_cast<std::size_t>(names.size));
    } catch (const std::bad_alloc&) {
        return Damaged("section name table too large");
    }
    if (!file.ReadAt(names.offset, nameTable.data(), nameTable.size())) {
        return Damaged("cannot read the section name table");
    }

    // The search starts at 1 to skip the null section. The first matching header is returned, and
    // headers after it are never read.
    for (std::uint64_t i = 1; i < count; ++i) {
        Section s;
        if (!readSection(i, s)) return Damaged("cannot read a section header");
        if (s.name >= nameTable.size()) return Damaged("section name outside the name table");
        const char* start = nameTable.data() + s.name;
        // sh_name is a byte offset into the table. Bounding memchr by the bytes left rejects an
        // unterminated last name instead of reading past the table.
        const void* end = std::memchr(start, '\0', nameTable.size() - s.name);
        if (end == nullptr) return Damaged("section name not terminated");
        if (std::string_view(start, static_cast<const char*>(end) - start) != wanted) continue;

        if (s.type == SHT_NOBITS) return Damaged("section holds no file bytes");
        if (!Inside(s.offset, s.size, fileSize)) return Damaged("section outside the file");
        ExeSection found;
        found.status = ExeSectionStatus::Found;
        try {
            found.bytes.resize(static_cast<std::size_t>(s.size));
        } catch (const std::bad_alloc&) {
            return Damaged("section too large");
        }
        if (!file.ReadAt(s.offset, found.bytes.data(), found.bytes.size())) {
            return Damaged("cannot read the section");
        }
        return found;
    }
    return ExeSection{};
}

}  // namespace

ExeSection ReadExeSection(const std::string& path, std::string_view sectionName) {
    File file(path);
    if (!file.ok()) return Damaged("cannot open " + path);
    const std::uint64_t fileSize = file.Size();
    unsigned char ident[EI_NIDENT] = {};
    // At least EI_NIDENT bytes must exist before the identification is read. The file class then
    // picks which header layout ReadSection uses.
    if (fileSize < EI_NIDENT || !file.ReadAt(0, ident, sizeof ident)) return Damaged("not an ELF file");
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return Damaged("not an ELF file");
    if (ident[EI_DATA] != ELFDATA2LSB) return Damaged("not a little-endian ELF file");
    if (ident[EI_CLASS] == ELFCLASS64) return ReadSection<Elf64_Ehdr, Elf64_Shdr>(file, fileSize, sectionName);
    if (ident[EI_CLASS] == ELFCLASS32) return ReadSection<Elf32_Ehdr, Elf32_Shdr>(file, fileSize, sectionName);
    return Damaged("unknown ELF class");
}
