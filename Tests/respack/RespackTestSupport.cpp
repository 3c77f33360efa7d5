/*
 * Builds resource packs in memory for the tests and runs external programs. Entries become a
 * container through WritePackContainer, and Pack compresses that container into an Lzma86 stream.
 * PutLe32 and GetLe32 let a test read or damage header fields in place. RunProgram spawns a
 * process with stdout and stderr sent to files in a temporary folder, waits for it, and returns
 * its exit code, both outputs and its peak resident memory.
 */
#include "RespackTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Lzma/Lzma86Buffer.h"
#include "TempDir.h"

extern char** environ;

namespace respacktest {

Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Reads the whole file through stream iterators, so an empty file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

PackWriteEntry RawEntry(const std::string& nameBytes, const std::string& data) {
    PackWriteEntry e;
    e.name = nameBytes;
    e.bytes.assign(data.begin(), data.end());
    // The size is taken from the data. A test that needs a size that disagrees with the bytes must
    // change it after this call.
    e.size = static_cast<std::uint32_t>(data.size());
    return e;
}

PackWriteEntry Entry(const std::u16string& name, const std::string& data) {
    return RawEntry(PackNameFromUtf16(name), data);
}

Bytes Container(const std::vector<PackWriteEntry>& entries) {
    return WritePackContainer(entries, 0).value();
}

Bytes Pack(const Bytes& container) {
    // Level 1, a 64 KiB dictionary (1 << 16 = 65536) and no branch filter keep test packs quick to
    // build. The missing filter also shows as a zero first byte of the stream.
    return Lzma86EncodeAll(container, 1, 1u << 16, SZ_FILTER_NO).value();
}

void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    // Stores the least significant byte first: 0x11223344 at offset 6 puts 44 33 22 11 at bytes 6
    // to 9. at() throws std::out_of_range rather than growing the buffer.
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLe32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

ProcessResult RunProgram(const std::vector<std::string>& arguments) {
    testsupport::TempDir dir;
    const std::string outPath = (dir / "out").string();
    const std::string errPath = (dir / "err").string();
    // argv needs mutable char pointers, so the arguments are copied and pointers into the copies
    // are kept. The copies must outlive the spawn.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawnp searches PATH only for a name without a slash. A failed spawn returns the
    // default result: exit code -1, empty outputs and zero memory.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    if (spawned != 0) return result;
    int status = 0;
    struct rusage usage {};
    // wait4 is retried when a signal interrupts it. Any other failure also returns the default
    // result.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    // ru_maxrss is taken as kilobytes, so a reading of 2048 becomes 2,097,152 bytes.
    result.peakResidentBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    // A process ended by a signal reports -1, the same value as a spawn that failed.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes out = ReadBytes(outPath);
    const Bytes err = ReadBytes(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

}  // namespace respacktest
