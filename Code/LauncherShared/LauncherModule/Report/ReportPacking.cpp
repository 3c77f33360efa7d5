/*
 * Prepares the report payloads: Lzma86 compression with a fallback setting, collection of the .log
 * files no other process has locked, packing them into one container, deletion after sending, and
 * comma-joined message framing. CollectGameLogs yields GameLogFile records, and WriteLogContainer
 * packs them in that order; its stored flags line up with those records index by index.
 * DeleteSentLog later uses each record's path and byte length to decide whether to remove the
 * file. LockedFile takes both flock and a POSIX record lock, so another process using either
 * locking style keeps its file out.
 */
#include "LauncherModule/Report/ReportPacking.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>

#include "PackFormat/PackContainer.h"
#include "Lzma/Lzma86.h"

namespace {

// An open file held under both kinds of exclusive advisory lock, released on destruction.
class LockedFile {
public:
    explicit LockedFile(const std::string& path) {
        // O_NOFOLLOW refuses a symlink as the final path component, and O_NONBLOCK keeps the open
        // from waiting on a FIFO. The regular-file check below rejects anything else.
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd_ < 0) return;
        struct stat st{};
        // Both lock attempts are non-blocking. A file another process holds fails at once, and the
        // object ends up closed, with ok() false.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            Close();
            return;
        }
        // A zero-initialised record (l_start 0, l_len 0) locks the whole file, including any later
        // growth.
        struct flock record{};
        record.l_type = F_WRLCK;
        record.l_whence = SEEK_SET;
        if (::fcntl(fd_, F_SETLK, &record) != 0) Close();
    }
    ~LockedFile() { Close(); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::int64_t Size() const {
        struct stat st{};
        // Returns -1 when fstat fails; callers treat that as an unusable file.
        return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    }

private:
    void Close() {
        if (fd_ >= 0) ::close(fd_);  // closing drops both locks
        fd_ = -1;
    }
    int fd_ = -1;
};

bool HasLogExtension(const std::string& name) {
    // The match ignores case, so "game.LOG" matches, and so does a bare ".log".
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".log";
}

bool ReadWhole(int fd, std::vector<std::uint8_t>& out, std::size_t size) {
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        // pread at explicit offsets needs no seek. EINTR retries, while an error or an early end
        // of file fails the whole read.
        ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> CompressForReport(std::span<const std::uint8_t> data) {
    // Example: 1,000,000 input bytes give a 1,116,384-byte output buffer.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(static_cast<double>(data.size()) * 1.1) + 16384);
    struct Attempt {
        int level;
        std::uint32_t dictSize;
    };
    for (const Attempt attempt : {Attempt{9, 1u << 24}, Attempt{0, 1u << 8}}) {
        // Each attempt starts with written reset to the full buffer size. The first success is
        // trimmed to its length and returned.
        std::size_t written = out.size();
        if (Lzma86_Encode(out.data(), &written, data.data(), data.size(), attempt.level, attempt.dictSize,
                          SZ_FILTER_AUTO) == SZ_OK) {
            out.resize(written);
            return out;
        }
    }
    return std::nullopt;
}

std::vector<GameLogFile> CollectGameLogs(const std::string& folder, std::size_t maxFiles) {
    // First pass: every matching file that can be held exclusively, ordered by path.
    std::map<std::string, std::string> candidates;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (!HasLogExtension(name)) continue;
            std::string path = folder + name;
            // This lock is taken and dropped at once; the pass only filters out files other
            // processes hold. The map keeps the candidates sorted by path.
            if (LockedFile(path).ok()) candidates.emplace(path, name);
        }
        ::closedir(dir);
    }
    // Second pass, in path order: still lockable, not empty, read whole.
    std::vector<GameLogFile> files;
    for (const auto& [path, name] : candidates) {
        // maxFiles counts only files actually taken, so skipped candidates do not use up the
        // limit. With maxFiles 0, nothing is returned.
        if (files.size() >= maxFiles) break;
        LockedFile file(path);
        if (!file.ok()) continue;
        const std::int64_t size = file.Size();
        // Empty files and failed size reads are skipped.
        if (size <= 0) continue;
        GameLogFile log{path, name, {}};
        if (!ReadWhole(file.fd(), log.bytes, static_cast<std::size_t>(size))) continue;
        files.push_back(std::move(log));
    }
    return files;
}

bool DeleteSentLog(const GameLogFile& file) {
    LockedFile locked(file.path);
    // A size different from the bytes read means the file was written since, so it is kept for a
    // later start.
    if (!locked.ok() || locked.Size() != static_cast<std::int64_t>(file.bytes.size())) return false;
    return ::unlink(file.path.c_str()) == 0;
}

LogContainer WriteLogContainer(const std::vector<GameLogFile>& files) {
    LogContainer result;
    if (files.empty()) return result;
    std::vector<PackWriteEntry> entries;
    for (const GameLogFile& file : files) {
        PackWriteEntry entry;
        entry.name = file.name;
        // size is always the original length, even when no data is stored. The data itself travels
        // in bytes only when compression succeeded.
        entry.size = static_cast<std::uint32_t>(file.bytes.size());
        if (auto compressed = CompressForReport(file.bytes)) {
            entry.bytes = std::move(*compressed);
            entry.placement = PackEntryPlacement::Appended;
            result.stored.push_back(true);
        } else {
            entry.placement = PackEntryPlacement::NotStored;
            result.stored.push_back(false);
        }
        entries.push_back(std::move(entry));
    }
    auto written = WritePackContainer(entries, 1);
    // On failure, stored is cleared too, so the result is fully empty and no file counts as
    // packed.
    if (!written) {
        result.stored.clear();
        return result;
    }
    result.bytes = std::move(written).value();
    return result;
}

std::vector<std::uint8_t> BuildReportMessage(const std::string& kind, const std::string& macText,
                                             const std::string& channelName,
                                             std::span<const std::uint8_t> payload) {
    // Example: kind "log", mac "aabb" and channel "main" give the head "log,aabb,main,", followed
    // by the raw payload bytes.
    const std::string head = kind + "," + macText + "," + channelName + ",";
    std::vector<std::uint8_t> message(head.begin(), head.end());
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}
