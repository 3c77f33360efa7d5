// The delta update: rebuilds a run's stale entries from chunks instead of fetching them
// whole. Every chunk the set's index names is looked for first in the installed files (any
// of them, named in the manifest or not: renamed and moved files cost nothing) and in the
// chunk cache a stopped run left; only the rest is fetched from the chunk store, adjacent
// chunks coalesced into few ranged requests that run concurrently. Each fetched chunk is
// checked against its id before it is kept; each rebuilt entry is written to its staging
// slot and checked against its SHA-256 and CRC-32. The run then commits the staged entries
// as it commits any others.
//
// Anything unexpected (an index that does not match the manifest, a refused chunk, a server
// failure) ends with Fallback and the reason: the run then fetches as it would without an
// index. Nothing under "Publish" is changed here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "LauncherModule/Delta/ChunkIndex.h"
#include "LauncherModule/Delta/DeltaPlan.h"
#include "LauncherModule/Download/HttpConnection.h"
#include "LauncherModule/Download/MultiFetch.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Manifest/ManifestEntry.h"

struct DeltaUpdateRequest {
    std::u16string folder;   // the launcher folder, absolute, ending with "/"
    std::string storeUrl;    // the chunk store's URL, ending with "/"
    std::string cachePath;   // the chunk cache file (native path)
    const ChunkIndex* index = nullptr;
    const std::vector<ManifestEntry>* entries = nullptr;  // the manifest
    const std::vector<FileState>* states = nullptr;       // per manifest entry
    std::vector<std::size_t> stale;  // manifest entry numbers to rebuild
    // Where stale entry number k (into `stale`) is staged; empty when it cannot be.
    std::function<std::u16string(std::size_t k)> slot;
    DownloadLimits limits;
    std::stop_token stop;
    unsigned connections = 4;
    CoalesceLimits coalesce;
    // Installed files are read through a window of this many bytes (at least four of the
    // chunker's largest chunks).
    std::size_t readWindow = 8u << 20;
    // Set to the bytes to fetch once they are known, and raised as they arrive. Optional.
    std::atomic<std::uint64_t>* total = nullptr;
    std::atomic<std::uint64_t>* done = nullptr;
    // Called once the plan is made (before anything is fetched). Optional.
    std::function<void(const DeltaPlan&)> planned;
};

struct DeltaUpdateResult {
    enum class End { Staged, Fallback, Stopped } end = End::Fallback;
    std::string why;  // with Fallback
    DeltaPlan plan;
    MultiFetchStats fetch;
    std::size_t cachedChunks = 0;  // chunks the cache already held at the start
    std::vector<std::size_t> staged;  // numbers into `stale`, every one when Staged
    DownloadReport failure;  // with Fallback after a server failure
};

DeltaUpdateResult RunDeltaUpdate(const DeltaUpdateRequest& request);
