#include "LauncherModule/Task/DeltaUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Common/Log.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Delta/ChunkCache.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Manifest/Sha256.h"

namespace {

std::string SlashName(const std::u16string& name) {
    std::string text = WideToUtf8(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A regular file opened for reading without following a link; -1 when it is not one. Opened
// without blocking: a FIFO at an installed file's place would otherwise hold the open until
// some writer comes (reads of a regular file are not affected).
Fd OpenRegular(const std::string& path, std::uint64_t& size) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Fd();
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

// Runs work(i) for every i below count on this thread and, where the machine has a second
// core, one more (a thread that cannot be started leaves its share to this one). Each i is
// taken once; what work writes must be its own slot.
template <typename Work>
void OnTwoCores(std::size_t count, const char* what, const Work& work) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::jthread> helpers;
    if (count > 1 && std::thread::hardware_concurrency() >= 2) (void)AddThread(helpers, what, worker);
    worker();
}

// Where a chunk can be read locally: an installed file at an offset. A chunk cut from the file
// in this run carries the CRC-32 of its bytes then: reading it back is checked against that,
// not by hashing it again.
struct LocalChunk {
    std::uint32_t source = 0;
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
    bool crcKnown = false;
};

class DeltaRun {
public:
    explicit DeltaRun(const DeltaUpdateRequest& request) : r_(request), index_(*request.index) {}

    DeltaUpdateResult Execute();

private:
    DeltaUpdateResult Fallback(std::string why) {
        LogMessage("Delta update not used: %s", why.c_str());
        result_.end = DeltaUpdateResult::End::Fallback;
        result_.why = std::move(why);
        return std::move(result_);
    }
    bool Stopping() const { return r_.stop.stop_requested(); }
    std::string PublishPath(const std::string& name) const { return NativePath(r_.folder) + "Publish/" + name; }
    // A chunk the update needs, found in an installed file.
    struct Found {
        ChunkId id;
        std::uint64_t offset = 0;
        std::uint32_t crc = 0;
    };
    // Cuts an installed file into chunks and lists the ones the update needs, in file order;
    // fd stays open only when there are some. Reads nothing but the file and needed_.
    void ChunkInstalledFile(const std::string& path, Fd& fd, std::vector<Found>& found) const;
    // Cuts the files (two at a time where there are two cores) and notes where each needed
    // chunk is, the earliest file in `paths` first.
    void ChunkInstalledFiles(const std::vector<std::string>& paths);
    bool Rebuild(std::size_t k, std::string& why);
    // The chunk's bytes, from an installed file or the cache; with `crc`, their CRC-32 too.
    bool LocalBytes(const ChunkId& id, std::uint32_t size, std::vector<std::uint8_t>& bytes,
                    std::uint32_t* crc = nullptr);

    const DeltaUpdateRequest& r_;
    const ChunkIndex& index_;
    DeltaUpdateResult result_;
    std::vector<std::uint32_t> targets_;  // index file per stale entry
    std::unordered_set<ChunkId, ChunkIdHash> needed_;
    std::vector<std::string> sources_;
    std::vector<Fd> sourceFds_;
    std::unordered_map<ChunkId, LocalChunk, ChunkIdHash> local_;
    std::optional<ChunkCache> cache_;
};

// Reads the file through one window of a few MiB (never mapped whole: memory stays flat
// however large the archives are); a chunk is cut only where the window holds the chunker's
// maximum, or the file's end.
void DeltaRun::ChunkInstalledFile(const std::string& path, Fd& kept, std::vector<Found>& found) const {
    std::uint64_t size = 0;
    Fd fd = OpenRegular(path, size);
    if (fd.get() < 0 || size == 0) return;
    const Chunker chunker(index_.params);
    const std::size_t window = std::max<std::size_t>(r_.readWindow, 4 * index_.params.maxSize);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(window, size)));
    std::uint64_t bufferStart = 0;  // file offset of buffer[0]
    std::size_t filled = 0;
    std::size_t at = 0;             // next chunk's start in the buffer
    while (!Stopping()) {
        if (filled - at < index_.params.maxSize && bufferStart + filled < size) {
            // Keep what is not cut yet and read on behind it.
            std::copy(buffer.begin() + static_cast<long>(at), buffer.begin() + static_cast<long>(filled), buffer.begin());
            bufferStart += at;
            filled -= at;
            at = 0;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - filled, size - (bufferStart + filled)));
            if (!ReadAllAt(fd.get(), buffer.data() + filled, want, bufferStart + filled)) break;
            filled += want;
        }
        if (at >= filled) break;
        const std::size_t length = chunker.Cut(buffer.data() + at, filled - at);
        const ChunkId id = ChunkIdOf(buffer.data() + at, length);
        // local_ holds the chunks of current files here, and is not changed while files are cut.
        if (needed_.count(id) && !local_.count(id)) found.push_back(Found{id, bufferStart + at, Crc32(buffer.data() + at, length)});
        at += length;
    }
    if (!found.empty()) kept = std::move(fd);
}

void DeltaRun::ChunkInstalledFiles(const std::vector<std::string>& paths) {
    std::vector<Fd> fds(paths.size());
    std::vector<std::vector<Found>> found(paths.size());
    OnTwoCores(paths.size(), "delta chunking", [&](std::size_t i) {
        if (!Stopping()) ChunkInstalledFile(paths[i], fds[i], found[i]);
    });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto source = static_cast<std::uint32_t>(sources_.size());
        bool used = false;
        for (const Found& f : found[i])
            if (local_.emplace(f.id, LocalChunk{source, f.offset, f.crc, true}).second) used = true;
        // A file that shrank or could not be read further gives what was found before: those
        // chunks name this file as their source, so it is kept as one.
        if (used) {
            sources_.push_back(paths[i]);
            sourceFds_.push_back(std::move(fds[i]));
        }
    }
}

bool DeltaRun::LocalBytes(const ChunkId& id, std::uint32_t size, std::vector<std::uint8_t>& bytes,
                          std::uint32_t* crc) {
    if (const auto it = local_.find(id); it != local_.end()) {
        const LocalChunk& local = it->second;
        bytes.resize(size);
        // The installed file is read again: it must still hold the chunk. The CRC-32 of what
        // was cut from it tells a file changed since; the SHA-256 of every rebuilt entry and
        // the id of every chunk decoded on bases still stand behind each byte.
        if (ReadAllAt(sourceFds_[local.source].get(), bytes.data(), size, local.offset)) {
            const std::uint32_t actual = local.crcKnown || crc ? Crc32(bytes.data(), size) : 0;
            if (local.crcKnown ? actual == local.crc : ChunkIdOf(bytes.data(), size) == id) {
                if (crc) *crc = actual;
                return true;
            }
        }
    }
    if (!cache_ || !cache_->Read(id, bytes) || bytes.size() != size) return false;
    if (crc) *crc = Crc32(bytes.data(), size);
    return true;
}

bool DeltaRun::Rebuild(std::size_t k, std::string& why) {
    const ManifestEntry& entry = (*r_.entries)[r_.stale[k]];
    const IndexedFile& file = index_.files[targets_[k]];
    const std::u16string slot = r_.slot(k);
    if (slot.empty()) {
        why = "no staging slot for " + file.path;
        return false;
    }
    Fd out(::open(NativePath(slot).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) {
        why = "cannot write the staged " + file.path;
        return false;
    }
    Sha256Stream sha;
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t number : file.chunks) {
        if (Stopping()) return false;
        const IndexedChunk& chunk = index_.chunks[number];
        std::uint32_t chunkCrc = 0;
        if (!LocalBytes(chunk.id, chunk.size, bytes, &chunkCrc)) {
            why = "chunk " + ChunkIdHex(chunk.id) + " of " + file.path + " is not at hand";
            return false;
        }
        if (!WriteAllToFd(out.get(), bytes.data(), bytes.size())) {
            why = "cannot write the staged " + file.path;
            return false;
        }
        sha.Update(bytes.data(), bytes.size());
        crc = Crc32Combine(crc, chunkCrc, bytes.size());
    }
    const Sha256Digest digest = sha.Finish();
    if (!entry.sha256 || digest != *entry.sha256 || crc != entry.origCRC) {
        why = file.path + " rebuilt does not match its SHA-256";
        return false;
    }
    return true;
}

DeltaUpdateResult DeltaRun::Execute() {
    // Every entry to rebuild must be in the index, as the signed manifest describes it.
    std::unordered_map<std::string, std::uint32_t> byPath;
    for (std::uint32_t i = 0; i < index_.files.size(); ++i) byPath.emplace(index_.files[i].path, i);
    for (const std::size_t number : r_.stale) {
        const ManifestEntry& entry = (*r_.entries)[number];
        const auto it = byPath.find(SlashName(entry.name));
        if (it == byPath.end()) return Fallback("the index lacks " + SlashName(entry.name));
        const IndexedFile& file = index_.files[it->second];
        if (!entry.sha256 || file.sha256 != *entry.sha256 || file.size != entry.origSize)
            return Fallback("the index describes " + file.path + " otherwise than the manifest");
        targets_.push_back(it->second);
        for (const std::uint32_t number : file.chunks) {
            const IndexedChunk& chunk = index_.chunks[number];
            needed_.insert(chunk.id);
            for (const std::uint32_t base : chunk.bases) needed_.insert(index_.chunks[base].id);
        }
    }

    // The chunks at hand: the installed files that are current are where the index says
    // (their chunks need not be computed); every other file below "Publish" is cut in chunks.
    std::unordered_set<std::string> named;
    for (std::size_t i = 0; i < r_.entries->size(); ++i) {
        const ManifestEntry& entry = (*r_.entries)[i];
        const std::string name = SlashName(entry.name);
        named.insert(name);
        const auto it = byPath.find(name);
        if ((*r_.states)[i] != FileState::Current || it == byPath.end()) continue;
        const IndexedFile& file = index_.files[it->second];
        if (file.size != entry.origSize || !entry.sha256 || file.sha256 != *entry.sha256) continue;
        std::uint64_t size = 0;
        Fd fd = OpenRegular(PublishPath(name), size);
        if (fd.get() < 0 || size != file.size) continue;
        const auto source = static_cast<std::uint32_t>(sources_.size());
        std::uint64_t offset = 0;
        for (const std::uint32_t number : file.chunks) {
            const IndexedChunk& chunk = index_.chunks[number];
            if (needed_.count(chunk.id) && !local_.count(chunk.id)) local_[chunk.id] = LocalChunk{source, offset};
            offset += chunk.size;
        }
        sources_.push_back(PublishPath(name));
        sourceFds_.push_back(std::move(fd));
    }
    std::vector<std::string> donors;
    for (const std::size_t number : r_.stale) donors.push_back(PublishPath(SlashName((*r_.entries)[number].name)));
    std::error_code error;
    const std::filesystem::path publish = NativePath(r_.folder) + "Publish";
    for (auto it = std::filesystem::recursive_directory_iterator(publish, error);
         !error && it != std::filesystem::recursive_directory_iterator() && !Stopping(); it.increment(error)) {
        if (it->symlink_status(error).type() != std::filesystem::file_type::regular) continue;
        const std::string relative = it->path().lexically_relative(publish).generic_string();
        if (named.count(relative) || relative.ends_with(".tmp")) continue;
        donors.push_back(it->path().string());
    }
    if (!Stopping()) ChunkInstalledFiles(donors);
    if (Stopping()) {
        result_.end = DeltaUpdateResult::End::Stopped;
        return std::move(result_);
    }

    cache_ = ChunkCache::Open(r_.cachePath, index_.params.maxSize);
    if (!cache_) return Fallback("cannot open the chunk cache " + r_.cachePath);
    result_.cachedChunks = cache_->Count();

    result_.plan = PlanDelta(
        index_, targets_, [&](const ChunkId& id) { return local_.count(id) != 0 || cache_->Has(id); }, r_.coalesce);
    const DeltaPlan& plan = result_.plan;
    if (r_.total) r_.total->store(plan.fetchBytes);
    if (r_.done) r_.done->store(0);
    if (r_.planned) r_.planned(plan);
    LogMessage("Delta update: %llu bytes to fetch in %zu requests, %llu of %llu bytes reused",
               static_cast<unsigned long long>(plan.fetchBytes), plan.requests.size(),
               static_cast<unsigned long long>(plan.reusedBytes), static_cast<unsigned long long>(plan.targetBytes));

    std::vector<RangeAsk> asks;
    for (const PlannedRequest& request : plan.requests)
        asks.push_back({r_.storeUrl + index_.packs[request.pack], request.offset, request.length});
    MultiFetchOptions options;
    options.connections = r_.connections;
    options.limits = r_.limits;
    options.stop = r_.stop;
    options.progress = r_.done;
    std::string refused;
    std::vector<std::uint8_t> decoded, bases, one;
    // Chunks stored on bases that arrive in a later request wait for them here.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> waiting;
    // Checks a fetched chunk against its id and keeps it in the cache (a chunk stored on
    // bases is kept decoded: the cache never depends on another chunk).
    auto keep = [&](std::uint32_t number, const std::uint8_t* stored) {
        const IndexedChunk& chunk = index_.chunks[number];
        const bool onBase = chunk.codec == ChunkCodec::ZstdOnBase;
        // The bases' bytes one after the other (the index bounds how many there are).
        bases.clear();
        for (const std::uint32_t base : chunk.bases) {
            if (!LocalBytes(index_.chunks[base].id, index_.chunks[base].size, one)) {
                refused = "a base of chunk " + ChunkIdHex(chunk.id) + " is not at hand";
                return false;
            }
            bases.insert(bases.end(), one.begin(), one.end());
        }
        if (!DecodeChunk(chunk.codec, stored, chunk.storedSize, chunk.size, decoded, onBase ? &bases : nullptr) ||
            ChunkIdOf(decoded.data(), decoded.size()) != chunk.id) {
            refused = "chunk " + ChunkIdHex(chunk.id) + " from " + index_.packs[chunk.pack] + " does not match its id";
            return false;
        }
        const bool added = onBase ? cache_->Add(chunk.id, chunk.size, ChunkCodec::Raw, decoded.data(), decoded.size())
                                  : cache_->Add(chunk.id, chunk.size, chunk.codec, stored, chunk.storedSize);
        if (!added) refused = "cannot write the chunk cache " + r_.cachePath;
        return added;
    };
    const MultiFetchEnd fetched = FetchRanges(
        asks, options,
        [&](std::size_t i, std::vector<std::uint8_t>& bytes) {
            const PlannedRequest& request = plan.requests[i];
            for (const std::uint32_t number : request.chunks) {
                const IndexedChunk& chunk = index_.chunks[number];
                const std::uint8_t* stored = bytes.data() + (chunk.offset - request.offset);
                const bool basesAtHand = std::all_of(chunk.bases.begin(), chunk.bases.end(), [&](std::uint32_t base) {
                    return local_.count(index_.chunks[base].id) != 0 || cache_->Has(index_.chunks[base].id);
                });
                if (!basesAtHand) {
                    waiting.emplace_back(number, std::vector<std::uint8_t>(stored, stored + chunk.storedSize));
                    continue;
                }
                if (!keep(number, stored)) return false;
            }
            return true;
        },
        &result_.failure, &result_.fetch);
    if (fetched == MultiFetchEnd::Complete)
        for (const auto& [number, stored] : waiting)
            if (!keep(number, stored.data())) return Fallback(refused);
    if (fetched == MultiFetchEnd::Stopped || Stopping()) {
        result_.end = DeltaUpdateResult::End::Stopped;
        return std::move(result_);
    }
    if (fetched != MultiFetchEnd::Complete)
        return Fallback(!refused.empty() ? refused : "the chunk store failed: " + result_.failure.Describe());

    // Entries are rebuilt two at a time where there are two cores: each reads its chunks with
    // pread (installed files, the cache) and writes a staging slot of its own.
    const std::size_t count = r_.stale.size();
    std::vector<std::string> whys(count);
    std::unique_ptr<bool[]> rebuilt(new bool[count]());
    std::atomic<bool> failed{false};
    OnTwoCores(count, "delta rebuild", [&](std::size_t k) {
        if (failed.load() || Stopping()) return;
        rebuilt[k] = Rebuild(k, whys[k]);
        if (!rebuilt[k]) failed.store(true);
    });
    for (std::size_t k = 0; k < count; ++k) {
        if (!rebuilt[k]) {
            if (Stopping()) {
                result_.end = DeltaUpdateResult::End::Stopped;
                return std::move(result_);
            }
            // The first entry that failed names the cause (one never tried did not fail).
            if (whys[k].empty()) continue;
            return Fallback(whys[k]);
        }
        result_.staged.push_back(k);
    }
    if (failed.load()) return Fallback("an entry could not be rebuilt");
    result_.end = DeltaUpdateResult::End::Staged;
    return std::move(result_);
}

}  // namespace

DeltaUpdateResult RunDeltaUpdate(const DeltaUpdateRequest& request) {
    DeltaRun run(request);
    return run.Execute();
}
