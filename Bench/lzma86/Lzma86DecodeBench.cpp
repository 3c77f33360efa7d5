// bench_lzma86 [--size-mib N] [--runs N] [--work-dir DIR]
//
// Builds N MiB (default 64) of real x86 machine code from the system's executables and
// libraries, has lzma_alone compress it into an Lzma86 stream with the x86 filter (kept in
// the work folder for later runs), then times, best of --runs:
//   ours: read the stream file, Lzma86_Decode into a buffer of the declared size
//   growing: the same through Lzma86_DecodeGrowing (the output follows the data; the way
//            the launcher decodes packs, manifests and entries)
//   peer: lzma_alone d <stream> /dev/null -f86 (its own process, file read included)
// and prints both throughputs and their ratio (ours / peer; the goal is at least 1.0).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Lzma/Lzma86.h"

// `posix_spawnp` is handed this process's environment, so children run with the same variables,
// including PATH.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Opens at the end to learn the size. A file that cannot be opened gives an empty vector, and a
// short read is trimmed to `gcount`, so the vector holds only the bytes actually read.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Starts the program through a PATH lookup with its output and errors sent to /dev/null, then
// waits for it. Returns the exit code, or -1 when the spawn or the wait fails or the child did not
// exit normally.
int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    // `args` is taken by value, so `data()` gives writable pointers that stay valid until the
    // spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1 /* O_WRONLY */, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A wait broken by a signal is retried; any other failure ends with -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares the first four bytes with the ELF magic. A file shorter than four bytes leaves the
// stream failed, so it reads as not ELF.
bool IsElf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// Whole ELF files in name order until the size is reached: real code, the same each run
// on one machine.
bool MakeInput(const fs::path& out, std::size_t size) {
    // Each folder is listed without descending into subfolders, and a missing folder is skipped
    // through the error code.
    std::vector<fs::path> files;
    for (const char* dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.is_regular_file(ec) && !entry.is_symlink(ec) && IsElf(entry.path())) files.push_back(entry.path());
        }
    }
    // Sorting by full path gives the same file order, and so the same input, on every run on one
    // machine.
    std::sort(files.begin(), files.end());
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    std::size_t written = 0;
    for (const fs::path& f : files) {
        // The last file is cut to fit. For example, with a 64 MiB target, 63.5 MiB already written
        // and a 2 MiB file, only 0.5 MiB of that file is taken.
        if (written >= size) break;
        std::vector<std::uint8_t> bytes = ReadAll(f);
        const std::size_t take = std::min(bytes.size(), size - written);
        o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(take));
        written += take;
    }
    // Fails when the folders hold fewer ELF bytes than requested.
    return o && written == size;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::size_t sizeMiB = 64;
    int runs = 3;
    fs::path work = fs::temp_directory_path() / "launcher-bench-lzma86";
    // Options are read in pairs. An unknown option is skipped along with its value, and a final
    // option that has no value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib") sizeMiB = std::strtoul(argv[i + 1], nullptr, 10);
        else if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--work-dir") work = argv[i + 1];
    }
    // MiB to bytes: 64 becomes 67 108 864.
    const std::size_t size = sizeMiB << 20;
    fs::create_directories(work);
    // Both names carry the size, so inputs of different sizes can share one work folder.
    const fs::path input = work / ("input-" + std::to_string(sizeMiB) + "MiB.bin");
    const fs::path stream = work / ("input-" + std::to_string(sizeMiB) + "MiB.86");

    // The input and the stream are made again when either is missing or the input's size no longer
    // matches.
    if (!fs::exists(stream) || !fs::exists(input) || fs::file_size(input) != size) {
        std::printf("preparing %zu MiB of x86 code and its Lzma86 stream (lzma_alone -f86+)...\n", sizeMiB);
        // Flushed so the message shows before the slow compression starts.
        std::fflush(stdout);
        if (!MakeInput(input, size)) {
            std::fprintf(stderr, "cannot gather %zu MiB of executables\n", sizeMiB);
            return 1;
        }
        if (Run({"lzma_alone", "e", input.string(), stream.string(), "-f86+"}) != 0) {
            std::fprintf(stderr, "lzma_alone failed (package lzma-alone)\n");
            return 1;
        }
    }

    // The reference output is read once, outside any timing.
    const std::vector<std::uint8_t> expected = ReadAll(input);
    // The best time starts high, so the first run always replaces it.
    double ours = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        // The timing includes reading the stream file, as the peer's timing includes reading its
        // own.
        std::vector<std::uint8_t> src = ReadAll(stream);
        std::uint64_t unpack = 0;
        if (Lzma86_GetUnpackSize(src.data(), src.size(), &unpack) != SZ_OK) return 1;
        // The output is sized from the size declared in the stream's header.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[unpack]);
        std::size_t produced = unpack;
        std::size_t consumed = src.size();
        // `produced` and `consumed` go in as the room and the input available, and come back as
        // what was actually written and read.
        const int res = Lzma86_Decode(out.get(), &produced, src.data(), &consumed);
        // The time is taken before the check, so comparing the output is not counted.
        ours = std::min(ours, Seconds(Clock::now() - start));
        if (res != SZ_OK || produced != expected.size() ||
            std::memcmp(out.get(), expected.data(), produced) != 0) {
            std::fprintf(stderr, "Lzma86_Decode gave wrong output (result %d)\n", res);
            return 1;
        }
    }

    double growing = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        std::vector<std::uint8_t> src = ReadAll(stream);
        std::uint64_t unpack = 0;
        if (Lzma86_GetUnpackSize(src.data(), src.size(), &unpack) != SZ_OK) return 1;
        std::vector<std::uint8_t> out;
        std::size_t consumed = src.size();
        // The growing decoder gets the declared size as a hint and fills the vector itself.
        const int res = Lzma86_DecodeGrowing(out, unpack, src.data(), &consumed);
        growing = std::min(growing, Seconds(Clock::now() - start));
        // Vector equality compares both the length and the contents.
        if (res != SZ_OK || out != expected) {
            std::fprintf(stderr, "Lzma86_DecodeGrowing gave wrong output (result %d)\n", res);
            return 1;
        }
    }

    double peer = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        // The peer's time includes starting its process.
        if (Run({"lzma_alone", "d", stream.string(), "/dev/null", "-f86"}) != 0) {
            std::fprintf(stderr, "lzma_alone d failed\n");
            return 1;
        }
        peer = std::min(peer, Seconds(Clock::now() - start));
    }

    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("stream: %s (%.1f MiB, %.1f MiB unpacked)\n", stream.c_str(),
                static_cast<double>(fs::file_size(stream)) / (1 << 20), mib);
    std::printf("Lzma86_Decode:        %.3f s  %.1f MiB/s\n", ours, mib / ours);
    std::printf("Lzma86_DecodeGrowing: %.3f s  %.1f MiB/s\n", growing, mib / growing);
    std::printf("lzma_alone d -f86:    %.3f s  %.1f MiB/s\n", peer, mib / peer);
    // Above 1 means our decoder was faster: for example, peer 2.0 s and ours 1.6 s give 1.25.
    std::printf("ratio (ours / lzma_alone): %.2f  (goal >= 1.0)\n", peer / ours);
    return 0;
}
