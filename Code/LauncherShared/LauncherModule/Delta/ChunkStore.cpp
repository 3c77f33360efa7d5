/*
 * Builds a set's chunk index while adding new chunks to the publisher's store. Open reads the
 * catalog and remembers every chunk whose pack file still exists. Add either reuses a known chunk
 * or appends its stored bytes to a temporary pack while hashing them. EnterIndex gives each chunk,
 * after its bases, a number in the index on first use and maps its catalog pack to an index pack.
 * Finish renames the temporary pack to its hash name, records that name, and rewrites the catalog
 * through a temporary file. Begin must come before the Add calls, and Finish after them.
 */
#include "LauncherModule/Delta/ChunkStore.h"

#include <sodium.h>
#include <unistd.h>

#include <iterator>

// Kept out of the header, so only this file needs sodium's state type.
struct ChunkStoreWriter::HashState {
    crypto_generichash_state state;
};

void ChunkStoreWriter::FreeHashState::operator()(HashState* state) const { delete state; }

namespace {

Error Fail(std::string text) { return Error{std::move(text)}; }

// Reads the whole file; false if it cannot be opened or a read error occurs.
bool ReadAll(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Failure is checked after close, so an error while flushing also counts.
bool WriteAll(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

}  // namespace

// A pack still open means Finish did not run; the partial file is removed so no half-written pack
// is left.
ChunkStoreWriter::~ChunkStoreWriter() {
    if (part_.is_open()) {
        part_.close();
        std::error_code ignored;
        std::filesystem::remove(partPath_, ignored);
    }
}

Result<std::unique_ptr<ChunkStoreWriter>> ChunkStoreWriter::Open(const std::filesystem::path& folder) {
    std::error_code error;
    // The error is ignored; the directory check that follows decides.
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) return Fail("cannot create " + folder.string());
    std::unique_ptr<ChunkStoreWriter> writer(new ChunkStoreWriter(folder));
    const std::filesystem::path catalogPath = folder / kChunkCatalogName;
    if (std::filesystem::exists(catalogPath, error)) {
        std::vector<std::uint8_t> bytes;
        std::optional<ChunkIndex> catalog;
        // A catalog that exists but cannot be read or decoded stops Open with an error.
        if (ReadAll(catalogPath, bytes)) catalog = DecodeChunkIndex(bytes.data(), bytes.size());
        if (!catalog) return Fail(catalogPath.string() + " is damaged; remove the chunk store to start a new one");
        // Only chunks whose pack is still there can be reused.
        std::vector<bool> present(catalog->packs.size());
        // A pack that cannot be checked counts as absent, so its chunks are stored again if
        // needed.
        for (std::size_t i = 0; i < present.size(); ++i)
            present[i] = std::filesystem::is_regular_file(folder / catalog->packs[i], error);
        writer->catalog_ = std::move(*catalog);
        for (const IndexedChunk& chunk : writer->catalog_.chunks)
            if (present[chunk.pack]) {
                writer->known_.emplace(chunk.id, Known{chunk});
                // A snapshot for HadBefore; Add changes known_ but never before_.
                writer->before_.insert(chunk.id);
            }
    }
    // The catalog keeps packs and chunks only, the layout without files.
    writer->catalog_.setName.clear();
    writer->catalog_.version.clear();
    writer->catalog_.files.clear();
    return writer;
}

// Only packs, chunks and files are cleared; setName, version and params stay as the caller set
// them.
void ChunkStoreWriter::Begin(ChunkIndex& index) const {
    index.packs.clear();
    index.chunks.clear();
    index.files.clear();
}

Status ChunkStoreWriter::Add(ChunkIndex& index, IndexedFile& file, const PreparedChunk& chunk) {
    auto it = known_.find(chunk.id);
    if (it == known_.end()) {
        // A chunk that neither the store nor this publish has must bring its bytes.
        if (chunk.stored.empty()) return Fail("a new chunk came without its stored bytes");
        if (!part_.is_open()) {
            // The process id in the name keeps two processes publishing to one folder from writing
            // the same temporary file.
            partPath_ = folder_ / ("new-" + std::to_string(::getpid()) + ".pack.part");
            part_.open(partPath_, std::ios::binary | std::ios::trunc);
            if (!part_) return Fail("cannot write " + partPath_.string());
            packHash_.reset(new HashState);
            // BLAKE2b over the stored bytes in write order, with output the size of a ChunkId, so
            // the pack's name follows from exactly its contents.
            crypto_generichash_init(&packHash_->state, nullptr, 0, sizeof(ChunkId));
        }
        part_.write(reinterpret_cast<const char*>(chunk.stored.data()),
                    static_cast<std::streamsize>(chunk.stored.size()));
        if (!part_) return Fail("cannot write " + partPath_.string());
        crypto_generichash_update(&packHash_->state, chunk.stored.data(), chunk.stored.size());
        Known known;
        // The offset is the pack size before this chunk; for example, stored sizes 100 then 40
        // give offsets 0 and 100.
        known.chunk = {chunk.id, chunk.size, chunk.codec, kNewPack, packSize_,
                       static_cast<std::uint32_t>(chunk.stored.size()), {}};
        known.bases = chunk.bases;
        packSize_ += chunk.stored.size();
        ++newChunks_;
        // A chunk stored on bases is not offered to later publishes: they may not have the
        // bases in their index, and the chunk stored as it is costs them only the bytes.
        if (chunk.codec != ChunkCodec::ZstdOnBase) added_.push_back(chunk.id);
        // Kept in known_, so a repeat of this chunk later in the publish is reused rather than
        // written again.
        it = known_.emplace(chunk.id, known).first;
    } else {
        // Counts reuse of chunks from earlier publishes and repeats within this one alike.
        ++reusedChunks_;
    }
    const Result<std::uint32_t> number = EnterIndex(index, it->second);
    if (!number) return Fail(number.error());
    file.chunks.push_back(number.value());
    return Ok();
}

Result<std::uint32_t> ChunkStoreWriter::EnterIndex(ChunkIndex& index, Known& known) {
    // 0xffffffff marks a chunk not yet entered in this index.
    if (known.indexNumber == 0xffffffffu) {
        IndexedChunk entry = known.chunk;
        if (entry.codec == ChunkCodec::ZstdOnBase) {
            if (known.bases.empty() || known.bases.size() > kMaxChunkBases)
                return Error{"a chunk stored on bases names none, or too many"};
            std::uint64_t baseBytes = 0;
            for (const ChunkId& id : known.bases) {
                const auto base = known_.find(id);
                if (base == known_.end() || base->second.chunk.codec == ChunkCodec::ZstdOnBase)
                    return Error{"a chunk's base is not in the store"};
                // Bases are entered first, so they get lower numbers. The recursion goes only one
                // level, because a base is never ZstdOnBase.
                const Result<std::uint32_t> baseNumber = EnterIndex(index, base->second);
                if (!baseNumber) return baseNumber;
                entry.bases.push_back(baseNumber.value());
                baseBytes += base->second.chunk.size;
            }
            // The launcher refuses an index whose chunks need more.
            if (baseBytes > MaxBaseBytes(index.params)) return Error{"a chunk's bases hold too many bytes"};
        }
        if (entry.pack == kNewPack) {
            // Every new chunk shares one index pack, created on first use and left unnamed until
            // Finish.
            if (newPackNumber_ == kNewPack) {
                newPackNumber_ = static_cast<std::uint32_t>(index.packs.size());
                index.packs.emplace_back();  // named when the pack is finished
            }
            entry.pack = newPackNumber_;
        } else {
            // Each catalog pack maps to one index pack. For example, with no new pack, catalog
            // packs 4 and then 2 become index packs 0 and 1.
            auto [slot, inserted] = packNumbers_.emplace(entry.pack, static_cast<std::uint32_t>(index.packs.size()));
            if (inserted) index.packs.push_back(catalog_.packs[entry.pack]);
            entry.pack = slot->second;
        }
        // Numbered after any bases, so chunks referring to it follow them in the index.
        known.indexNumber = static_cast<std::uint32_t>(index.chunks.size());
        index.chunks.push_back(entry);
    }
    return known.indexNumber;
}

Status ChunkStoreWriter::Finish(ChunkIndex& index) {
    std::error_code error;
    if (part_.is_open()) {
        part_.close();
        if (part_.fail()) return Fail("cannot write " + partPath_.string());
        ChunkId digest{};
        crypto_generichash_final(&packHash_->state, digest.data(), digest.size());
        // The hash's hex cut to 32 characters, a name IsPackName accepts.
        const std::string name = ChunkIdHex(digest).substr(0, 32) + ".pack";
        const std::filesystem::path target = folder_ / name;
        // Same name, same bytes: a pack already there is the one just written.
        if (std::filesystem::exists(target, error))
            std::filesystem::remove(partPath_, error);
        else
            std::filesystem::rename(partPath_, target, error);
        if (error) return Fail("cannot write " + target.string());
        if (newPackNumber_ != kNewPack) index.packs[newPackNumber_] = name;

        const std::uint32_t catalogPack = static_cast<std::uint32_t>(catalog_.packs.size());
        catalog_.packs.push_back(name);
        // The new chunks keep their offsets in the new pack; only the pack number changes to the
        // catalog's. Chunks stored on bases were never put in added_.
        for (const ChunkId& id : added_) {
            IndexedChunk chunk = known_[id].chunk;
            chunk.pack = catalogPack;
            catalog_.chunks.push_back(chunk);
        }
        added_.clear();
    }
    // The catalog is replaced whole, so an interrupted publish leaves the old one.
    const std::filesystem::path catalogPath = folder_ / kChunkCatalogName;
    // Runs even when nothing new was stored; writing the temporary file and renaming it over the
    // catalog means readers never see a half-written catalog.
    const std::filesystem::path catalogPart = catalogPath.string() + ".part";
    if (!WriteAll(catalogPart, EncodeChunkIndex(catalog_))) return Fail("cannot write " + catalogPart.string());
    std::filesystem::rename(catalogPart, catalogPath, error);
    if (error) return Fail("cannot write " + catalogPath.string());
    return Ok();
}
