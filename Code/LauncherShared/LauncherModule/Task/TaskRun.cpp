#include "LauncherModule/Task/TaskRun.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <thread>

#include "App/Log/Log.h"
#include "Common/InternalCheck.h"
#include "LauncherModule/Download/Downloader.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/ManifestReader.h"
#include "LauncherModule/Task/EntryWriter.h"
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

class Run {
public:
    Run(const TaskSettings& settings, const PackageSet& set, TaskState& state, std::stop_token stop)
        : settings_(settings), set_(set), state_(state), stop_(std::move(stop)),
          folder_(ToNativeFolder(settings.launcherFolder)) {}

    void Execute();

private:
    bool Signed() const { return !settings_.publicKeyHex.empty(); }
    std::u16string InFolder(std::string_view name) const { return folder_ + Utf8ToWide(name); }
    void End(RunEnd end) {
        state_.UpdateReport([end](TaskRunReport& report) { report.end = end; });
    }
    bool Stopping() {
        if (!stop_.stop_requested()) return false;
        End(RunEnd::Stopped);
        return true;
    }

    bool ReadVerifiedManifest(bool& haveManifest);
    bool EnoughSpace(FetchKind kind, bool packageCurrent);
    void WholePackageFetch(bool packageCurrent);
    void UnpackPackage(const PackageFile& package);
    void UnpackFromPackage(const PackageFile& package, const ManifestEntry& entry);
    void PerEntryFetch();
    unsigned UnpackThreads() const {
        return std::clamp(settings_.unpackThreads, 1u, kMaxUnpackThreads);
    }
    void Record(UnpackResult result) {
        state_.UpdateReport([result](TaskRunReport& report) {
            if (result == UnpackResult::Written)
                ++report.entriesWritten;
            else
                ++report.entriesFailed;
        });
    }
    DigestCheck Digest() const { return Signed() ? DigestCheck::Require : DigestCheck::Skip; }

    const TaskSettings& settings_;
    const PackageSet& set_;
    TaskState& state_;
    std::stop_token stop_;
    std::u16string folder_;

    Manifest manifest_;
    std::vector<ManifestEntry> downloadList_;
    // Set by any unpack worker whose entry failed its sha256.
    std::atomic<bool> contentRefused_{false};
};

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
    if (Signed()) {
        std::unique_ptr<FileBuffer> signature = ReadFileBuffer(crcPath + Utf8ToWide(kSignatureSuffix));
        if (!signature || !VerifyContentSignature(compressed->data.data(), compressed->FileBytes(),
                                                  signature->data.data(), signature->FileBytes(),
                                                  settings_.publicKeyHex)) {
            LogMessage("Manifest %s refused: not signed by the channel's key", set_.crcName.c_str());
            End(RunEnd::ManifestRefused);
            return false;
        }
    }
    std::vector<std::uint8_t> xml;
    if (!DecodeCompressedManifest(compressed->data.data(), compressed->FileBytes(), xml)) {
        End(RunEnd::ManifestUndecodable);
        return false;
    }
    compressed.reset();

    if (settings_.mode == TaskSettings::Mode::Update) {
        const std::string startupPath = NativePath(InFolder(kManifestFileName));
        std::FILE* file = std::fopen(startupPath.c_str(), "wbe");
        if (!file) return true;  // nothing read: the lists stay empty
        const bool written = std::fwrite(xml.data(), 1, xml.size(), file) == xml.size();
        if (std::fclose(file) != 0 || !written) LogMessage("Can't write %s", startupPath.c_str());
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
    std::uint64_t largest = 0;
    std::uint64_t second = 0;
    for (const ManifestEntry& entry : written) {
        const std::uint64_t existing = FileSize64(EntryInstallPath(entry, folder_));
        const std::uint64_t present = existing == kNoFileSize ? 0 : existing;
        if (entry.origSize > present) needed += entry.origSize - present;
        if (entry.origSize > largest) {
            second = largest;
            largest = entry.origSize;
        } else {
            second = std::max<std::uint64_t>(second, entry.origSize);
        }
    }
    // The temporary files beside their targets while they are written: one, or, when two
    // workers unpack the package, two whose sizes together stay within the unpack budget.
    if (kind == FetchKind::WholePackage && UnpackThreads() > 1)
        needed += std::min(largest + second, UnpackBudgetBytes(written, settings_.unpackBudgetFloor));
    else
        needed += largest;
    if (needed <= *available) return true;
    LogMessage("Not enough free space in %s: %llu bytes needed, %llu available",
               NativePath(folder_).c_str(), static_cast<unsigned long long>(needed),
               static_cast<unsigned long long>(*available));
    End(RunEnd::NoSpace);
    return false;
}

void Run::WholePackageFetch(bool packageCurrent) {
    const std::u16string pkgPath = InFolder(set_.pkgName);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (Stopping()) return;
        state_.done.store(0);
        // The first attempt's test was made before the free-space check.
        const bool current = attempt == 0 ? packageCurrent
                                          : IsPackageCurrent(pkgPath, manifest_.totalSize, manifest_.crc);
        if (current) break;
        if (Stopping()) return;
        state_.UpdateReport([](TaskRunReport& report) { ++report.packageAttempts; });
        DownloadRequest request;
        request.url = set_.pkgUrl;
        request.mode = DownloadMode::Segmented;
        request.folder = folder_;
        request.progress = &state_.done;
        request.stop = stop_;
        request.limits = settings_.limits;
        if (DownloadToFile(request) == DownloadOutcome::Stopped || Stopping()) {
            End(RunEnd::Stopped);
            return;
        }
    }

    state_.SetPhase(PhaseChecking);
    MakeFolderTree(folder_ + Utf8ToWide(kPublishFolderName));
    std::optional<PackageFile> package = PackageFile::Open(pkgPath);
    if (!package) return;

    if (Signed() && manifest_.sha256) {
        // One pass over the package before anything is written: a tampered package leaves
        // every installed file as it was.
        Sha256Digest digest{};
        if (!Sha256OfFile(pkgPath, digest) || digest != *manifest_.sha256) {
            LogMessage("Package %s does not match its sha256; nothing unpacked", set_.pkgName.c_str());
            contentRefused_ = true;
            return;
        }
    }

    UnpackPackage(*package);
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
            if (!stopping) UnpackFromPackage(package, entries[*index]);
            queue.Done(*index);
            if (stopping) return;
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
        work();
    }
    state_.UpdateReport([peak = queue.Peak()](TaskRunReport& report) { report.unpackPeakBytes = peak; });
}

void Run::UnpackFromPackage(const PackageFile& package, const ManifestEntry& entry) {
    const std::u16string target = EntryInstallPath(entry, folder_);
    MakeFolderTree(SplitPath(target).folder);
    std::optional<MappedBytes> stored = package.Map(entry.startPos, entry.dataSize);
    if (!stored) {
        LogMessage("Entry %s lies outside the package", WideToUtf8(entry.name).c_str());
        Record(UnpackResult::RangeInvalid);
        return;
    }
    const UnpackResult result = UnpackEntry(entry, stored->data(), stored->size(), target, Digest());
    if (result == UnpackResult::DigestMismatch) contentRefused_ = true;
    Record(result);
}

void Run::PerEntryFetch() {
    for (const ManifestEntry& entry : downloadList_) {
        if (Stopping()) return;
        const std::u16string target = EntryInstallPath(entry, folder_);
        MakeFolderTree(SplitPath(target).folder);
        const std::string nameUtf8 = WideToUtf8(entry.name);
        LogMessage("downloading: %s", nameUtf8.c_str());

        std::vector<std::uint8_t> downloadBytes;
        DownloadOutcome outcome = DownloadOutcome::Complete;
        if (entry.dataSize > 0) {
            RangeRequest request;
            request.url = set_.pkgUrl;
            request.offset = entry.startPos;
            request.length = entry.dataSize;
            request.stop = stop_;
            request.limits = settings_.limits;
            outcome = DownloadRangeToMemory(request, downloadBytes);
        }
        LogMessage("num bytes download: %d\n", static_cast<int>(downloadBytes.size()));
        state_.done.fetch_add(entry.dataSize);
        if (outcome == DownloadOutcome::Stopped || Stopping()) {
            End(RunEnd::Stopped);
            return;
        }
        // An empty stored range (an empty file kept as it is) needs no bytes from the server.
        if (entry.dataSize > 0 && !LAUNCHER_CHECK(downloadBytes.size() > 0, "LauncherTask")) {
            Record(UnpackResult::RangeInvalid);
            continue;
        }
        if (outcome != DownloadOutcome::Complete) {
            LogMessage("Entry %s arrived incomplete (%s); not written", nameUtf8.c_str(),
                       DownloadOutcomeName(outcome));
            Record(UnpackResult::RangeInvalid);
            continue;
        }
        const UnpackResult result =
            UnpackEntry(entry, downloadBytes.data(), downloadBytes.size(), target, Digest());
        if (result == UnpackResult::DigestMismatch) contentRefused_ = true;
        Record(result);
    }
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

    if (settings_.mode == TaskSettings::Mode::Update) {
        DownloadRequest request;
        request.url = set_.crcUrl;
        request.folder = folder_;
        request.stop = stop_;
        request.limits = settings_.limits;
        (void)DownloadToFile(request);
        if (Signed() && !Stopping()) {
            request.url = set_.crcUrl + kSignatureSuffix;
            (void)DownloadToFile(request);
        }
        if (Stopping()) return;
    }

    bool haveManifest = false;
    if (!ReadVerifiedManifest(haveManifest)) return;

    state_.SetPhase(PhaseChecking);
    const std::vector<FileState> states =
        CheckEntries(manifest_.entries, folder_, stop_, settings_.checkThreads);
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

    if (neededBytes != 0 && settings_.mode == TaskSettings::Mode::Update) {
        // Strictly more than half of all stored bytes: one segmented download of the package.
        const FetchKind kind = neededBytes * 2 > storedBytes ? FetchKind::WholePackage : FetchKind::PerEntry;
        state_.UpdateReport([kind](TaskRunReport& report) { report.fetch = kind; });
        const bool packageCurrent =
            kind == FetchKind::WholePackage &&
            IsPackageCurrent(InFolder(set_.pkgName), manifest_.totalSize, manifest_.crc);
        if (Stopping()) return;
        if (!EnoughSpace(kind, packageCurrent)) return;
        state_.total.store(kind == FetchKind::WholePackage ? manifest_.totalSize : neededBytes);
        state_.done.store(0);
        state_.SetPhase(PhaseDownloading);
        if (kind == FetchKind::WholePackage)
            WholePackageFetch(packageCurrent);
        else
            PerEntryFetch();
        if (stop_.stop_requested()) {
            End(RunEnd::Stopped);
            return;
        }
        if (contentRefused_) {
            // The game must not start from files that failed verification.
            LogMessage("Content of %s failed verification; the game is not started", set_.setName.c_str());
            End(RunEnd::ContentRefused);
            return;
        }
    }
    state_.SetPhase(PhaseDone);
    End(RunEnd::Done);
}

}  // namespace

void RunLauncherTask(const TaskSettings& settings, const PackageSet& set, TaskState& state,
                     std::stop_token stop) {
    Run run(settings, set, state, std::move(stop));
    run.Execute();
}
