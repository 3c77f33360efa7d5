// respack pack <folder> <out>      pack every file of a folder (the shipped layout)
// respack list <pack>              name, size and offset of every entry
// respack unpack <pack> <folder>   write every entry to a file of the folder
// respack embed <launcher> <pack>  put the pack into a built launcher (objcopy)
//
// <pack> may also be a launcher executable: its embedded pack is read.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "PackFormat/ExeSection.h"
#include "PackFormat/PackContainer.h"
#include "PackFormat/ResPackDecode.h"
#include "Lzma/Lzma86Buffer.h"
#include "Utf.h"

// Passed to posix_spawnp so that objcopy runs with this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The shipped layout: entries stored as they are, level 9, 16 MiB dictionary, no filter.
constexpr int kPackLevel = 9;
constexpr std::uint32_t kPackDictSize = 16u << 20;

// Every failed command reports on stderr and exits with 1. A usage error exits with 2.
int Fail(const std::string& message) {
    std::fprintf(stderr, "respack: %s\n", message.c_str());
    return 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: respack pack <folder> <out>\n"
                 "       respack list <pack>\n"
                 "       respack unpack <pack> <folder>\n"
                 "       respack embed <launcher> <pack>\n");
    return 2;
}

bool ReadWholeFile(const fs::path& path, std::vector<std::uint8_t>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    // istreambuf_iterator copies the raw bytes with no formatting or newline translation.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// Writes to a new file of unpredictable name beside the target (created with O_EXCL by
// mkstemp, so nothing planted there, a symbolic link included, is ever written through)
// and renames it over the target; rename replaces a link at the target instead of following
// it. A failed write never leaves half a file.
bool WriteWholeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    // The temporary file sits in the target's own folder, so the final rename stays within one
    // file system. A bare file name uses ".".
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temporary = (folder / ("." + path.filename().string() + ".respack-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot create a temporary file beside " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    const auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        error = "cannot write " + path.string() + ": " + std::strerror(code);
        return false;
    };
    // mkstemp makes the file private; what respack writes gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask is read by setting it and setting it back. The file then gets 0666 minus that
    // mask, the same as a plain create would give.
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 makes no progress, so it is reported as EIO rather than
            // retried forever.
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(code);
        }
        written += static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so its result is checked before the file is renamed
    // into place.
    if (::close(fd) != 0) return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    return true;
}

// Checks the four-byte ELF magic, 0x7F followed by "ELF".
bool IsElfFile(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

// Reads a pack file, or the pack embedded in a launcher, and decodes it.
bool LoadPack(const std::string& path, std::vector<std::uint8_t>& stream, DecodedResPack& pack,
              std::string& error) {
    if (!ReadWholeFile(path, stream, error)) return false;
    // For a launcher executable, the pack is the contents of its resource-pack section, not the
    // whole file.
    if (IsElfFile(stream)) {
        ExeSection section = ReadExeSection(path, kResPackSectionName);
        if (section.status == ExeSectionStatus::Damaged) {
            error = path + ": " + section.error;
            return false;
        }
        // A section that exists but is empty counts as having no pack.
        if (section.status == ExeSectionStatus::Missing || section.bytes.empty()) {
            error = path + ": no resource pack embedded";
            return false;
        }
        stream = std::move(section.bytes);
    }
    // Decoding is capped by ResPackMaxUnpackSize, the same limit used in Pack and Embed.
    Result<DecodedResPack> decoded = DecodeResPack(stream, ResPackMaxUnpackSize());
    if (!decoded) {
        error = path + ": damaged pack (" + decoded.error() + ")";
        return false;
    }
    pack = std::move(decoded).value();
    return true;
}

int Pack(const fs::path& folder, const fs::path& out) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Fail(folder.string() + " is not a folder");

    struct Source {
        std::string utf8Name;
        fs::path path;
    };
    std::vector<Source> sources;
    // Iteration stops at the first error. That error is reported after the loop, at the ec check.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only the top level of the folder is packed. Subfolders and special files are skipped
        // with a notice and do not cause a failure.
        if (it->is_directory(ec)) {
            std::fprintf(stderr, "respack: skipping folder %s\n", name.c_str());
            continue;
        }
        if (!it->is_regular_file(ec)) {
            std::fprintf(stderr, "respack: skipping %s (not a regular file)\n", name.c_str());
            continue;
        }
        sources.push_back({name, it->path()});
    }
    if (ec) return Fail("cannot list " + folder.string() + ": " + ec.message());
    // UTF-8 byte order is code-point order.
    std::sort(sources.begin(), sources.end(),
              [](const Source& a, const Source& b) { return a.utf8Name < b.utf8Name; });

    std::vector<PackWriteEntry> entries;
    for (const Source& source : sources) {
        const std::optional<std::u16string> name = Utf8ToUtf16Strict(source.utf8Name);
        if (!name) return Fail("file name is not valid UTF-8: " + source.path.string());
        PackWriteEntry entry;
        entry.name = PackNameFromUtf16(*name);
        std::string error;
        if (!ReadWholeFile(source.path, entry.bytes, error)) return Fail(error);
        // Entry sizes are stored as 32-bit values, so a file over 4 GiB - 1 cannot be packed.
        if (entry.bytes.size() > 0xFFFFFFFFu) return Fail(source.path.string() + " is too large");
        entry.size = static_cast<std::uint32_t>(entry.bytes.size());
        entries.push_back(std::move(entry));
    }

    Result<std::vector<std::uint8_t>> container = WritePackContainer(entries, 0);
    if (!container) return Fail(container.error());
    Result<std::vector<std::uint8_t>> stream =
        Lzma86EncodeAll(container.value(), kPackLevel, kPackDictSize, SZ_FILTER_NO);
    if (!stream) return Fail(stream.error());
    // What the launcher will read back must be what was written.
    Result<DecodedResPack> check = DecodeResPack(stream.value(), ResPackMaxUnpackSize());
    if (!check || check.value().container != container.value()) {
        return Fail("the written pack does not read back");
    }
    std::string error;
    if (!WriteWholeFile(out, stream.value(), error)) return Fail(error);
    std::printf("%zu entries, %zu bytes unpacked, %zu bytes packed\n", entries.size(),
                container.value().size(), stream.value().size());
    return 0;
}

int List(const std::string& packPath) {
    std::vector<std::uint8_t> stream;
    DecodedResPack pack;
    std::string error;
    if (!LoadPack(packPath, stream, pack, error)) return Fail(error);
    // One tab-separated line per entry: name, size, offset. Names that are not valid UTF-16 still
    // print, with U+FFFD in place of the bad parts.
    for (std::size_t i = 0; i < pack.names.size(); ++i) {
        std::printf("%s\t%u\t%u\n", Utf16ToUtf8Lossy(pack.names[i]).c_str(), pack.sizes[i],
                    pack.dataOffsets[i]);
    }
    return 0;
}

// A pack name becomes one file directly inside the target folder, nothing else.
bool SafeFileName(const std::string& name) {
    // The three-argument string is needed to include the NUL byte; a plain literal would end
    // before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

int Unpack(const std::string& packPath, const fs::path& folder) {
    std::vector<std::uint8_t> stream;
    DecodedResPack pack;
    std::string error;
    if (!LoadPack(packPath, stream, pack, error)) return Fail(error);

    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::u16string& wide : pack.names) {
        const std::optional<std::string> name = Utf16ToUtf8Strict(wide);
        // Every name is checked (valid UTF-16, a plain file name, no duplicates) before the folder
        // is created or any file is written. A pack with one bad name therefore leaves nothing
        // behind.
        if (!name) return Fail("entry name is not valid UTF-16");
        if (!SafeFileName(*name)) return Fail("refusing entry name \"" + *name + "\": not a plain file name");
        if (!seen.insert(*name).second) return Fail("entry name \"" + *name + "\" appears twice");
        names.push_back(*name);
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return Fail("cannot create " + folder.string());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The bytes of entry i are taken from the decoded container, starting at dataOffsets[i]
        // and running for sizes[i] bytes.
        const auto first = pack.container.begin() + pack.dataOffsets[i];
        const std::vector<std::uint8_t> bytes(first, first + pack.sizes[i]);
        // Each file is replaced atomically through WriteWholeFile. If a later entry fails, the
        // files already written stay in place.
        if (!WriteWholeFile(folder / names[i], bytes, error)) return Fail(error);
    }
    std::printf("%zu entries written to %s\n", names.size(), folder.string().c_str());
    return 0;
}

// Runs a program found through PATH and waits for it. Returns its exit status, or -1 if it could
// not be started or did not exit normally (for example, it was killed by a signal).
int RunProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it. Giving up on EINTR would report a failure
    // while objcopy was still running.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Embed(const std::string& launcher, const std::string& packPath) {
    std::vector<std::uint8_t> stream;
    std::string error;
    if (!ReadWholeFile(packPath, stream, error)) return Fail(error);
    // Refuses to embed an executable. Because LoadPack accepts launchers, such a file would
    // otherwise nest one launcher inside another.
    if (IsElfFile(stream)) return Fail(packPath + " is an executable, not a pack");
    Result<DecodedResPack> decoded = DecodeResPack(stream, ResPackMaxUnpackSize());
    if (!decoded) return Fail(packPath + ": damaged pack (" + decoded.error() + ")");

    // The launcher's current section decides between updating the section and adding it. A damaged
    // launcher is refused before objcopy is run.
    const ExeSection before = ReadExeSection(launcher, kResPackSectionName);
    if (before.status == ExeSectionStatus::Damaged) return Fail(launcher + ": " + before.error);

    const char* objcopyEnv = std::getenv("OBJCOPY");
    // An unset or empty OBJCOPY falls back to the objcopy found on PATH.
    const std::string objcopy = objcopyEnv && *objcopyEnv ? objcopyEnv : "objcopy";
    const std::string section = kResPackSectionName;
    std::vector<std::string> command{objcopy};
    if (before.status == ExeSectionStatus::Found) {
        command.insert(command.end(), {"--update-section", section + "=" + packPath});
    } else {
        // A newly added section is marked read-only, so it loads as data.
        command.insert(command.end(), {"--add-section", section + "=" + packPath,
                                       "--set-section-flags", section + "=readonly"});
    }
    command.push_back(launcher);
    const int status = RunProgram(command);
    if (status != 0) return Fail("objcopy failed on " + launcher);

    // The section is read back from the modified launcher and must match the pack file byte for
    // byte.
    const ExeSection after = ReadExeSection(launcher, kResPackSectionName);
    if (after.status != ExeSectionStatus::Found || after.bytes != stream) {
        return Fail(launcher + ": the embedded pack does not read back");
    }
    std::printf("embedded %zu bytes into %s\n", stream.size(), launcher.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each command needs its exact number of arguments. Anything else prints the usage and exits
    // with 2.
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "pack" && argc == 4) return Pack(argv[2], argv[3]);
    if (command == "list" && argc == 3) return List(argv[2]);
    if (command == "unpack" && argc == 4) return Unpack(argv[2], argv[3]);
    if (command == "embed" && argc == 4) return Embed(argv[2], argv[3]);
    return Usage();
}
