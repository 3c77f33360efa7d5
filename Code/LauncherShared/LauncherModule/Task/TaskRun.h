// One run of the launcher task: fetch and decode the manifest, check every installed file,
// fetch what is missing or stale (the whole package or entry by entry) and write it under
// "Publish". The run writes its phase and byte counters into a TaskState that windows (or
// the command-line tool) read from other threads. A run installs all of its entries or
// none: each is unpacked and checked into a staging folder first, and they are put in place
// together only when the run has succeeded (InstallCommit.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "LauncherModule/Download/HttpConnection.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Manifest/ManifestEntry.h"
#include "LauncherModule/Manifest/PackageSet.h"
#include "LauncherModule/Task/LauncherTask.h"
#include "LauncherModule/Task/WriteFault.h"

// What a run is asked to do; fixed when the run starts.
struct TaskSettings {
    std::u16string launcherFolder;  // absolute, ending with "/"
    std::string resourceBaseUrl;    // ends with "/"
    // Mirrors holding the same files, tried after the resource server in this order (base
    // URLs ending with "/"); empty: the resource server alone.
    std::vector<std::string> resourceMirrors;
    PackageArch arch = PackageArch::Default;
    // Hex Ed25519 key of the channel's content; empty: unsigned content is accepted.
    std::string publicKeyHex;
    bool localGame = false;  // "-localgame": the run ends at once
    enum class Mode {
        Update,      // fetch and write what is stale
        VerifyOnly,  // read the manifest copy already in the folder, check, fetch nothing
    } mode = Mode::Update;
    DownloadLimits limits;
    // A failed download is tried again after this wait, doubled for each further attempt.
    std::chrono::milliseconds retryWait{2000};
    // Every transfer of the run ends by this long after the run started; zero: no budget.
    std::chrono::seconds runBudget{0};
    // Installed files are checked by SHA-256 where the manifest carries one (a repair),
    // instead of by size and CRC-32 alone.
    bool deepCheck = false;
    unsigned checkThreads = 2;  // threads that checksum installed files
    // Stale entries are rebuilt from chunks (fetching only the chunks no installed file
    // holds) when the signed statement names a chunk index; off: always as without one.
    bool delta = true;
    unsigned deltaConnections = 4;  // chunk requests running at once
    // The most bytes one chunk request asks for (adjacent chunks are asked for together up
    // to this); a stopped update keeps every request that had completed. Tests lower it.
    std::uint64_t deltaMaxRequestBytes = 4u << 20;
    // In the per-entry fetch, stale entries of at most this many stored bytes are fetched
    // many at once (deltaConnections of them) over reused connections; larger ones one after
    // another. 0: every entry one after another.
    std::uint32_t batchedEntryBytes = 4u << 20;
    // Installed files are cut into chunks through a read window of this size. Tests lower it.
    std::size_t deltaReadWindowBytes = 8u << 20;
    // Threads that unpack the whole package's entries: 1 unpacks them one after another, 2
    // (the most) unpacks two at once while their sizes together fit the unpack budget.
    unsigned unpackThreads = 2;
    // Two entries are unpacked at once only while their origSizes together stay within the
    // larger of this and the largest entry, so the second worker adds at most this much
    // memory. Tests lower it.
    std::uint64_t unpackBudgetFloor = 48ull << 20;
    // Free bytes of the file system holding the folder; nothing when unknown. Tests replace
    // it to play a full disk.
    std::function<std::optional<std::uint64_t>(const std::u16string& folder)> freeSpace;
    // Tests play a failing disk (or a crash) at a chosen write of the run with this.
    WriteFault writeFault;
};

enum class FetchKind { None, WholePackage, PerEntry, Delta };

// How a run ended.
enum class RunEnd {
    NotRun,             // no run yet, or still running
    Done,               // phase 6
    LocalGame,          // local-game mode: nothing done
    ManifestUndecodable,// the ".crc" could not be decoded: phase stays 1
    ManifestRefused,    // a key is configured and the manifest is unsigned or tampered
    ContentRefused,     // a key is configured and the package or an entry failed its sha256
    NoSpace,            // the fetch would not fit on the disk; nothing fetched
    Stopped,            // a stop request ended the run
    ServerUnreachable,  // no connection could be made to the resource server
    HttpStatus,         // the server answered with an error status (TaskRunReport::httpStatus)
    Stalled,            // a transfer stalled or trickled, or the run's time budget ran out
    DiskFull,           // a file could not be written (no space left, or another write error)
    SetRefused,         // the set is signed for another name or version, or is older than the installed one
    NoThread,           // the run's thread could not be started: phase stays 1
};
const char* RunEndName(RunEnd end);

// What a run did, for the command-line tool and the tests.
struct TaskRunReport {
    RunEnd end = RunEnd::NotRun;
    FetchKind fetch = FetchKind::None;
    bool manifestRead = false;            // a manifest was decoded and parsed
    std::vector<int> phases;              // every phase written, in order
    std::vector<ManifestEntry> manifestList;  // every entry of the manifest, document order
    std::vector<ManifestEntry> downloadList;  // entries found missing or stale
    std::uint64_t storedBytes = 0;        // sum of all dataSize
    std::uint64_t neededBytes = 0;        // sum of the stale entries' dataSize
    int packageAttempts = 0;              // downloads of the whole package started
    std::size_t entriesWritten = 0;       // entries unpacked, checked and staged
    std::size_t entriesInstalled = 0;     // staged entries the commit put in place (all or none)
    std::size_t entriesFailed = 0;        // entries that could not be fetched or unpacked
    std::uint64_t unpackPeakBytes = 0;    // most origSize bytes of the package unpacked at once
    int httpStatus = 0;                   // the error status, when the run ended with RunEnd::HttpStatus
    // The delta update (FetchKind::Delta), or why it was not used (deltaFallback).
    std::string deltaFallback;
    std::uint64_t setBytes = 0;           // sum of all origSize
    std::uint64_t deltaTargetBytes = 0;   // bytes of the entries rebuilt
    std::uint64_t deltaReusedBytes = 0;   // of those, found locally (installed files, chunk cache)
    std::uint64_t deltaFetchBytes = 0;    // bytes asked of the chunk store
    std::size_t deltaRequests = 0;        // ranged requests planned
    std::size_t deltaRequestsMade = 0;    // requests made, retries included
    std::size_t deltaConnections = 0;     // connections opened for them
    std::size_t deltaCachedChunks = 0;    // chunks an earlier, stopped run had fetched
    std::string failure;                  // a short text on why the run did not end with Done
};

// The values shared between a running run and its readers.
class TaskState {
public:
    void SetPhase(int phase);
    int Phase() const { return phase_.load(); }
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> arrived{0};  // see TaskProgressValues::arrived
    std::atomic<std::uint64_t> setBytes{0};     // see TaskProgressValues::setBytes
    std::atomic<std::uint64_t> reusedBytes{0};  // see TaskProgressValues::reusedBytes
    std::atomic<std::uint64_t> rebuiltBytes{0}; // see TaskProgressValues::rebuiltBytes

    TaskRunReport Report() const;
    // The report's end and httpStatus alone, cheap enough for a window's timer.
    TaskEndValues End() const {
        std::lock_guard lock(mutex_);
        return TaskEndValues{report_.end, report_.httpStatus};
    }
    // Called by the run's threads only (the writers); readers take copies through Report().
    template <typename F>
    void UpdateReport(F&& change) {
        std::lock_guard lock(mutex_);
        change(report_);
    }

private:
    std::atomic<int> phase_{PhaseIdle};
    mutable std::mutex mutex_;
    TaskRunReport report_;
};

// Runs one version's update on the calling thread. Honours the stop request between
// chunks, entries and attempts.
void RunLauncherTask(const TaskSettings& settings, const PackageSet& set, TaskState& state,
                     std::stop_token stop);

// The default free-space probe (statvfs).
std::optional<std::uint64_t> FreeSpaceOfFolder(const std::u16string& folder);
