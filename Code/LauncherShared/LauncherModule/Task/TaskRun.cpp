#include "LauncherModule/Task/TaskRun.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "Common/Log.h"
#include "Common/InternalCheck.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Download/Downloader.h"
#include "LauncherModule/Download/MultiFetch.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/ManifestReader.h"
#include "LauncherModule/Manifest/SetStatement.h"
#include "LauncherModule/Delta/ChunkCache.h"
#include "LauncherModule/Delta/ChunkIndex.h"
#include "LauncherModule/Task/DeltaUpdate.h"
#include "LauncherModule/Task/EntryWriter.h"
#include "LauncherModule/Task/InstallCommit.h"
#include "LauncherModule/Task/InstalledVersion.h"
#include "LauncherModule/Task/PackageFile.h"

const char* RunEndName(RunEnd end) {
    switch (end) {
        case RunEnd::NotRun: return "not run";
        case RunEnd::Done: return "done";
        case RunEnd::LocalGame: return "local game";
        case RunEnd::ManifestUndecodable: return "manifest undecodable";
        case RunEnd::ManifestRefused: return "manifest refused";
        case RunEnd::ContentRefused: return "content refused";
        case RunEnd::NoSpace: return "not enough disk space";
        case RunEnd::Stopped: return "stopped";
        case RunEnd::ServerUnreachable: return "server unreachable";
        case RunEnd::HttpStatus: return "server error";
        case RunEnd::Stalled: return "stalled";
        case RunEnd::DiskFull: return "disk full";
        case RunEnd::SetRefused: return "set refused";
        case RunEnd::NoThread: return "no thread";
    }
    return "?";
}

void TaskState::SetPhase(int phase) {
    phase_.store(phase);
    UpdateReport([phase](TaskRunReport& report) { report.phases.push_back(phase); });
}

TaskRunReport TaskState::Report() const {
    std::lock_guard lock(mutex_);
    return report_;
}

std::optional<std::uint64_t> FreeSpaceOfFolder(const std::u16string& folder) {
    struct statvfs info {};
    if (::statvfs(NativePath(folder).c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

namespace {

// At most this many workers unpack the whole package's entries.
constexpr unsigned kMaxUnpackThreads = 2;

// The origSize bytes the unpack workers may hold at once: room for the largest entry, or for
// two smaller ones together up to the floor.
std::uint64_t UnpackBudgetBytes(const std::vector<ManifestEntry>& entries, std::uint64_t floor) {
    std::uint64_t largest = 0;
    for (const ManifestEntry& entry : entries) largest = std::max<std::uint64_t>(largest, entry.origSize);
    return std::max(largest, floor);
}

// Hands out the entries to unpack in manifest order. The next entry is handed out only while
// the origSizes of the entries being unpacked leave room for it within the budget; an entry
// larger than the budget waits until it is alone. Handing out in order keeps a large entry
// from being overtaken by a stream of small ones, and a worker only ever waits for entries
// being unpacked, which always finish.
class UnpackQueue {
public:
    UnpackQueue(const std::vector<ManifestEntry>& entries, std::uint64_t budget)
        : entries_(entries), budget_(budget) {}

    // The index of the next entry; nothing when every entry has been handed out.
    std::optional<std::size_t> Take() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] {
            return next_ >= entries_.size() || inFlight_ == 0 || inFlight_ + entries_[next_].origSize <= budget_;
        });
        if (next_ >= entries_.size()) return std::nullopt;
        const std::size_t index = next_++;
        inFlight_ += entries_[index].origSize;
        peak_ = std::max(peak_, inFlight_);
        return index;
    }
    void Done(std::size_t index) {
        {
            std::lock_guard lock(mutex_);
            inFlight_ -= entries_[index].origSize;
        }
        released_.notify_all();
    }
    // The most origSize bytes handed out at once.
    std::uint64_t Peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    const std::vector<ManifestEntry>& entries_;
    const std::uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t next_ = 0;
    std::uint64_t inFlight_ = 0;
    std::uint64_t peak_ = 0;
};

// How many times a download is tried before the run gives up on it.
constexpr int kDownloadAttempts = 4;

// Client errors do not go away by asking again (timeouts and rate limits aside).
bool WorthRetrying(const DownloadReport& failure) {
    if (failure.failure != DownloadFailure::HttpStatus) return true;
    const int status = failure.httpStatus;
    return status < 400 || status >= 500 || status == 408 || status == 429;
}

// The servers of the run: the folder the set's URLs name (the resource server), then the
// channel's mirrors.
std::vector<std::string> ServerBases(const TaskSettings& settings, const PackageSet& set) {
    std::string base = settings.resourceBaseUrl;
    if (set.crcUrl.size() >= set.crcName.size() &&
        set.crcUrl.compare(set.crcUrl.size() - set.crcName.size(), std::string::npos, set.crcName) == 0)
        base = set.crcUrl.substr(0, set.crcUrl.size() - set.crcName.size());
    std::vector<std::string> bases{base};
    bases.insert(bases.end(), settings.resourceMirrors.begin(), settings.resourceMirrors.end());
    return bases;
}

// Whether an unpack result says the bytes that arrived were wrong (rather than the disk).
bool WrongContent(UnpackResult result) {
    return result == UnpackResult::DigestMismatch || result == UnpackResult::CrcMismatch;
}

class Run {
public:
    Run(const TaskSettings& settings, const PackageSet& set, TaskState& state, std::stop_token stop)
        : settings_(settings), set_(set), state_(state), stop_(std::move(stop)),
          folder_(ToNativeFolder(settings.launcherFolder)), limits_(settings.limits),
          servers_(ServerBases(settings, set)), staging_(folder_, settings.writeFault) {
        if (settings.runBudget.count() > 0) {
            const auto deadline = std::chrono::steady_clock::now() + settings.runBudget;
            limits_.deadline = std::min(limits_.deadline, deadline);
        }
    }

    void Execute();

private:
    bool Signed() const { return !settings_.publicKeyHex.empty(); }
    std::u16string InFolder(std::string_view name) const { return folder_ + Utf8ToWide(name); }
    void End(RunEnd end) {
        state_.UpdateReport([end](TaskRunReport& report) { report.end = end; });
    }
    // Ends the run with the reason a download failed for, with a log line that names it.
    void EndWithFailure(const DownloadReport& failure, const std::string& what);
    // Waits before attempt number `attempt` (1 for the first retry); false when the stop
    // request or the run's budget ends the wait.
    bool WaitBeforeRetry(int attempt);
    // Whether attempt number `attempt` of a download that failed with `failure` is made:
    // after the wait (Go), not at all (GiveUp; a spent budget is noted in `failure`), or
    // the run was asked to stop (Stopped, recorded).
    enum class Retry { Go, GiveUp, Stopped };
    Retry RetryAfter(int attempt, DownloadReport& failure);
    bool Stopping() {
        if (!stop_.stop_requested()) return false;
        End(RunEnd::Stopped);
        return true;
    }

    bool ReadVerifiedManifest(bool& haveManifest);
    bool VerifyStatement(const FileBuffer& compressed);
    bool EnoughSpace(FetchKind kind, bool packageCurrent);
    bool WholePackageFetch(bool packageCurrent);
    void UnpackPackage(const PackageFile& package);
    void UnpackFromPackage(const PackageFile& package, const ManifestEntry& entry, std::size_t index);
    bool PerEntryFetch();
    bool BatchedEntryFetch(const std::vector<std::size_t>& batch);
    // Rebuilds the stale entries from chunks when the set has a signed index. Staged: the
    // run commits them; Fallback: fetch as without an index; Ended: the run's end is recorded.
    enum class DeltaOutcome { Staged, Fallback, Ended };
    DeltaOutcome DeltaFetch(const std::vector<FileState>& states);
    bool SomethingInstalled(const std::vector<FileState>& states) const;
    std::optional<ChunkIndex> FetchChunkIndex(std::string& why);
    std::string ChunkCachePath() const { return NativePath(InFolder(set_.setName + kChunkCacheSuffix)); }
    // Unpacks and checks one entry into the run's staging folder, as staged entry `index`.
    UnpackResult Stage(const ManifestEntry& entry, std::size_t index, const std::uint8_t* stored,
                       std::size_t storedSize, int& osError);
    // Puts every staged entry in place at once; false (the reason recorded) when it failed
    // and the installed files are as they were.
    bool CommitStaged();
    // Unpack results other than Written and DigestMismatch: the run cannot end with Done.
    void NoteUnpackFailure(const ManifestEntry& entry, UnpackResult result, int osError);
    unsigned UnpackThreads() const {
        return std::clamp(settings_.unpackThreads, 1u, kMaxUnpackThreads);
    }
    void Record(UnpackResult result) {
        // An entry abandoned for a stop is neither written nor failed: the run ends Stopped.
        if (result == UnpackResult::Stopped) return;
        state_.UpdateReport([result](TaskRunReport& report) {
            if (result == UnpackResult::Written)
                ++report.entriesWritten;
            else
                ++report.entriesFailed;
        });
    }
    DigestCheck Digest() const { return Signed() ? DigestCheck::Require : DigestCheck::Skip; }
    // Asked between the chunks of one entry's unpacking.
    UnpackKeepGoing KeepGoing() const {
        return [stop = stop_](std::uint64_t) { return !stop.stop_requested(); };
    }

    const TaskSettings& settings_;
    const PackageSet& set_;
    TaskState& state_;
    std::stop_token stop_;
    std::u16string folder_;
    DownloadLimits limits_;  // the settings' limits, bounded by the run's budget
    // The resource server and its mirrors, with what the run's downloads learn about them.
    MirrorSet servers_;

    Manifest manifest_;
    std::vector<ManifestEntry> downloadList_;
    // Every entry of the run waits here until all are written; destroyed (with what it
    // holds) unless the commit put them in place.
    InstallStaging staging_;
    std::mutex stagedMutex_;
    std::vector<StagedEntry> staged_;
    // Set by any unpack worker whose entry failed its sha256.
    std::atomic<bool> contentRefused_{false};
    std::optional<Sha256Digest> indexDigest_;  // the chunk index's, from the verified statement
    // The first entry that could not be written for another reason.
    std::mutex unpackFailureMutex_;
    std::optional<DownloadReport> unpackFailure_;
};

void Run::EndWithFailure(const DownloadReport& failure, const std::string& what) {
    RunEnd end = RunEnd::ServerUnreachable;
    switch (failure.failure) {
        case DownloadFailure::None:
        case DownloadFailure::Unreachable: end = RunEnd::ServerUnreachable; break;
        case DownloadFailure::HttpStatus:
        case DownloadFailure::BadResponse: end = RunEnd::HttpStatus; break;
        case DownloadFailure::Stalled: end = RunEnd::Stalled; break;
        case DownloadFailure::WriteFailed: end = RunEnd::DiskFull; break;
    }
    const std::string text = what + ": " + failure.Describe();
    LogMessage("Update of %s ended (%s): %s", set_.setName.c_str(), RunEndName(end), text.c_str());
    state_.UpdateReport([&](TaskRunReport& report) {
        report.end = end;
        report.httpStatus = failure.failure == DownloadFailure::HttpStatus ? failure.httpStatus : 0;
        report.failure = text;
    });
}

bool Run::WaitBeforeRetry(int attempt) {
    const auto wait = settings_.retryWait * (1 << std::min(attempt - 1, 6));
    if (std::chrono::steady_clock::now() + wait >= limits_.deadline) return false;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop_, wait, [] { return false; });
    return !stop_.stop_requested();
}

// Checks the set's signed statement: signed by the channel's key, for these manifest bytes,
// for this set and version, and not older than the signed set installed now.
bool Run::VerifyStatement(const FileBuffer& compressed) {
    const std::u16string statementPath = InFolder(set_.crcName + kSignatureSuffix);
    std::unique_ptr<FileBuffer> statement = ReadFileBuffer(statementPath);
    auto refuse = [&](RunEnd end, const std::string& why) {
        LogMessage("Manifest %s refused: %s", set_.crcName.c_str(), why.c_str());
        state_.UpdateReport([&](TaskRunReport& report) {
            report.end = end;
            report.failure = set_.crcName + ": " + why;
        });
        return false;
    };
    if (!statement) return refuse(RunEnd::ManifestRefused, "no signed statement");
    const StatementResult result =
        VerifySetStatement(statement->data.data(), statement->FileBytes(), compressed.data.data(),
                           compressed.FileBytes(), set_.setName, set_.version, settings_.publicKeyHex);
    switch (result.check) {
        case StatementCheck::Valid: break;
        case StatementCheck::OldForm:
            return refuse(RunEnd::ManifestRefused,
                          "its signature is of the old form, which names no set; publish it again with this "
                          "version's launcher-publish");
        case StatementCheck::OtherSet:
            return refuse(RunEnd::SetRefused, "signed as " + result.claimed.setName + " version " +
                                                  result.claimed.version + ", served as " + set_.setName +
                                                  " version " + set_.version);
        default: return refuse(RunEnd::ManifestRefused, StatementCheckName(result.check));
    }
    indexDigest_ = result.claimed.indexDigest;
    if (const std::optional<std::string> installed = ReadInstalledVersion(folder_);
        installed && IsOlderVersion(set_.version, *installed)) {
        return refuse(RunEnd::SetRefused,
                      "version " + set_.version + " is older than the installed version " + *installed);
    }
    return true;
}

Run::Retry Run::RetryAfter(int attempt, DownloadReport& failure) {
    if (!WorthRetrying(failure)) return Retry::GiveUp;
    if (WaitBeforeRetry(attempt)) return Retry::Go;
    if (Stopping()) return Retry::Stopped;
    failure.Note({DownloadFailure::Stalled, 0, 0, "time budget spent"});
    return Retry::GiveUp;
}

// Reads the ".crc" copy from the folder, checks its signature when a key is configured,
// decodes it and writes "Startup.xml". False ends the run (the reason is recorded);
// haveManifest tells whether entries were read.
bool Run::ReadVerifiedManifest(bool& haveManifest) {
    haveManifest = false;
    const std::u16string crcPath = InFolder(set_.crcName);
    std::unique_ptr<FileBuffer> compressed = ReadFileBuffer(crcPath);
    if (!compressed) {
        if (Signed()) {
            LogMessage("Manifest %s refused: no copy to verify", set_.crcName.c_str());
            End(RunEnd::ManifestRefused);
            return false;
        }
        return true;  // checked with the lists as they are: empty
    }
    if (Signed() && !VerifyStatement(*compressed)) return false;
    std::vector<std::uint8_t> xml;
    if (!DecodeCompressedManifest(compressed->data.data(), compressed->FileBytes(), xml)) {
        End(RunEnd::ManifestUndecodable);
        return false;
    }
    compressed.reset();

    if (settings_.mode == TaskSettings::Mode::Update) {
        // Written under a temporary name and renamed, so a link planted at the name is
        // replaced rather than written through.
        if (!ReplaceLauncherFile(folder_, kManifestFileName, xml.data(), xml.size())) {
            // Going on with empty lists would end the run as if the set were installed.
            const int error = errno;
            LogMessage("Can't write %s: %s", NativePath(InFolder(kManifestFileName)).c_str(), std::strerror(error));
            EndWithFailure({DownloadFailure::WriteFailed, 0, error, kManifestFileName}, "manifest copy");
            return false;
        }
    }
    // The bytes just written (and, when signed, just verified) are the manifest.
    Manifest manifest;
    if (!ParseManifest(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()), manifest))
        return true;
    if (Signed()) {
        for (const ManifestEntry& entry : manifest.entries) {
            if (!entry.sha256) {
                LogMessage("Manifest %s refused: entry %s has no sha256", set_.crcName.c_str(),
                           WideToUtf8(entry.name).c_str());
                End(RunEnd::ManifestRefused);
                return false;
            }
        }
    }
    manifest_ = std::move(manifest);
    haveManifest = true;
    state_.UpdateReport([](TaskRunReport& report) { report.manifestRead = true; });
    return true;
}

// Compares what the fetch and the unpacking will put on the disk with its free space.
bool Run::EnoughSpace(FetchKind kind, bool packageCurrent) {
    const auto probe = settings_.freeSpace ? settings_.freeSpace : FreeSpaceOfFolder;
    const std::optional<std::uint64_t> available = probe(folder_);
    if (!available) return true;  // unknown: the fetch reports its own failures

    std::uint64_t needed = 0;
    const std::vector<ManifestEntry>& written =
        kind == FetchKind::WholePackage ? manifest_.entries : downloadList_;
    if (kind == FetchKind::WholePackage && !packageCurrent) {
        // The package's temporary file, less what an earlier, interrupted download left.
        const std::uint64_t partial = FileSize64(InFolder(set_.pkgName + ".td"));
        needed += manifest_.totalSize - std::min<std::uint64_t>(
                                            partial == kNoFileSize ? 0 : partial, manifest_.totalSize);
    }
    // Every entry is staged before any is put in place: the staged files and the files they
    // replace are all on the disk at once until the commit.
    for (const ManifestEntry& entry : written) needed += entry.origSize;
    if (needed <= *available) return true;
    LogMessage("Not enough free space in %s: %llu bytes needed, %llu available",
               NativePath(folder_).c_str(), static_cast<unsigned long long>(needed),
               static_cast<unsigned long long>(*available));
    End(RunEnd::NoSpace);
    return false;
}

// Fetches the package until it is the one the manifest describes (a few attempts, with
// growing waits between them) and unpacks it. A package that never becomes current is not
// unpacked: the run ends with the reason of the last failure.
bool Run::WholePackageFetch(bool packageCurrent) {
    const std::u16string pkgPath = InFolder(set_.pkgName);
    bool current = packageCurrent;
    DownloadReport failure;
    // After a package from several servers failed its check, each attempt takes it from one
    // server, so that the check tells which one sends it wrong.
    ServerUse use = ServerUse::Spread;
    for (int attempt = 0; attempt < kDownloadAttempts && !current; ++attempt) {
        if (Stopping()) return false;
        if (attempt > 0) {
            const Retry retry = RetryAfter(attempt, failure);
            if (retry == Retry::Stopped) return false;
            if (retry == Retry::GiveUp) break;
        }
        state_.done.store(0);
        state_.arrived.store(0);
        state_.UpdateReport([](TaskRunReport& report) { ++report.packageAttempts; });
        DownloadRequest request;
        request.url = set_.pkgName;
        request.servers = &servers_;
        std::vector<std::size_t> served;
        request.servedBy = &served;
        request.use = use;
        request.mode = DownloadMode::Segmented;
        request.folder = folder_;
        request.progress = &state_.done;
        request.stop = stop_;
        request.limits = limits_;
        DownloadReport report;
        request.report = &report;
        if (DownloadToFile(request) == DownloadOutcome::Stopped || Stopping()) {
            End(RunEnd::Stopped);
            return false;
        }
        current = IsPackageCurrent(pkgPath, manifest_.totalSize, manifest_.crc, stop_);
        if (Stopping()) return false;
        if (!current && !report.Failed()) {
            report = {DownloadFailure::None, 0, 0, "the package does not match its CRC-32"};
            if (servers_.Count() > 1) {
                for (const std::size_t server : served) servers_.NoteFailure(server);
                use = ServerUse::OneServer;
                LogMessage("Package %s from %zu server(s) does not match its CRC-32; the next attempt takes it "
                           "from one server", set_.pkgName.c_str(), served.size());
            }
        }
        failure = report;
    }
    if (!current) {
        if (failure.Failed()) {
            EndWithFailure(failure, "package " + set_.pkgName);
        } else {
            LogMessage("Package %s is damaged (%s); nothing unpacked", set_.pkgName.c_str(), failure.detail.c_str());
            state_.UpdateReport([&](TaskRunReport& report) {
                report.end = RunEnd::ContentRefused;
                report.failure = "package " + set_.pkgName + " damaged";
            });
        }
        return false;
    }
    // As every attempt does, the check of the package that is now current starts done at 0.
    state_.done.store(0);

    state_.SetPhase(PhaseChecking);
    std::optional<PackageFile> package = PackageFile::Open(pkgPath);
    if (!package) {
        EndWithFailure({DownloadFailure::WriteFailed, 0, errno, "cannot open"}, "package " + set_.pkgName);
        return false;
    }

    if (Signed() && manifest_.sha256) {
        // One pass over the package before anything is written: a tampered package leaves
        // every installed file as it was.
        Sha256Digest digest{};
        if (!Sha256OfFile(pkgPath, digest, stop_)) {
            if (Stopping()) return false;
            LogMessage("Package %s cannot be read; nothing unpacked", set_.pkgName.c_str());
            contentRefused_ = true;
            return true;
        }
        if (digest != *manifest_.sha256) {
            LogMessage("Package %s does not match its sha256; nothing unpacked", set_.pkgName.c_str());
            contentRefused_ = true;
            return true;
        }
    }

    UnpackPackage(*package);
    return true;
}

// Unpacks every entry of the manifest, current ones included. The workers take the entries
// in manifest order; each holds one entry's mapped bytes and output at a time. Each result
// goes into the report as its entry ends (the counters do not depend on the order), and a
// stop request is honoured before each entry.
void Run::UnpackPackage(const PackageFile& package) {
    const std::vector<ManifestEntry>& entries = manifest_.entries;
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(UnpackThreads(), std::max<std::size_t>(entries.size(), 1)));
    UnpackQueue queue(entries, UnpackBudgetBytes(entries, settings_.unpackBudgetFloor));
    auto work = [&] {
        for (std::optional<std::size_t> index; (index = queue.Take());) {
            const bool stopping = Stopping();
            if (!stopping) UnpackFromPackage(package, entries[*index], *index);
            queue.Done(*index);
            if (stopping) return;
        }
    };
    {
        std::vector<std::jthread> helpers;
        // A helper that cannot be started leaves its share to this thread.
        for (unsigned t = 1; t < threads; ++t)
            if (!AddThread(helpers, "unpack", work)) break;
        work();
    }
    state_.UpdateReport([peak = queue.Peak()](TaskRunReport& report) { report.unpackPeakBytes = peak; });
}

void Run::UnpackFromPackage(const PackageFile& package, const ManifestEntry& entry, std::size_t index) {
    std::optional<MappedBytes> stored = package.Map(entry.startPos, entry.dataSize);
    if (!stored) {
        LogMessage("Entry %s lies outside the package", WideToUtf8(entry.name).c_str());
        NoteUnpackFailure(entry, UnpackResult::RangeInvalid, 0);
        Record(UnpackResult::RangeInvalid);
        return;
    }
    int osError = 0;
    const UnpackResult result = Stage(entry, index, stored->data(), stored->size(), osError);
    if (result == UnpackResult::DigestMismatch) contentRefused_ = true;
    NoteUnpackFailure(entry, result, osError);
    Record(result);
}

UnpackResult Run::Stage(const ManifestEntry& entry, std::size_t index, const std::uint8_t* stored,
                        std::size_t storedSize, int& osError) {
    // A folder on the entry's path that is a link could lead the commit outside "Publish".
    if (const int error = CheckPublishPath(folder_, entry.name)) {
        osError = error;
        LogMessage("Entry %s: %s; not written", WideToUtf8(entry.name).c_str(),
                   error == ELOOP ? "a folder on its path is a symlink" : std::strerror(error));
        return UnpackResult::WriteFailed;
    }
    const std::u16string slot = staging_.SlotPath(index);
    if (slot.empty()) {
        osError = errno;
        LogMessage("Can't make the staging folder in %s: %s", NativePath(folder_).c_str(), std::strerror(osError));
        return UnpackResult::WriteFailed;
    }
    const UnpackResult result =
        UnpackEntry(entry, stored, storedSize, slot, Digest(), KeepGoing(), &osError, settings_.writeFault);
    if (result == UnpackResult::Written) {
        std::lock_guard lock(stagedMutex_);
        staged_.push_back({index, entry.name});
    }
    return result;
}

bool Run::CommitStaged() {
    std::vector<StagedEntry> entries;
    {
        std::lock_guard lock(stagedMutex_);
        entries = staged_;
    }
    if (entries.empty()) return true;
    // Manifest order: of two entries with one name, the later one wins, as it always has.
    std::sort(entries.begin(), entries.end(),
              [](const StagedEntry& a, const StagedEntry& b) { return a.index < b.index; });
    const CommitOutcome outcome = staging_.Commit(entries);
    if (!outcome.placed) {
        EndWithFailure({DownloadFailure::WriteFailed, 0, outcome.osError, outcome.detail}, "install");
        return false;
    }
    LogMessage("Installed %zu entries of %s", entries.size(), set_.setName.c_str());
    state_.UpdateReport([n = entries.size()](TaskRunReport& report) { report.entriesInstalled = n; });
    return true;
}

void Run::NoteUnpackFailure(const ManifestEntry& entry, UnpackResult result, int osError) {
    if (result == UnpackResult::Written || result == UnpackResult::DigestMismatch) return;
    std::lock_guard lock(unpackFailureMutex_);
    if (unpackFailure_) return;  // the first one names the cause
    const std::string name = WideToUtf8(entry.name);
    if (result == UnpackResult::WriteFailed || result == UnpackResult::NotOpened)
        unpackFailure_ = DownloadReport{DownloadFailure::WriteFailed, 0, osError,
                                        "entry " + name + (osError == ELOOP ? ": a folder on its path is a symlink" : "")};
    else
        unpackFailure_ = DownloadReport{DownloadFailure::None, 0, 0, "entry " + name + " damaged"};
}

// Small entries are fetched many at once over a few reused connections (one round trip
// each would dominate thousands of them); each is staged as its bytes are complete.
bool Run::BatchedEntryFetch(const std::vector<std::size_t>& batch) {
    std::vector<RangeAsk> asks;
    for (const std::size_t index : batch)
        asks.push_back({set_.pkgUrl, downloadList_[index].startPos, downloadList_[index].dataSize});
    MultiFetchOptions options;
    options.connections = settings_.deltaConnections;
    options.attempts = kDownloadAttempts;
    options.retryWait = settings_.retryWait;
    options.limits = limits_;
    options.stop = stop_;
    options.progress = &state_.arrived;
    DownloadReport failure;
    const MultiFetchEnd end = FetchRanges(
        asks, options,
        [&](std::size_t k, std::vector<std::uint8_t>& bytes) {
            const std::size_t index = batch[k];
            const ManifestEntry& entry = downloadList_[index];
            LogMessage("downloading: %s", WideToUtf8(entry.name).c_str());
            LogMessage("num bytes download: %d\n", static_cast<int>(bytes.size()));
            state_.done.fetch_add(entry.dataSize);
            int osError = 0;
            const UnpackResult result = Stage(entry, index, bytes.data(), bytes.size(), osError);
            if (result == UnpackResult::DigestMismatch) contentRefused_ = true;
            NoteUnpackFailure(entry, result, osError);
            Record(result);
            return !Stopping();
        },
        &failure);
    if (end == MultiFetchEnd::Stopped || Stopping()) {
        End(RunEnd::Stopped);
        return false;
    }
    if (end != MultiFetchEnd::Complete) {
        EndWithFailure(failure, "entries of " + set_.pkgName);
        return false;
    }
    return true;
}

// Fetches each stale entry's stored bytes (a few attempts each, with growing waits) and
// writes it. An entry that cannot be fetched ends the run with the reason: the entries
// after it would meet the same server.
bool Run::PerEntryFetch() {
    std::vector<std::size_t> batch;
    for (std::size_t index = 0; index < downloadList_.size(); ++index) {
        const std::uint32_t size = downloadList_[index].dataSize;
        if (size > 0 && size <= settings_.batchedEntryBytes) batch.push_back(index);
    }
    if (batch.size() > 1 && !BatchedEntryFetch(batch)) return false;
    if (batch.size() <= 1) batch.clear();
    for (std::size_t index = 0; index < downloadList_.size(); ++index) {
        const ManifestEntry& entry = downloadList_[index];
        if (std::binary_search(batch.begin(), batch.end(), index)) continue;
        if (Stopping()) return false;
        const std::string nameUtf8 = WideToUtf8(entry.name);
        LogMessage("downloading: %s", nameUtf8.c_str());

        // Bytes that fail the entry's checks are fetched again from a server that did not
        // send them, while there is one.
        std::vector<std::size_t> blamed;
        for (bool first = true;; first = false) {
            std::vector<std::uint8_t> downloadBytes;
            std::vector<std::size_t> served;
            DownloadOutcome outcome = DownloadOutcome::Complete;
            DownloadReport failure;
            for (int attempt = 0; entry.dataSize > 0 && attempt < kDownloadAttempts; ++attempt) {
                if (attempt > 0) {
                    const Retry retry = RetryAfter(attempt, failure);
                    if (retry == Retry::Stopped) return false;
                    if (retry == Retry::GiveUp) break;
                }
                RangeRequest request;
                request.url = set_.pkgName;
                request.servers = &servers_;
                request.servedBy = &served;
                request.offset = entry.startPos;
                request.length = entry.dataSize;
                request.stop = stop_;
                request.limits = limits_;
                request.report = &failure;
                // The display's finer count: the entries before this one, then this one's bytes
                // as they arrive.
                state_.arrived.store(state_.done.load());
                request.progress = &state_.arrived;
                outcome = DownloadRangeToMemory(request, downloadBytes);
                if (outcome == DownloadOutcome::Complete || outcome == DownloadOutcome::Stopped) break;
            }
            LogMessage("num bytes download: %d\n", static_cast<int>(downloadBytes.size()));
            if (first) state_.done.fetch_add(entry.dataSize);
            state_.arrived.store(state_.done.load());
            if (outcome == DownloadOutcome::Stopped || Stopping()) {
                End(RunEnd::Stopped);
                return false;
            }
            // An empty stored range (an empty file kept as it is) needs no bytes from the server.
            const bool nothingArrived =
                entry.dataSize > 0 && !LAUNCHER_CHECK(downloadBytes.size() > 0, "LauncherTask");
            if (nothingArrived || outcome != DownloadOutcome::Complete) {
                LogMessage("Entry %s arrived incomplete (%s); not written", nameUtf8.c_str(),
                           DownloadOutcomeName(outcome));
                Record(UnpackResult::RangeInvalid);
                EndWithFailure(failure, "entry " + nameUtf8);
                return false;
            }
            int osError = 0;
            const UnpackResult result = Stage(entry, index, downloadBytes.data(), downloadBytes.size(), osError);
            if (WrongContent(result) && servers_.Count() > 1 && !served.empty()) {
                for (const std::size_t server : served) {
                    servers_.NoteFailure(server);
                    if (std::find(blamed.begin(), blamed.end(), server) == blamed.end()) blamed.push_back(server);
                }
                if (blamed.size() < servers_.Count()) {
                    LogMessage("Entry %s from %s failed its check; fetched again from another server",
                               nameUtf8.c_str(), servers_.Url(served.front(), set_.pkgName).c_str());
                    continue;
                }
            }
            if (result == UnpackResult::DigestMismatch) contentRefused_ = true;
            NoteUnpackFailure(entry, result, osError);
            Record(result);
            break;
        }
    }
    return true;
}

// Fetches "<set>.cdx" and checks it against the digest the verified statement names; the
// index must describe this set and version.
std::optional<ChunkIndex> Run::FetchChunkIndex(std::string& why) {
    const std::string name = set_.setName + kChunkIndexSuffix;
    DownloadRequest request;
    request.url = settings_.resourceBaseUrl + name;
    request.folder = folder_;
    request.stop = stop_;
    request.limits = limits_;
    // Checked against the signed digest only once it is here: its size is bounded first, so
    // a server cannot fill the disk or the memory with it.
    request.maxSize = kMaxChunkIndexBytes;
    DownloadReport failure;
    request.report = &failure;
    if (DownloadToFile(request) != DownloadOutcome::Complete) {
        why = "no chunk index (" + (failure.Failed() ? failure.Describe() : std::string("not fetched")) + ")";
        return std::nullopt;
    }
    std::unique_ptr<FileBuffer> bytes = ReadFileBuffer(InFolder(name));
    if (!bytes) {
        why = "the chunk index cannot be read";
        return std::nullopt;
    }
    if (Sha256Of(bytes->data.data(), bytes->FileBytes()) != *indexDigest_) {
        why = "the chunk index does not match the signed statement";
        return std::nullopt;
    }
    std::optional<ChunkIndex> index = DecodeChunkIndex(bytes->data.data(), bytes->FileBytes());
    if (!index) {
        why = "the chunk index is malformed";
        return std::nullopt;
    }
    if (index->setName != set_.setName || index->version != set_.version) {
        why = "the chunk index describes " + index->setName + " version " + index->version;
        return std::nullopt;
    }
    return index;
}

// Whether any installed file could give chunks: with none, a delta update would fetch every
// chunk, and one segmented download of the package does that better.
bool Run::SomethingInstalled(const std::vector<FileState>& states) const {
    for (const FileState state : states)
        if (state != FileState::Missing && state != FileState::NotAFile) return true;
    std::error_code error;
    const std::filesystem::path publish = NativePath(InFolder(kPublishFolderName));
    return std::filesystem::is_directory(std::filesystem::symlink_status(publish, error)) &&
           !std::filesystem::is_empty(publish, error);
}

Run::DeltaOutcome Run::DeltaFetch(const std::vector<FileState>& states) {
    auto fallback = [&](const std::string& why) {
        LogMessage("Delta update of %s not used (%s); fetching as without a chunk index", set_.setName.c_str(),
                   why.c_str());
        state_.UpdateReport([&](TaskRunReport& report) {
            report.deltaFallback = why;
            report.fetch = FetchKind::None;
        });
        {
            std::lock_guard lock(stagedMutex_);
            staged_.clear();
        }
        return DeltaOutcome::Fallback;
    };
    // Chunks another set's stopped update kept are of no use to this one.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(NativePath(folder_), error)) {
        const std::string name = item.path().filename().string();
        if (name.ends_with(kChunkCacheSuffix) && name != set_.setName + kChunkCacheSuffix &&
            item.symlink_status(error).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(item.path(), error);
    }
    for (const ManifestEntry& entry : downloadList_) {
        // The ordinary path names a folder link on an entry's path as the run's failure.
        if (CheckPublishPath(folder_, entry.name) != 0)
            return fallback("a folder on the path of " + WideToUtf8(entry.name) + " cannot be written");
    }
    std::string why;
    const std::optional<ChunkIndex> index = FetchChunkIndex(why);
    if (Stopping()) return DeltaOutcome::Ended;
    if (!index) return fallback(why);
    // The staged entries and the files they replace are on the disk at once until the commit.
    if (!EnoughSpace(FetchKind::PerEntry, false)) return DeltaOutcome::Ended;

    std::uint64_t setBytes = 0;
    for (const ManifestEntry& entry : manifest_.entries) setBytes += entry.origSize;
    DeltaUpdateRequest request;
    request.folder = folder_;
    request.storeUrl = settings_.resourceBaseUrl + kChunkStoreFolder;
    request.cachePath = ChunkCachePath();
    request.index = &*index;
    request.entries = &manifest_.entries;
    request.states = &states;
    for (std::size_t i = 0; i < manifest_.entries.size(); ++i)
        if (states[i] != FileState::Current) request.stale.push_back(i);
    request.slot = [this](std::size_t k) { return staging_.SlotPath(k); };
    request.limits = limits_;
    request.stop = stop_;
    request.connections = settings_.deltaConnections;
    request.coalesce.maxRequest = settings_.deltaMaxRequestBytes;
    request.readWindow = settings_.deltaReadWindowBytes;
    request.total = &state_.total;
    request.done = &state_.done;
    request.planned = [&](const DeltaPlan& plan) {
        state_.setBytes.store(setBytes);
        state_.reusedBytes.store(plan.reusedBytes);
        state_.rebuiltBytes.store(plan.targetBytes);
        state_.arrived.store(0);
        state_.UpdateReport([&](TaskRunReport& report) {
            report.fetch = FetchKind::Delta;
            report.setBytes = setBytes;
            report.deltaTargetBytes = plan.targetBytes;
            report.deltaReusedBytes = plan.reusedBytes;
            report.deltaFetchBytes = plan.fetchBytes;
            report.deltaRequests = plan.requests.size();
        });
        state_.SetPhase(PhaseDownloading);
    };
    DeltaUpdateResult result = RunDeltaUpdate(request);
    state_.arrived.store(state_.done.load());
    state_.UpdateReport([&](TaskRunReport& report) {
        report.deltaRequestsMade = result.fetch.requests;
        report.deltaConnections = result.fetch.connections;
        report.deltaCachedChunks = result.cachedChunks;
    });
    if (result.end == DeltaUpdateResult::End::Stopped || Stopping()) {
        End(RunEnd::Stopped);
        return DeltaOutcome::Ended;
    }
    if (result.end == DeltaUpdateResult::End::Fallback) return fallback(result.why);
    {
        std::lock_guard lock(stagedMutex_);
        for (const std::size_t k : result.staged) staged_.push_back({k, manifest_.entries[request.stale[k]].name});
    }
    state_.UpdateReport([&](TaskRunReport& report) { report.entriesWritten += result.staged.size(); });
    return DeltaOutcome::Staged;
}

void Run::Execute() {

    state_.UpdateReport([](TaskRunReport& report) {
        const std::vector<int> phases = std::move(report.phases);
        report = TaskRunReport{};
        report.phases = phases;
    });
    if (settings_.localGame) {
        End(RunEnd::LocalGame);
        return;
    }
    // What an earlier run left: a commit a crash cut short is finished (or undone), and the
    // temporary files of processes that were killed are removed.
    if (settings_.mode == TaskSettings::Mode::Update) RecoverInstall(folder_);

    // A manifest (or its statement) that is refused, or cannot be decoded, is fetched again
    // from a server that did not send it, while there is one.
    bool haveManifest = false;
    std::vector<std::size_t> blamed;
    while (true) {
        std::vector<std::size_t> served;
        if (settings_.mode == TaskSettings::Mode::Update) {
            DownloadRequest request;
            request.url = set_.crcName;
            request.servers = &servers_;
            request.servedBy = &served;
            request.folder = folder_;
            request.stop = stop_;
            request.limits = limits_;
            DownloadReport failure;
            request.report = &failure;
            const bool fetched = DownloadToFile(request) == DownloadOutcome::Complete;
            if (Stopping()) return;
            // Without a fresh copy the run goes on with the one an earlier run of this version
            // left; without any, the server's answer is the reason the run ends.
            if (!fetched && FileSize64(InFolder(set_.crcName)) == kNoFileSize) {
                EndWithFailure(failure, "manifest " + set_.crcName);
                return;
            }
            if (Signed()) {
                request.url = set_.crcName + kSignatureSuffix;
                (void)DownloadToFile(request);
            }
            if (Stopping()) return;
        }
        if (ReadVerifiedManifest(haveManifest)) break;
        const RunEnd end = state_.End().end;
        const bool refused =
            end == RunEnd::ManifestRefused || end == RunEnd::SetRefused || end == RunEnd::ManifestUndecodable;
        if (!refused || servers_.Count() < 2 || served.empty()) return;
        for (const std::size_t server : served) {
            servers_.NoteFailure(server);
            if (std::find(blamed.begin(), blamed.end(), server) == blamed.end()) blamed.push_back(server);
        }
        if (blamed.size() >= servers_.Count()) return;
        LogMessage("Manifest %s from %s refused (%s); fetched again from another server", set_.crcName.c_str(),
                   servers_.Url(served.front(), set_.crcName).c_str(), RunEndName(end));
        state_.UpdateReport([](TaskRunReport& report) {
            report.end = RunEnd::NotRun;
            report.failure.clear();
        });
    }

    state_.SetPhase(PhaseChecking);
    // A repair reads every installed file whole and, where the manifest has one, compares
    // its SHA-256 as well.
    const std::vector<FileState> states =
        CheckEntries(manifest_.entries, folder_, stop_, settings_.checkThreads,
                     settings_.deepCheck ? CheckDepth::Deep : CheckDepth::Crc);
    if (Stopping()) return;
    std::uint64_t storedBytes = 0;
    std::uint64_t neededBytes = 0;
    for (std::size_t i = 0; i < manifest_.entries.size(); ++i) {
        storedBytes += manifest_.entries[i].dataSize;
        if (states[i] != FileState::Current) {
            neededBytes += manifest_.entries[i].dataSize;
            downloadList_.push_back(manifest_.entries[i]);
        }
    }
    state_.UpdateReport([&](TaskRunReport& report) {
        report.manifestList = manifest_.entries;
        report.downloadList = downloadList_;
        report.storedBytes = storedBytes;
        report.neededBytes = neededBytes;
    });

    if (neededBytes != 0 && settings_.mode == TaskSettings::Mode::Update && settings_.delta && indexDigest_ &&
        SomethingInstalled(states)) {
        const DeltaOutcome delta = DeltaFetch(states);
        if (delta == DeltaOutcome::Ended) return;
        if (delta == DeltaOutcome::Staged) {
            if (!CommitStaged()) return;
            // The chunks fetched are in place now; the next update starts a cache of its own.
            ::unlink(ChunkCachePath().c_str());
            neededBytes = 0;  // installed: nothing more to fetch
        }
    }
    if (neededBytes != 0 && settings_.mode == TaskSettings::Mode::Update) {
        // Strictly more than half of all stored bytes: one segmented download of the package.
        const FetchKind kind = neededBytes * 2 > storedBytes ? FetchKind::WholePackage : FetchKind::PerEntry;
        state_.UpdateReport([kind](TaskRunReport& report) { report.fetch = kind; });
        const bool packageCurrent =
            kind == FetchKind::WholePackage &&
            IsPackageCurrent(InFolder(set_.pkgName), manifest_.totalSize, manifest_.crc, stop_);
        if (Stopping()) return;
        if (!EnoughSpace(kind, packageCurrent)) return;
        state_.setBytes.store(0);
        state_.reusedBytes.store(0);
        state_.rebuiltBytes.store(0);
        state_.total.store(kind == FetchKind::WholePackage ? manifest_.totalSize : neededBytes);
        state_.done.store(0);
        state_.arrived.store(0);
        state_.SetPhase(PhaseDownloading);
        const bool fetched = kind == FetchKind::WholePackage ? WholePackageFetch(packageCurrent) : PerEntryFetch();
        if (stop_.stop_requested()) {
            End(RunEnd::Stopped);
            return;
        }
        if (!fetched) return;  // the reason is recorded
        if (contentRefused_) {
            // The game must not start from files that failed verification.
            LogMessage("Content of %s failed verification; the game is not started", set_.setName.c_str());
            state_.UpdateReport([](TaskRunReport& report) {
                report.end = RunEnd::ContentRefused;
                report.failure = "content does not match its sha256";
            });
            return;
        }
        if (unpackFailure_) {
            if (unpackFailure_->Failed()) {
                EndWithFailure(*unpackFailure_, "unpack");
            } else {
                LogMessage("Content of %s is damaged (%s); the game is not started", set_.setName.c_str(),
                           unpackFailure_->detail.c_str());
                state_.UpdateReport([this](TaskRunReport& report) {
                    report.end = RunEnd::ContentRefused;
                    report.failure = unpackFailure_->detail;
                });
            }
            return;
        }
        if (!CommitStaged()) return;
    }
    // The signed version now installed: an older set is refused from here on.
    if (Signed() && haveManifest && settings_.mode == TaskSettings::Mode::Update)
        WriteInstalledVersion(folder_, set_.version);
    state_.SetPhase(PhaseDone);
    End(RunEnd::Done);
}

}  // namespace

void RunLauncherTask(const TaskSettings& settings, const PackageSet& set, TaskState& state,
                     std::stop_token stop) {
    Run run(settings, set, state, std::move(stop));
    run.Execute();
}
