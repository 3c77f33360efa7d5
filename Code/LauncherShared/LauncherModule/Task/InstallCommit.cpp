/*
 * Stages a run's entries in a per-process folder beside "Publish" and moves them into place in one
 * commit that a journal guards. SlotPath makes the staging folder on first use and hands out paths
 * named by entry index. Commit syncs the staged bytes, writes the journal through ReplaceAt and
 * runs Forward; on failure it runs Undo, removes the folders it made, and keeps the journal when
 * Undo cannot restore everything. RecoverInstall, at a run's start, reads a leftover journal and,
 * unless its owner still runs, replays Forward or Undo, then sweeps staging folders and ".tmp"
 * files left by ended processes. Folders below the launcher folder are walked through descriptors
 * opened with O_NOFOLLOW, and gInstallMutex serializes commits, recoveries and the gActiveStaging
 * set within the process.
 */
#include "LauncherModule/Task/InstallCommit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "Common/Log.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/EntryName.h"
#include "LauncherModule/Manifest/PackageSet.h"

namespace {

// Staging folders are named prefix + "<pid>-<counter>" + suffix, the form StagingOwner parses back
// into the owning PID.
constexpr std::string_view kStagingPrefix = "Publish.~";
constexpr std::string_view kStagingSuffix = ".staging";
// First NUL-terminated field of the journal; ParseJournal rejects any text that does not start
// with it.
constexpr std::string_view kJournalMagic = "launcher-commit 1";
// A replaced file waits in the staging folder as "<index>.old" until the commit ends.
constexpr std::string_view kOldSuffix = ".old";

// Commits, recoveries and the list of staging folders in use are one at a time per process.
std::mutex gInstallMutex;
// Names of staging folders held by live InstallStaging objects of this process, so RecoverInstall
// neither replays nor removes them even though they carry its own PID.
std::set<std::string> gActiveStaging;
// Shared by staging-folder names and temporary-file suffixes, so each name this process makes is
// distinct, e.g. ".~1234-0.tmp" and then ".~1234-1.tmp".
std::atomic<unsigned> gCounter{0};

// Owns one file descriptor, with -1 meaning none, and closes it on destruction or reassignment; it
// can be moved but not copied.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Hands the descriptor over without closing it, so a caller such as ReplaceAt can check
    // close's own result.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) {
            // close may change errno, so it is restored so that callers can still report the error
            // that made them give up after Fd destructors have run.
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// PID, then counter: TemporaryFileOwner reads the PID back, so that RemoveDeadTemporaries can tell
// whose leftover a file is.
std::string UniqueSuffix() {
    return ".~" + std::to_string(::getpid()) + "-" + std::to_string(gCounter.fetch_add(1)) + ".tmp";
}

// Signal 0 only checks that the process exists; EPERM means a process with that PID exists but
// cannot be signalled, so it still counts as running.
bool ProcessRuns(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// "<digits>-<digits>" → the first number, or 0.
long OwnerOf(std::string_view text) {
    // A missing or leading dash, nothing after the dash, or more than nine digits before it gives
    // 0, so the PID fits in a long. For example, "1234-7" gives 1234, while "12a-7" and "-7" give
    // 0.
    const std::size_t dash = text.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == text.size() || dash > 9) return 0;
    long pid = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == dash) continue;
        if (text[i] < '0' || text[i] > '9') return 0;
        // Digits after the dash are checked but not kept, since only the owner is needed.
        if (i < dash) pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

long StagingOwner(std::string_view name) {
    // The name must be longer than prefix and suffix together, so something is left for the
    // middle. For example, "Publish.~42-3.staging" yields 42.
    if (name.size() <= kStagingPrefix.size() + kStagingSuffix.size() || name.substr(0, kStagingPrefix.size()) != kStagingPrefix ||
        name.substr(name.size() - kStagingSuffix.size()) != kStagingSuffix)
        return 0;
    return OwnerOf(name.substr(kStagingPrefix.size(), name.size() - kStagingPrefix.size() - kStagingSuffix.size()));
}

bool ExistsAt(int dir, const std::string& name, struct stat* info = nullptr) {
    struct stat local {};
    // With AT_SYMLINK_NOFOLLOW a symlink counts as existing, and info describes the link itself
    // rather than its target.
    return ::fstatat(dir, name.c_str(), info ? info : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

// Test hook. It returns the injected error, also stored in errno so callers report it like a real
// failure, or 0 when no hook is set or the hook lets the step go on.
int Fault(const WriteFault& fault, WriteStep step, std::string_view name) {
    if (!fault) return 0;
    const int error = fault(step, name);
    if (error != 0) errno = error;
    return error;
}

// The components of an entry's name; empty for a name that could leave "Publish".
std::vector<std::string> Components(std::u16string_view name) {
    std::vector<std::string> parts;
    // IsSafeEntryName is the only gate; an empty vector is how every caller learns that a name is
    // unusable.
    if (!IsSafeEntryName(name)) return parts;
    // Separators are made native first, so a name written with either separator splits at '/'
    // here.
    const std::string text = WideToUtf8(ToNativeSeparators(name));
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        // When no slash remains, npos - start still selects the rest of the text, which becomes
        // the last component.
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Opens "Publish/<folders>" below the launcher folder without following any link; with
// `created` missing folders are made (and recorded, as paths relative to the launcher folder).
Fd OpenPublishFolder(int launcher, const std::vector<std::string>& folders, std::vector<std::string>* created,
                     const WriteFault& fault, std::string_view entryName) {
    // A duplicate of the launcher descriptor, so moving into current never closes the caller's
    // descriptor.
    Fd current(::fcntl(launcher, F_DUPFD_CLOEXEC, 0));
    std::string relative;
    auto step = [&](const std::string& name) -> bool {
        // relative is the path from the launcher folder, e.g. "Publish/bin", and is the form
        // recorded in created.
        relative += (relative.empty() ? "" : "/") + name;
        // The second attempt retries the open after mkdirat made the folder, or after another
        // writer made it first (EEXIST).
        for (int attempt = 0; attempt < 2; ++attempt) {
            Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.ok()) {
                current = std::move(next);
                return true;
            }
            const int error = errno;
            struct stat info {};
            // Something exists but cannot be opened as a folder with O_NOFOLLOW; a symlink is
            // reported as ELOOP, anything else with the open's error.
            if (ExistsAt(current.get(), name, &info)) {
                errno = S_ISLNK(info.st_mode) ? ELOOP : error;
                return false;
            }
            // Without created nothing is made, so Undo fails on a missing folder instead of
            // creating one.
            if (!created || attempt > 0) {
                errno = error;
                return false;
            }
            if (Fault(fault, WriteStep::MakeFolder, entryName) != 0) return false;
            // Only folders this call made are recorded, so a failed Commit removes exactly those,
            // deepest first.
            if (::mkdirat(current.get(), name.c_str(), 0755) == 0)
                created->push_back(relative);
            else if (errno != EEXIST)
                return false;
        }
        return false;
    };
    // "Publish" itself is opened, and made if missing, the same way as the entry's own folders.
    if (!current.ok() || !step(kPublishFolderName)) return Fd();
    for (const std::string& folder : folders)
        if (!step(folder)) return Fd();
    return current;
}

Fd OpenLauncherFolder(const std::u16string& folder) {
    // The launcher folder itself is opened following links; only the folders below it are walked
    // with O_NOFOLLOW.
    return Fd(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Writes `name` in `dir` through a temporary file, synced, renamed over it.
bool ReplaceAt(int dir, const std::string& name, const void* data, std::size_t size, bool sync) {
    // The temporary sits in the same folder, so the renameat below stays within one filesystem.
    const std::string temporary = name + UniqueSuffix();
    // O_EXCL with O_NOFOLLOW refuses an existing file or link at the temporary name rather than
    // writing through it.
    Fd file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.ok()) return false;
    bool ok = WriteAllToFd(file.get(), data, size) && (!sync || ::fsync(file.get()) == 0);
    // close is checked on its own because a deferred write error can surface there; ok stays false
    // if an earlier step already failed.
    ok = (::close(file.Release()) == 0) && ok;
    // renameat replaces whatever is at name, a link included, without following it.
    ok = ok && ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
    if (!ok) {
        // errno is kept across unlinkat, so the caller sees the write or rename error rather than
        // any error from the cleanup.
        const int error = errno;
        ::unlinkat(dir, temporary.c_str(), 0);
        errno = error;
        return false;
    }
    // Syncing the folder makes the rename itself durable; a failure here is not reported.
    if (sync) ::fsync(dir);
    return true;
}

// Removes the (flat) staging folder and what it holds.
void RemoveStaging(int launcher, const std::string& name) {
    // O_NOFOLLOW keeps a link at the staging name from leading the removal somewhere else.
    Fd dir(::openat(launcher, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.ok()) {
        // fdopendir takes over its descriptor and closedir closes it, so it gets a duplicate and
        // dir stays open for the unlinkat calls.
        const int listing = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
        if (DIR* stream = listing >= 0 ? ::fdopendir(listing) : nullptr) {
            // Names are collected first and unlinked only after the stream is closed, so the
            // folder is not changed while it is being listed.
            std::vector<std::string> names;
            while (const dirent* item = ::readdir(stream)) {
                const std::string_view itemName = item->d_name;
                if (itemName != "." && itemName != "..") names.emplace_back(itemName);
            }
            ::closedir(stream);
            // Plain unlinkat fails on a subfolder; the folder then stays non-empty, and the
            // removal below fails and is logged.
            for (const std::string& item : names) ::unlinkat(dir.get(), item.c_str(), 0);
        } else if (listing >= 0) {
            ::close(listing);
        }
    }
    // ENOENT is silent, so removing a staging folder that is already gone is not reported.
    if (::unlinkat(launcher, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        LogMessage("Can't remove %s: %s", name.c_str(), std::strerror(errno));
}

// Parsed form of the journal: the staging folder's name and the entries in commit order.
struct Journal {
    std::string staging;
    std::vector<StagedEntry> entries;
};

// The layout is the magic, the staging name, then an index and a name for each entry, then "end",
// each field NUL-terminated. For example: magic, "Publish.~42-0.staging", "0", "bin/a", "end".
std::string JournalText(const std::string& staging, const std::vector<StagedEntry>& entries) {
    std::string text(kJournalMagic);
    text += '\0';
    text += staging;
    text += '\0';
    for (const StagedEntry& entry : entries) {
        text += std::to_string(entry.index);
        text += '\0';
        text += WideToUtf8(entry.name);
        text += '\0';
    }
    text += "end";
    text += '\0';
    return text;
}

std::optional<Journal> ParseJournal(const std::string& text) {
    std::vector<std::string_view> fields;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t nul = rest.find('\0');
        // Text whose last field lacks its NUL is treated as cut short and rejected as a whole.
        if (nul == std::string_view::npos) return std::nullopt;  // cut short
        fields.push_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    // Magic, staging name and "end" make three fields and each entry adds two, so a valid count is
    // odd; one entry, for example, gives five.
    if (fields.size() < 3 || fields.front() != kJournalMagic || fields.back() != "end" || fields.size() % 2 != 1)
        return std::nullopt;
    Journal journal;
    journal.staging = std::string(fields[1]);
    // The named folder must have the staging form, so replay and removal act only on such a
    // folder.
    if (StagingOwner(journal.staging) == 0) return std::nullopt;
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
        const std::string_view index = fields[i];
        // At most nine digits, so stoul can neither overflow nor throw here.
        if (index.empty() || index.size() > 9 || index.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        StagedEntry entry;
        entry.index = std::stoul(std::string(index));
        entry.name = Utf8ToWide(fields[i + 1]);
        // Each name must pass the same Components check Forward applies, so a journal with an
        // unusable name is discarded whole.
        if (Components(entry.name).empty()) return std::nullopt;
        journal.entries.push_back(std::move(entry));
    }
    return journal;
}

// ELOOP comes from the symlink check in OpenPublishFolder and gets its own wording.
std::string Describe(const StagedEntry& entry, int error, const char* what) {
    std::string text = "entry " + WideToUtf8(entry.name) + ": ";
    if (error == ELOOP) return text + "a folder on its path is a symlink";
    return text + what;
}

// Moves every staged entry still in the staging folder into place, in order. An entry whose
// staged file is gone was placed by an earlier pass. A file it replaces goes to
// "<index>.old" first, so that Undo can bring it back.
CommitOutcome Forward(int launcher, int staging, const std::vector<StagedEntry>& entries,
                      std::vector<std::string>* created, const WriteFault& fault) {
    for (const StagedEntry& entry : entries) {
        const std::string slot = std::to_string(entry.index);
        const std::string old = slot + std::string(kOldSuffix);
        // A missing staged file means an earlier pass already placed this entry, which lets
        // RecoverInstall rerun Forward over a partly done commit.
        if (!ExistsAt(staging, slot)) continue;
        std::vector<std::string> parts = Components(entry.name);
        if (parts.empty()) return {false, EINVAL, Describe(entry, EINVAL, "unsafe name")};
        const std::string leaf = parts.back();
        parts.pop_back();
        const std::string name = WideToUtf8(entry.name);
        // Each entry's folders are opened afresh from the launcher folder, so no folder is reached
        // through a link.
        Fd folder = OpenPublishFolder(launcher, parts, created, fault, name);
        if (!folder.ok()) return {false, errno, Describe(entry, errno, "cannot make its folder")};
        struct stat info {};
        if (Fault(fault, WriteStep::Place, name) != 0) return {false, errno, Describe(entry, errno, "cannot place")};
        // When "<index>.old" already exists, an earlier pass has saved the original, so it is not
        // saved again and whatever is now at leaf is replaced by the rename below.
        if (ExistsAt(folder.get(), leaf, &info) && !ExistsAt(staging, old)) {
            // A folder where the file belongs is not moved away with whatever it holds.
            if (S_ISDIR(info.st_mode)) return {false, EISDIR, Describe(entry, EISDIR, "a folder holds its name")};
            // The original moves into the staging folder, where Undo looks for it.
            if (::renameat(folder.get(), leaf.c_str(), staging, old.c_str()) != 0)
                return {false, errno, Describe(entry, errno, "cannot move the old file aside")};
        }
        // A failure returns at once; entries already placed stay until the caller runs Undo.
        if (::renameat(staging, slot.c_str(), folder.get(), leaf.c_str()) != 0)
            return {false, errno, Describe(entry, errno, "cannot place")};
    }
    return {true, 0, {}};
}

// Brings back what Forward replaced, last entry first. False when some entry could not be
// restored.
bool Undo(int launcher, int staging, const std::vector<StagedEntry>& entries) {
    bool ok = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const std::string slot = std::to_string(it->index);
        const std::string old = slot + std::string(kOldSuffix);
        // The staged file being gone means Forward placed this entry; "<index>.old" being present
        // means its original was saved.
        const bool placed = !ExistsAt(staging, slot);
        const bool hadOld = ExistsAt(staging, old);
        // Neither holds, so Forward never reached this entry and there is nothing to undo.
        if (!placed && !hadOld) continue;
        std::vector<std::string> parts = Components(it->name);
        if (parts.empty()) continue;
        const std::string leaf = parts.back();
        parts.pop_back();
        // Opened without created, so Undo never makes folders.
        Fd folder = OpenPublishFolder(launcher, parts, nullptr, {}, {});
        if (!folder.ok()) {
            // A missing folder counts as a failure only when an original still waits to go back.
            ok = ok && !hadOld;
            continue;
        }
        if (hadOld) {
            // An entry that was not placed gets its original back only where nothing now holds the
            // name. For example, a saved original whose placing then failed leaves leaf empty, so
            // it is restored.
            if (placed || !ExistsAt(folder.get(), leaf)) {
                if (::renameat(staging, old.c_str(), folder.get(), leaf.c_str()) != 0) ok = false;
            }
        } else if (::unlinkat(folder.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    return ok;
}

std::optional<std::string> ReadJournal(int launcher) {
    // A journal that is missing or cannot be opened reads as none; O_NOFOLLOW refuses a link at
    // its name.
    Fd file(::openat(launcher, kCommitJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok()) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // Interrupted reads are retried; end of file or any other error ends the loop with the
        // text read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Removes "*.~PID-N.tmp" files of processes that no longer run below `root` (not following
// links).
void RemoveDeadTemporaries(const std::filesystem::path& root, bool recursive) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> dead;
    auto consider = [&](const fs::directory_entry& item) {
        std::error_code statError;
        // Symlinks are considered too; unlinking one removes the link, not its target.
        if (!item.is_regular_file(statError) && !item.is_symlink(statError)) return;
        const long owner = TemporaryFileOwner(item.path().filename().string());
        // Only files whose owner no longer runs are collected, so this process's own temporaries
        // are never taken.
        if (owner != 0 && !ProcessRuns(owner)) dead.push_back(item.path());
    };
    if (recursive) {
        // skip_permission_denied and the error code keep the walk from throwing; the first error
        // ends it.
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error))
            consider(*it);
    } else {
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) consider(*it);
    }
    // Files are removed after the walk, so the folders are not changed under the iterator.
    for (const fs::path& path : dead) {
        if (::unlink(path.c_str()) == 0) LogMessage("Removed %s, left by a process that ended", path.c_str());
    }
}

}  // namespace

long TemporaryFileOwner(std::string_view fileName) {
    constexpr std::string_view kSuffix = ".tmp";
    // Take "app.bin.~42-3.tmp": the body is "app.bin.~42-3", rfind finds the last ".~", and
    // OwnerOf("42-3") gives 42.
    if (fileName.size() <= kSuffix.size() || fileName.substr(fileName.size() - kSuffix.size()) != kSuffix) return 0;
    const std::string_view body = fileName.substr(0, fileName.size() - kSuffix.size());
    const std::size_t mark = body.rfind(".~");
    if (mark == std::string_view::npos) return 0;
    return OwnerOf(body.substr(mark + 2));
}

// State behind InstallStaging. Its own mutex guards each object; SlotPath and Commit take
// gInstallMutex second, after it.
struct InstallStaging::Impl {
    std::u16string launcherFolder;
    WriteFault fault;
    std::mutex mutex;
    Fd launcher;
    Fd staging;
    std::string name;
    bool keep = false;  // the journal still needs the staging folder

    // Erasing the name even when keep is set lets a later RecoverInstall in this process replay
    // the journal, since its own PID alone does not protect a folder.
    ~Impl() {
        std::lock_guard lock(gInstallMutex);
        if (staging.ok() && !keep) RemoveStaging(launcher.get(), name);
        gActiveStaging.erase(name);
    }
};

InstallStaging::InstallStaging(const std::u16string& launcherFolder, WriteFault fault)
    : impl_(std::make_unique<Impl>()) {
    impl_->launcherFolder = ToNativeFolder(launcherFolder);
    impl_->fault = std::move(fault);
}

InstallStaging::~InstallStaging() = default;

// True from the staging folder's creation until a successful Commit removes it.
bool InstallStaging::Used() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->staging.ok();
}

std::u16string InstallStaging::SlotPath(std::size_t index) {
    std::lock_guard lock(impl_->mutex);
    Impl& d = *impl_;
    // The folder is made on first use and reused for every later slot.
    if (!d.staging.ok()) {
        if (!d.launcher.ok()) d.launcher = OpenLauncherFolder(d.launcherFolder);
        if (!d.launcher.ok()) return {};
        // Held while the name is picked and registered, so RecoverInstall never sees this folder
        // without its name in gActiveStaging.
        std::lock_guard global(gInstallMutex);
        // Up to 16 names are tried; EEXIST moves on to the next counter value, while any other
        // mkdirat error gives up with errno set.
        for (int attempt = 0; attempt < 16 && !d.staging.ok(); ++attempt) {
            d.name = std::string(kStagingPrefix) + std::to_string(::getpid()) + "-" + std::to_string(gCounter.fetch_add(1)) +
                     std::string(kStagingSuffix);
            if (::mkdirat(d.launcher.get(), d.name.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return {};
            }
            d.staging = Fd(::openat(d.launcher.get(), d.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!d.staging.ok()) return {};
            gActiveStaging.insert(d.name);
        }
        if (!d.staging.ok()) return {};
    }
    // The slot is the entry's index as a decimal file name; index 7, for example, gives
    // "...Publish.~42-0.staging/7".
    return d.launcherFolder + Utf8ToWide(d.name) + u"/" + Utf8ToWide(std::to_string(index));
}

CommitOutcome InstallStaging::Commit(const std::vector<StagedEntry>& entries) {
    std::lock_guard own(impl_->mutex);
    Impl& d = *impl_;
    // No entries means nothing to move, so this succeeds even when no staging folder exists.
    if (entries.empty()) return {true, 0, {}};
    if (!d.staging.ok()) return {false, ENOENT, "nothing staged"};
    std::lock_guard lock(gInstallMutex);

    // The staged bytes reach the disk before the journal says they are there.
    ::syncfs(d.staging.get());
    const std::string journal = JournalText(d.name, entries);
    // Fault hook first, then a synced ReplaceAt; no entry has moved yet, so a failure here leaves
    // "Publish" untouched.
    if (Fault(d.fault, WriteStep::Journal, kCommitJournalName) != 0 ||
        !ReplaceAt(d.launcher.get(), kCommitJournalName, journal.data(), journal.size(), true)) {
        const int error = errno;
        LogMessage("Can't write %s: %s", kCommitJournalName, std::strerror(error));
        return {false, error, std::string("cannot write ") + kCommitJournalName};
    }

    std::vector<std::string> created;
    // created collects the folders Forward makes, so that they can be removed if the commit is
    // undone.
    CommitOutcome outcome = Forward(d.launcher.get(), d.staging.get(), entries, &created, d.fault);
    if (outcome.placed) {
        ::unlinkat(d.launcher.get(), kCommitJournalName, 0);
        RemoveStaging(d.launcher.get(), d.name);
        // Closing staging makes Used false and keeps the destructor from removing the folder a
        // second time.
        d.staging = Fd();
        return outcome;
    }
    LogMessage("Install failed (%s): %s; putting the old files back", outcome.detail.c_str(),
               std::strerror(outcome.osError));
    // Only after a full Undo are the new folders removed, deepest first (AT_REMOVEDIR fails on any
    // that is not empty), and the journal dropped; the destructor then removes the staging folder.
    if (Undo(d.launcher.get(), d.staging.get(), entries)) {
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            ::unlinkat(d.launcher.get(), it->c_str(), AT_REMOVEDIR);
        ::unlinkat(d.launcher.get(), kCommitJournalName, 0);
    } else {
        // The next run's start finishes the commit from the journal.
        LogMessage("Can't put every old file back; the next run completes the install");
        // keep stops the destructor from removing the staging folder that the journal still names.
        d.keep = true;
    }
    return outcome;
}

void RecoverInstall(const std::u16string& launcherFolder) {
    // Held for the whole recovery, so no commit in this process moves files while it runs.
    std::lock_guard lock(gInstallMutex);
    const std::u16string folder = ToNativeFolder(launcherFolder);
    Fd launcher = OpenLauncherFolder(folder);
    if (!launcher.ok()) return;

    std::string kept;  // a staging folder a running process still commits from
    if (const std::optional<std::string> text = ReadJournal(launcher.get())) {
        const std::optional<Journal> journal = ParseJournal(*text);
        const long owner = journal ? StagingOwner(journal->staging) : 0;
        if (!journal) {
            LogMessage("Removing the unreadable %s", kCommitJournalName);
            ::unlinkat(launcher.get(), kCommitJournalName, 0);
        } else if (gActiveStaging.count(journal->staging) ||
                   (owner != static_cast<long>(::getpid()) && ProcessRuns(owner))) {
            kept = journal->staging;
        } else {
            // If the staging folder cannot be opened, done stays true and the journal is simply
            // dropped.
            Fd staging(::openat(launcher.get(), journal->staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            bool done = true;
            if (staging.ok()) {
                std::vector<std::string> created;
                const CommitOutcome outcome = Forward(launcher.get(), staging.get(), journal->entries, &created, {});
                if (outcome.placed) {
                    LogMessage("Completed an interrupted install of %zu entries", journal->entries.size());
                } else {
                    LogMessage("Can't complete an interrupted install (%s); putting the old files back",
                               outcome.detail.c_str());
                    // If Undo also fails, the journal and the folder stay for a later run.
                    done = Undo(launcher.get(), staging.get(), journal->entries);
                }
            }
            if (done) {
                ::unlinkat(launcher.get(), kCommitJournalName, 0);
                // The descriptor is closed before the folder it refers to is removed.
                staging.Reset();
                RemoveStaging(launcher.get(), journal->staging);
            } else {
                kept = journal->staging;
            }
        }
    }

    // Staging folders no journal covers, of processes that ended, and temporary files.
    std::error_code error;
    const std::filesystem::path root(NativePath(folder));
    std::vector<std::string> stale;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const long owner = StagingOwner(name);
        // Only top-level names of the staging form are candidates (owner 0 means any other name),
        // and the kept or active ones are skipped.
        if (owner == 0 || name == kept || gActiveStaging.count(name)) continue;
        // A folder with this process's PID that is neither active nor kept belongs to no live
        // object, so it is stale just like those of ended processes.
        if (owner == static_cast<long>(::getpid()) || !ProcessRuns(owner)) stale.push_back(name);
    }
    for (const std::string& name : stale) {
        LogMessage("Removing %s, left by an install that did not finish", name.c_str());
        RemoveStaging(launcher.get(), name);
    }
    // Temporaries in the launcher folder itself, such as those of ReplaceLauncherFile, are swept
    // first, then those anywhere under "Publish".
    RemoveDeadTemporaries(root, false);
    RemoveDeadTemporaries(root / kPublishFolderName, true);
}

int CheckPublishPath(const std::u16string& launcherFolder, std::u16string_view entryName) {
    std::vector<std::string> parts = Components(entryName);
    // An unusable name gives EINVAL; the leaf is dropped because only folders are checked.
    if (parts.empty()) return EINVAL;
    parts.pop_back();
    Fd launcher = OpenLauncherFolder(ToNativeFolder(launcherFolder));
    if (!launcher.ok()) return errno;
    // Walks as far as the folders exist; a missing one is made by the commit.
    Fd current(::fcntl(launcher.get(), F_DUPFD_CLOEXEC, 0));
    std::vector<std::string> path = {kPublishFolderName};
    path.insert(path.end(), parts.begin(), parts.end());
    for (const std::string& name : path) {
        Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.ok()) {
            current = std::move(next);
            continue;
        }
        const int error = errno;
        struct stat info {};
        // A missing folder ends the walk with 0, since nothing below it can be a link yet.
        if (!ExistsAt(current.get(), name, &info)) return 0;
        return S_ISLNK(info.st_mode) ? ELOOP : error;
    }
    return 0;
}

bool ReplaceLauncherFile(const std::u16string& launcherFolder, const std::string& name, const void* data,
                         std::size_t size) {
    Fd launcher = OpenLauncherFolder(ToNativeFolder(launcherFolder));
    // Not synced, unlike the journal; the rename still swaps the name in one step.
    return launcher.ok() && ReplaceAt(launcher.get(), name, data, size, false);
}
