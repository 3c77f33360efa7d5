/*
 * Plans a delta fetch in two passes. The first walks each target file's chunk list, adds up target
 * and reused bytes, and queues every chunk not at hand exactly once, along with the bases a
 * ZstdOnBase chunk needs. The second sorts the queue by pack and offset and merges neighbouring
 * chunks into ranged requests within the gap and size limits. fetchBytes is summed last from the
 * finished requests, so it includes any gap bytes the merging pulls in.
 */
#include "LauncherModule/Delta/DeltaPlan.h"

#include <algorithm>

DeltaPlan PlanDelta(const ChunkIndex& index, const std::vector<std::uint32_t>& targets,
                    const std::function<bool(const ChunkId&)>& have, const CoalesceLimits& limits) {
    DeltaPlan plan;
    // Marks chunk numbers already queued, so a chunk shared by several files, or used twice in
    // one, is fetched once.
    std::vector<bool> wanted(index.chunks.size(), false);
    std::vector<std::uint32_t> missing;
    for (const std::uint32_t target : targets) {
        // Each target must be a valid number into index.files, and each chunk or base number a
        // valid number into index.chunks; neither is checked here.
        const IndexedFile& file = index.files[target];
        plan.targetBytes += file.size;
        for (const std::uint32_t number : file.chunks) {
            const IndexedChunk& chunk = index.chunks[number];
            if (have(chunk.id)) {
                plan.reusedBytes += chunk.size;
                continue;
            }
            // A chunk used twice is fetched once; its second use counts as reused.
            if (wanted[number]) {
                plan.reusedBytes += chunk.size;
                continue;
            }
            wanted[number] = true;
            missing.push_back(number);
            // A chunk stored on bases needs their bytes to be decoded.
            if (chunk.codec == ChunkCodec::ZstdOnBase)
                for (const std::uint32_t base : chunk.bases)
                    if (!wanted[base] && !have(index.chunks[base].id)) {
                        wanted[base] = true;
                        missing.push_back(base);
                    }
        }
    }
    // Sorting puts each pack's chunks in rising offset order, which the merge loop relies on
    // because it only ever compares a chunk with the last request.
    std::sort(missing.begin(), missing.end(), [&](std::uint32_t a, std::uint32_t b) {
        const IndexedChunk& x = index.chunks[a];
        const IndexedChunk& y = index.chunks[b];
        return x.pack != y.pack ? x.pack < y.pack : x.offset < y.offset;
    });
    for (const std::uint32_t number : missing) {
        const IndexedChunk& chunk = index.chunks[number];
        plan.fetchChunkBytes += chunk.size;
        ++plan.fetchChunks;
        if (!plan.requests.empty()) {
            PlannedRequest& last = plan.requests.back();
            const std::uint64_t end = last.offset + last.length;
            // Requests use storedSize (the bytes in the pack), while fetchChunkBytes above uses
            // the decoded size.
            const std::uint64_t chunkEnd = chunk.offset + chunk.storedSize;
            // Example: the last request is at 1000 with length 500 (end 1500) and maxGap is 100. A
            // chunk at 1550 with storedSize 200 has a gap of 50, so the request grows to length
            // 750 if that is within maxRequest. A chunk at 1700 would start a new request. The
            // offset >= end test keeps the subtraction from wrapping.
            if (last.pack == chunk.pack && chunk.offset >= end && chunk.offset - end <= limits.maxGap &&
                chunkEnd - last.offset <= limits.maxRequest) {
                last.length = chunkEnd - last.offset;
                last.chunks.push_back(number);
                continue;
            }
            // Two index entries naming overlapping stored bytes: the second joins the first
            // request when it lies inside it.
            if (last.pack == chunk.pack && chunk.offset < end && chunkEnd <= end) {
                last.chunks.push_back(number);
                continue;
            }
        }
        // A single chunk larger than maxRequest still becomes one request of its own size.
        plan.requests.push_back({chunk.pack, chunk.offset, chunk.storedSize, {number}});
    }
    for (const PlannedRequest& request : plan.requests) plan.fetchBytes += request.length;
    return plan;
}
