// Checking an installed tree that is all current, against `cat` of the same files into
// /dev/null, both with a warm page cache. Prints the throughput of each and their ratio.
//
//   bench_verify [--dir D] [--files N] [--mib M] [--repeat R] [--keep]
//
// Without --dir a temporary folder is used and removed afterwards (unless --keep). The
// tree is made once: N files of varied sizes that add up to M MiB.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Manifest/ManifestReader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Defaults: 2000 files totalling 1024 MiB, best of 5 timings, and a temporary folder unless
// `--dir` is given.
struct Options {
    fs::path dir;
    std::size_t files = 2000;
    std::uint64_t mib = 1024;
    int repeat = 5;
    bool keep = false;
};

// Every argument must be known, or the usage line is printed and the program exits with 2. An
// option that takes a value also consumes the next argument, and when it comes last without one,
// that also counts as a usage error.
Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--keep") options.keep = true;
        else if (arg == "--dir" && value) options.dir = argv[++i];
        else if (arg == "--files" && value) options.files = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--mib" && value) options.mib = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--repeat" && value) options.repeat = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_verify [--dir D] [--files N] [--mib M] [--repeat R] [--keep]\n");
            std::exit(2);
        }
    }
    // Zero files or a repeat count below 1 ends the program with 2 and no message; a total of 0
    // MiB is allowed.
    if (options.files == 0 || options.repeat <= 0) std::exit(2);
    return options;
}

// File sizes spread from small to a few MiB, as in a game folder, adding up to the total.
std::vector<ManifestEntry> MakeTree(const fs::path& launcher, std::size_t files, std::uint64_t total) {
    // The fixed seed makes the same sizes and bytes on every start.
    std::mt19937_64 random(42);
    std::vector<double> weights(files);
    double sum = 0;
    // Weights are e raised to a uniform value in [0, 6), so the largest and smallest differ by a
    // factor of up to about 403.
    for (double& w : weights) sum += (w = std::exp(std::uniform_real_distribution<>(0, 6)(random)));
    std::vector<ManifestEntry> entries;
    std::vector<char> block(1 << 20);
    for (char& c : block) c = static_cast<char>(random());
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < files; ++i) {
        // Each file takes its weight's share of the total, rounded down. The last file takes
        // whatever is left, so the sizes add up exactly: three equal weights and a total of 1000
        // give 333, 333 and 334.
        std::uint64_t size = static_cast<std::uint64_t>(weights[i] / sum * static_cast<double>(total));
        if (i + 1 == files) size = total - written;
        written += size;
        const std::string name = "Data" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin";
        const fs::path path = launcher / "Publish" / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        std::uint32_t crc = 0;
        // Starting each file at a different offset (i × 4099) makes files differ. The start stays
        // below half the block and each write is at most half, so every write stays inside the 1
        // MiB block.
        for (std::uint64_t left = size, offset = i * 4099; left > 0;) {
            const std::size_t start = offset % (block.size() / 2);
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() / 2));
            out.write(block.data() + start, static_cast<std::streamsize>(chunk));
            // The CRC is carried across the writes, so it covers the whole file.
            crc = Crc32(block.data() + start, chunk, crc);
            left -= chunk;
            offset += chunk;
        }
        ManifestEntry entry;
        entry.name = Utf8ToWide(name);
        // The entry carries the name relative to Publish, plus the size and CRC of the bytes just
        // written; `dataSize` is set equal to `origSize`.
        entry.origSize = static_cast<std::uint32_t>(size);
        entry.origCRC = crc;
        entry.dataSize = entry.origSize;
        entries.push_back(std::move(entry));
    }
    return entries;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `run` the given number of times and returns the shortest wall time in seconds.
template <typename F>
double Best(int repeat, F run) {
    double best = 1e100;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = Parse(argc, argv);
    bool temporary = false;
    if (options.dir.empty()) {
        // `mkdtemp` replaces the X characters in place, so afterwards `pattern` holds the name of
        // the folder it created.
        std::string pattern = (fs::temp_directory_path() / "bench-verify-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        options.dir = pattern;
        temporary = true;
    }
    const std::uint64_t totalBytes = options.mib << 20;
    std::printf("tree: %zu files, %llu MiB in %s\n", options.files,
                static_cast<unsigned long long>(options.mib), options.dir.c_str());
    const auto entries = MakeTree(options.dir, options.files, totalBytes);
    // The folder ends with a slash, and the entry names are relative to it.
    const std::u16string folder = Utf8ToWide(options.dir.string() + "/");

    // cat through xargs, which starts as few cat processes as the argument limit allows.
    const std::string list = (options.dir / "files.txt").string();
    {
        // Paths are separated by NUL bytes for `xargs -0`, so names with spaces pass through
        // whole.
        std::ofstream out(list, std::ios::binary);
        for (const auto& entry : entries)
            out << (options.dir / "Publish" / WideToUtf8(entry.name)).string() << '\0';
    }
    const std::string cat = "xargs -0 cat < '" + list + "' > /dev/null";
    // This untimed first pass fills the page cache so that both measurements read warm files; if
    // it fails, the benchmark stops.
    if (std::system(cat.c_str()) != 0) return 1;  // warms the page cache

    // The exit status is ignored inside the timed runs.
    const double catSeconds = Best(options.repeat, [&] { (void)std::system(cat.c_str()); });
    auto check = [&](unsigned threads) {
        return Best(options.repeat, [&] {
            // The check runs over the whole tree with the given thread count; it is called with 0
            // for the line printed as all cores.
            const auto states = CheckEntries(entries, folder, {}, threads);
            for (FileState state : states)
                if (state != FileState::Current) {
                    std::fprintf(stderr, "a file was not current\n");
                    std::exit(1);
                }
        });
    };
    const double oneThread = check(1);
    const double allThreads = check(0);

    const double mib = static_cast<double>(totalBytes) / (1 << 20);
    std::printf("cat > /dev/null          %8.0f MiB/s\n", mib / catSeconds);
    std::printf("CheckEntries, 1 thread   %8.0f MiB/s  ratio %.2f\n", mib / oneThread, catSeconds / oneThread);
    // The ratio is cat's time over the check's time: cat at 1.0 s and the check at 1.2 s give
    // 0.83, which meets the goal.
    std::printf("CheckEntries, all cores  %8.0f MiB/s  ratio %.2f  (goal >= 0.80: %s)\n", mib / allThreads,
                catSeconds / allThreads, catSeconds / allThreads >= 0.8 ? "met" : "NOT met");

    // A folder given with `--dir` is left in place, including the tree and files.txt.
    if (temporary && !options.keep) fs::remove_all(options.dir);
    return 0;
}
