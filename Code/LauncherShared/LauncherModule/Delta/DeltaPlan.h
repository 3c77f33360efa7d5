// What a launcher must fetch to rebuild some files of a set: the chunks of those files that
// it has neither in an installed file nor in its chunk cache, each once, grouped into few
// ranged requests. Chunks that lie next to each other in a pack (as a changed region's new
// chunks do) become one request.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "LauncherModule/Delta/ChunkIndex.h"

struct CoalesceLimits {
    // Two missing chunks with at most this many unneeded bytes between them are fetched
    // with one request (the bytes between are fetched too). 0: only touching chunks.
    std::uint64_t maxGap = 0;
    // No request asks for more than this (unless one chunk is larger): several requests
    // run at once, and each one's bytes are held in memory until they are checked.
    std::uint64_t maxRequest = 4u << 20;
};

struct PlannedRequest {
    std::uint32_t pack = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::vector<std::uint32_t> chunks;  // numbers into the index, in pack order
};

struct DeltaPlan {
    std::vector<PlannedRequest> requests;
    std::uint64_t fetchBytes = 0;       // bytes the requests ask for
    std::uint64_t fetchChunkBytes = 0;  // the fetched chunks' bytes once decoded
    std::size_t fetchChunks = 0;        // the bases of chunks stored on bases included
    std::uint64_t targetBytes = 0;      // bytes of the files to rebuild
    std::uint64_t reusedBytes = 0;      // of those, bytes found locally (installed or cached)
};

// `targets`: numbers of the files (in index.files) to rebuild. `have`: whether a chunk is
// at hand locally.
DeltaPlan PlanDelta(const ChunkIndex& index, const std::vector<std::uint32_t>& targets,
                    const std::function<bool(const ChunkId&)>& have, const CoalesceLimits& limits = {});
