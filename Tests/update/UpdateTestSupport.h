// Shared pieces of the self-update and installation tests: a file server on 127.0.0.1,
// Ed25519 keys made with libsodium, images of the stand-in launcher ("update_player")
// carrying a version number, and a way to run it as a real process with its log lines
// (standard error of every generation) collected in one file.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "ServerThread.h"

extern char** environ;

namespace updatetest {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// The whole file in one read (the stand-in launcher is megabytes; byte-wise stream reads
// crawl in sanitizer builds). Empty when the file cannot be read.
inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Serves files by path; paths not in the table answer 404. A stalled server accepts
// requests and answers nothing until released.
class FileServer {
public:
    FileServer() {
        server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::unique_lock guard(lock_);
                requests_.push_back(req.method + " " + req.path);
                if (stalled_) wake_.wait(guard, [this] { return !stalled_; });
                const auto file = files_.find(req.path);
                if (file == files_.end()) {
                    res.status = 404;
                    return;
                }
                for (const auto& [name, value] : headers_[req.path]) res.set_header(name, value);
                res.set_content(file->second, "application/octet-stream");
            }
        });
        port_ = serving_.Start(server_);
        if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    }
    ~FileServer() {
        Release();
        serving_.Stop();
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/px/"; }
    void Put(const std::string& name, std::string content) {
        std::lock_guard guard(lock_);
        files_["/px/" + name] = std::move(content);
    }
    // An extra header in every answer for the file (ETag, Last-Modified).
    void SetHeader(const std::string& name, const std::string& header, const std::string& value) {
        std::lock_guard guard(lock_);
        headers_["/px/" + name][header] = value;
    }
    void Clear() {
        std::lock_guard guard(lock_);
        files_.clear();
        headers_.clear();
    }
    void Stall() {
        std::lock_guard guard(lock_);
        stalled_ = true;
    }
    void Release() {
        {
            std::lock_guard guard(lock_);
            stalled_ = false;
        }
        wake_.notify_all();
    }
    std::vector<std::string> Requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    httplib::Server server_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::map<std::string, std::string>> headers_;
    std::vector<std::string> requests_;
    bool stalled_ = false;
    int port_ = 0;
    testsupport::ServerThread serving_;
};

struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};

    KeyPair() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        crypto_sign_keypair(publicKey.data(), secretKey.data());
    }
    std::string PublicHex() const {
        char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, publicKey.data(), publicKey.size());
        return hex;
    }
    std::string Sign(const std::string& content) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                             secretKey.data());
        return signature;
    }
};

// The stand-in launcher's bytes, grown past `minimumBytes` and ending with its version
// stamp, the line a real launcher carries in its data (VersionStamp.h).
inline std::string PlayerImage(int version, std::size_t minimumBytes = 1200000) {
    static const std::string player = ReadFile(UPDATE_PLAYER_PATH);
    if (player.empty()) throw std::runtime_error("cannot read " UPDATE_PLAYER_PATH);
    std::string image = player;
    if (image.size() < minimumBytes) image.append(minimumBytes - image.size(), '\0');
    image += "\n#LAUNCHER-VERSION=" + std::to_string(version) + "\n";
    return image;
}

inline void WriteExecutable(const fs::path& path, const std::string& bytes) {
    WriteFile(path, bytes);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Runs a program with extra environment variables, its standard error appended to
// `stderrFile`, and waits for it. Returns its exit code (-1 when it did not exit normally).
inline int RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment,
                      const fs::path& stderrFile) {
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : environment) merged[k] = v;
    std::vector<std::string> envTexts;
    for (const auto& [k, v] : merged) envTexts.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& t : envTexts) envp.push_back(t.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the program starts with 0, 1, 2 only
    pid_t pid = 0;
    const int error = posix_spawn(&pid, texts[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits until the record holds a line starting with `prefix` (the last generation's
// line), or a minute has passed; returns the record's lines either way.
inline std::vector<std::string> WaitForRecord(const fs::path& record, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        auto lines = Lines(ReadFile(record));
        const bool found = std::any_of(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        if (found || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The lines of `log` that are among `wanted`, in the order they were written.
inline std::vector<std::string> LinesAmong(const std::string& log, const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    for (const auto& line : Lines(log)) {
        if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) found.push_back(line);
    }
    return found;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace updatetest
