// Full update of a large set, whole package: wall time and peak memory of
// `launcher-cli update` (HEAD, four segments, unpacking every entry under Publish) against
// the same work done by standard tools: `aria2c` fetching one Lzma86 stream of the same
// files with four connections, then `lzma_alone d` unpacking it.
//
//   bench_update [MiB=256] [work folder] [runs=1]
//
// The set is made in the work folder (a temporary one by default; a given folder keeps the
// prepared set for the next start) and served from this process on 127.0.0.1; each
// measured program runs as a child, so its peak resident size is the child's own
// (getrusage of the waited child). Times are medians of the runs, peaks the highest.
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Lzma/Lzma86Buffer.h"
#include "Publisher.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Measured {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

Measured RunChildHere(const std::vector<std::string>& argv, const fs::path& cwd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Measured m;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return m;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// A child's peak resident size starts from the size of the process that made it, so the
// measured programs are started by a small process forked before the set is made.
class Spawner {
public:
    Spawner() {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            Serve(toChild[0], toParent[1]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        out_ = toChild[1];
        in_ = toParent[0];
    }
    ~Spawner() {
        ::close(out_);
        ::close(in_);
        ::waitpid(pid_, nullptr, 0);
    }
    Measured Run(const std::vector<std::string>& argv, const fs::path& cwd) {
        std::string message = cwd.string() + '\0';
        for (const std::string& a : argv) message += a + '\0';
        message += '\0';
        const std::uint32_t length = static_cast<std::uint32_t>(message.size());
        WriteAll(out_, &length, sizeof length);
        WriteAll(out_, message.data(), message.size());
        Measured m;
        ReadAll(in_, &m, sizeof m);
        return m;
    }

private:
    static void WriteAll(int fd, const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd, p, size);
            if (n <= 0) return;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    static bool ReadAll(int fd, void* data, std::size_t size) {
        char* p = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::read(fd, p, size);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static void Serve(int in, int out) {
        std::uint32_t length = 0;
        while (ReadAll(in, &length, sizeof length)) {
            std::string message(length, '\0');
            if (!ReadAll(in, message.data(), length)) return;
            std::vector<std::string> parts;
            for (std::size_t at = 0; at + 1 < message.size();) {
                const std::size_t end = message.find('\0', at);
                parts.push_back(message.substr(at, end - at));
                at = end + 1;
            }
            const fs::path cwd = parts.front();
            parts.erase(parts.begin());
            const Measured m = RunChildHere(parts, cwd);
            WriteAll(out, &m, sizeof m);
        }
    }
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

bool OnPath(const char* tool) {
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Game-like content: half text-like (compresses well), half noise (does not).
void MakeGame(const fs::path& folder, std::uint64_t totalBytes, std::vector<fs::path>& files) {
    std::uint64_t made = 0;
    std::uint32_t x = 12345;
    for (int i = 0; made < totalBytes; ++i) {
        const std::uint64_t size = std::min<std::uint64_t>(totalBytes - made, (i % 7 + 1) * 1024 * 1024);
        const fs::path path = folder / ("Data" + std::to_string(i % 5)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(path.parent_path());
        std::string bytes(size, '\0');
        for (std::uint64_t k = 0; k < size; ++k) {
            x = x * 1664525u + 1013904223u;
            bytes[k] = i % 2 ? static_cast<char>(x >> 24) : "the game data "[(k + (x >> 28)) % 14];
        }
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files.push_back(path);
        made += size;
    }
}

void Print(const char* what, const Measured& m) {
    std::printf("%-44s %s %8.2f s  peak %8.1f MiB\n", what, m.ok ? "ok    " : "FAILED", m.seconds, m.peakKiB / 1024.0);
}

// The median time of the runs and the highest peak; failed when any run failed.
Measured Summarise(const std::vector<Measured>& runs) {
    Measured m;
    if (runs.empty()) return m;
    std::vector<double> times;
    m.ok = true;
    for (const Measured& r : runs) {
        times.push_back(r.seconds);
        m.ok = m.ok && r.ok;
        m.peakKiB = std::max(m.peakKiB, r.peakKiB);
    }
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    m.seconds = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return m;
}

// What the prepared set is made of, kept beside it so a later start can say it again.
struct SetFacts {
    std::size_t files = 0;
    double originalMiB = 0;
    double packageMiB = 0;
    double largestMiB = 0;
};

// Makes the set, publishes it into `served` and writes the peers' bundle there too. The
// set is the same on every start (fixed seed), so a prepared folder is used again: making
// and packing a large set takes far longer than updating from it.
bool PrepareSet(const fs::path& folder, std::uint64_t mib, SetFacts& facts) {
    const fs::path served = folder / "served";
    const fs::path ready = folder / "ready";
    if (std::ifstream in{ready}; in && in >> facts.files >> facts.originalMiB >> facts.packageMiB >> facts.largestMiB)
        return true;
    fs::remove_all(folder);
    const fs::path game = folder / "game";
    fs::create_directories(game);
    fs::create_directories(served);
    std::vector<fs::path> files;
    MakeGame(game, mib * 1024 * 1024, files);
    PublishOptions options;
    options.version = "1";
    options.input = game;
    options.output = served;
    Result<PublishSummary> summary = Publish(options);
    if (!summary.ok()) {
        std::fprintf(stderr, "publish failed: %s\n", summary.error().c_str());
        return false;
    }
    // The peers' input: the same files as one Lzma86 stream.
    std::uint64_t largest = 0;
    {
        std::string all;
        for (const fs::path& f : files) {
            largest = std::max<std::uint64_t>(largest, fs::file_size(f));
            std::ifstream in(f, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        auto packed = Lzma86EncodeAll({reinterpret_cast<const std::uint8_t*>(all.data()), all.size()}, 5, 1 << 22,
                                      SZ_FILTER_NO);
        if (!packed.ok()) return false;
        std::ofstream(served / "bundle.lz86", std::ios::binary)
            .write(reinterpret_cast<const char*>(packed.value().data()), static_cast<std::streamsize>(packed.value().size()));
    }
    fs::remove_all(game);
    facts.files = files.size();
    facts.originalMiB = summary.value().originalBytes / 1048576.0;
    facts.packageMiB = summary.value().storedBytes / 1048576.0;
    facts.largestMiB = largest / 1048576.0;
    std::ofstream(ready) << facts.files << ' ' << facts.originalMiB << ' ' << facts.packageMiB << ' ' << facts.largestMiB
                         << '\n';
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench-update-" + std::to_string(getpid()));
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const bool ownWork = argc <= 2;
    Spawner spawner;
    const fs::path setFolder = work / ("set-" + std::to_string(mib) + "MiB");
    SetFacts facts;
    if (!PrepareSet(setFolder, mib, facts)) return 1;
    const fs::path served = setFolder / "served";

    httplib::Server server;
    server.set_mount_point("/", served.string());
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    std::printf("set: %zu files, %.1f MiB of files, package %.1f MiB, largest entry %.1f MiB; %d run(s)\n", facts.files,
                facts.originalMiB, facts.packageMiB, facts.largestMiB, runs);
    const bool peers = OnPath("aria2c") && OnPath("lzma_alone");
    std::vector<Measured> ours, fetches, unpacks, both;
    for (int run = 0; run < runs; ++run) {
        // Every run is a full update into an empty folder.
        const fs::path target = work / "launcher";
        fs::remove_all(target);
        fs::create_directories(target);
        ours.push_back(spawner.Run(
            {LAUNCHER_CLI_EXE, "update", "1", "--base-url", base, "--dir", target.string(), "--public-key", ""}, work));
        fs::remove_all(target);
        if (!peers) continue;
        const fs::path peer = work / "peer";
        fs::remove_all(peer);
        fs::create_directories(peer);
        const Measured fetch = spawner.Run(
            {"aria2c", "-q", "-x4", "-s4", "--allow-overwrite=true", "-d", peer.string(), base + "bundle.lz86"}, work);
        const Measured unpack =
            spawner.Run({"lzma_alone", "d", "-f86", (peer / "bundle.lz86").string(), (peer / "bundle").string()}, work);
        fs::remove_all(peer);
        fetches.push_back(fetch);
        unpacks.push_back(unpack);
        both.push_back({fetch.ok && unpack.ok, fetch.seconds + unpack.seconds, std::max(fetch.peakKiB, unpack.peakKiB)});
    }
    Print("launcher-cli update (whole package)", Summarise(ours));
    if (peers) {
        Print("aria2c -x4 -s4 (download)", Summarise(fetches));
        Print("lzma_alone d -f86 (unpack)", Summarise(unpacks));
        Print("aria2c + lzma_alone", Summarise(both));
    } else {
        std::printf("aria2c or lzma_alone not found: peers skipped\n");
    }

    server.stop();
    thread.join();
    if (ownWork) fs::remove_all(work);
    return 0;
}
