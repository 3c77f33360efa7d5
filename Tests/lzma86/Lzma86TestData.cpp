/*
 * Builds deterministic sample inputs for the Lzma86 tests and runs the external lzma_alone tool.
 * SampleNamed makes each sample on its first request from one of four generators and keeps it in a
 * static map, so later calls return the same bytes. RunLzmaAlone finds the tool through PATH,
 * discards its standard output and returns its exit code. ReadBytes and WriteBytes copy whole
 * files to and from byte vectors.
 */
#include "Lzma86TestData.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

extern char** environ;

namespace lzma86test {

namespace {

// Xorshift step with shifts 13, 17 and 5 that updates the caller's state in place; a zero state
// would stay zero forever, so every seed used here is nonzero.
std::uint32_t NextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

Bytes MakeText() {
    const std::string words[] = {"launcher ", "skin ", "package ", "manifest ", "window ",
                                 "download ", "resource ", "\n", "<BUTTON id=\"", "\"/>"};
    std::uint32_t state = 7;
    std::string text;
    while (text.size() < 20000) text += words[NextRandom(state) % std::size(words)];
    return Bytes(text.begin(), text.end());
}

Bytes MakeRandom(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    // After the shift, the cast keeps only bits 11 to 18 of each step.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(NextRandom(seed) >> 11);
    return bytes;
}

Bytes MakeBranchDense() {
    const std::uint8_t favourites[] = {0xE8, 0xE9, 0x00, 0xFF};
    std::uint32_t state = 12345;
    Bytes bytes(256 * 1024);
    for (auto& b : bytes) {
        const std::uint32_t r = NextRandom(state);
        // Three values of r & 3 out of four pick a favourite by bits 2 and 3; otherwise bits 8 to
        // 15 are used, e.g. r = 0x1234 has r & 3 == 0 and gives 0x12.
        b = (r & 3) != 0 ? favourites[(r >> 2) & 3] : static_cast<std::uint8_t>(r >> 8);
    }
    return bytes;
}

// The first 2 MiB of this test's own executable: real machine code on any machine.
Bytes MakeX86Binary() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    Bytes bytes(2u << 20);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // gcount is the number of bytes actually read, so a shorter file leaves a shorter vector.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() < (1u << 20)) throw std::runtime_error("test executable unexpectedly small");
    return bytes;
}

}  // namespace

const std::vector<std::string>& SampleNames() {
    static const std::vector<std::string> names = {"empty", "text", "random", "branch_dense", "x86_binary"};
    return names;
}

// Made on first use only: test registration lists names, each test builds what it needs.
const Bytes& SampleNamed(const std::string& name) {
    static std::map<std::string, Bytes> made;
    // std::map does not move its nodes on insert, so references returned earlier stay valid.
    if (const auto it = made.find(name); it != made.end()) return it->second;
    Bytes data;
    if (name == "empty") {
    } else if (name == "text") {
        data = MakeText();
    } else if (name == "random") {
        data = MakeRandom(64 * 1024, 99);
    } else if (name == "branch_dense") {
        data = MakeBranchDense();
    } else if (name == "x86_binary") {
        data = MakeX86Binary();
    } else {
        throw std::runtime_error("no sample " + name);
    }
    return made.emplace(name, std::move(data)).first->second;
}

int RunLzmaAlone(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"lzma_alone"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv holds pointers into the strings of all, which must stay alive until the spawn call has
    // returned.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // Waits again when a signal interrupts the wait; a child ended by a signal counts as -1, like
    // a spawn that failed.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace lzma86test
