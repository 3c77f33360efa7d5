/*
 * Turns a folder of files into a published package set: a package file of each file's stored bytes
 * (Lzma86-compressed when that pays), an Lzma86-compressed XML manifest giving each file's offset,
 * sizes, CRC and SHA-256, optionally a signed statement over that manifest, and optionally a chunk
 * index into a chunk store shared by the versions in the output folder. Publish drives it:
 * CollectFiles lists and vets the files in name order, and PrepareInOrder reads and compresses
 * them on worker threads while the calling thread appends each result to the package in that
 * order. The manifest, index and statement are built afterwards. Each output is first written as a
 * ".part" file and renamed over its published name only after every part is written. The key code
 * (SecretKey, LoadSecretKey, GenerateKeyPair) wipes the key's hex and binary forms from memory
 * after use.
 */
#include "Publisher.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/SetStatement.h"
#include "LauncherModule/Manifest/Sha256.h"
#include "LauncherModule/Manifest/EntryName.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Manifest/PackageSet.h"
#include "LauncherModule/Delta/ChunkStore.h"
#include "Lzma/Lzma86.h"

namespace fs = std::filesystem;

namespace {

// Lzma86 level used for every entry and for the manifest.
constexpr int kLzmaLevel = 5;
// Upper bounds only: Compress shrinks the dictionary to the input, so the full 16 MiB is used only
// for entries larger than 8 MiB.
constexpr std::uint32_t kEntryDictionary = 1u << 24;
constexpr std::uint32_t kManifestDictionary = 1u << 22;
// The launcher sums stored bytes as signed 32-bit numbers to choose how to fetch.
constexpr std::uint64_t kMaxStoredBytes = 0x7fffffff;

// Builds the Error value that the Result- and Status-returning functions here return on failure.
Error Fail(std::string text) { return Error{std::move(text)}; }

// One file found by CollectFiles: path is where to read it, name is what the manifest and chunk
// index record, and size is the listed size, used here only for progress totals; PrepareEntry
// measures the file again when it reads it.
struct SourceFile {
    fs::path path;
    std::string name;  // published name, "/" separators
    std::uint64_t size = 0;
};

// One entry once it has been read and, perhaps, compressed.
struct StoredEntry {
    // Stays false until PrepareEntry has read, hashed and perhaps compressed the file; while
    // false, error says why, and the consumer in Publish stops the whole publish with that text.
    bool ok = false;
    std::string error;
    // The bytes that go into the package: the Lzma86 output or the original bytes. Publish empties
    // this once they are written.
    std::vector<std::uint8_t> stored;
    std::uint32_t origSize = 0;
    // CRC-32 of the original, uncompressed bytes, as is the SHA-256 below; neither covers stored.
    std::uint32_t origCrc = 0;
    std::uint32_t dataSize = 0;  // stored.size(), kept after the bytes are written
    Sha256Digest sha256{};
    bool compressed = false;
    std::vector<PreparedChunk> chunks;  // the file cut in chunks (with the chunk index)
};

// Measures the file by seeking to its end, then reads that many bytes in one call, so a file that
// shrinks in between fails the read. The second condition lets an empty file count as read.
bool ReadWhole(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    bytes.resize(static_cast<std::size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size)) ||
           bytes.empty();
}

// True for inputs that begin with the Windows "MZ" header or the ELF header; PrepareEntry then
// lets Lzma86 choose its executable filter.
bool LooksExecutable(const std::vector<std::uint8_t>& bytes) {
    return (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') ||
           (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0);
}

// Lzma86 with the dictionary no larger than the input needs.
bool Compress(const std::vector<std::uint8_t>& input, std::uint32_t dictionary, int filter,
              std::vector<std::uint8_t>& output) {
    // Starts at 64 KiB and doubles until the cap or the input size is reached: a 300,000-byte
    // input under the 16 MiB cap goes 64, 128, 256, 512 KiB and stops at 512 KiB, the first size
    // not below the input.
    std::uint32_t dict = 1u << 16;
    while (dict < dictionary && dict < input.size()) dict <<= 1;
    // Room for input that grows under compression, plus the Lzma86 header.
    std::size_t capacity = input.size() + input.size() / 3 + 128 + LZMA86_HEADER_SIZE;
    output.resize(capacity);
    // capacity goes in as the buffer size and comes back as the number of bytes written, which the
    // resize below trims to.
    if (Lzma86_Encode(output.data(), &capacity, input.data(), input.size(), kLzmaLevel, dict,
                      filter) != SZ_OK)
        return false;
    output.resize(capacity);
    return true;
}

// The chunks of an earlier version's files: a changed chunk is stored as its difference to
// the chunks it replaces (the ones at the same offsets of the same file), which a launcher
// updating from that version has at hand.
class BaseChunks {
public:
    // Picks the earlier version's chunk index: by default the most recently written file in output
    // whose name ends in kChunkIndexSuffix, other than this set's own; when version is given, that
    // version's default-architecture set instead. Returns null when there is none or it cannot be
    // read or decoded, and PrepareChunks then stores each new chunk on its own.
    static std::unique_ptr<BaseChunks> Load(const fs::path& output, const std::string& setName,
                                            const std::optional<std::string>& version, const ChunkStoreWriter& store) {
        fs::path chosen;
        fs::file_time_type newest{};
        std::error_code error;
        // With the error_code overload a missing or unreadable output folder yields no candidates
        // instead of throwing.
        for (const auto& item : fs::directory_iterator(output, error)) {
            const std::string name = item.path().filename().string();
            if (!name.ends_with(kChunkIndexSuffix) || name == setName + kChunkIndexSuffix) continue;
            const auto time = item.last_write_time(error);
            if (chosen.empty() || time > newest) {
                chosen = item.path();
                newest = time;
            }
        }
        if (version) {
            // No existence check here: a missing file makes ReadWhole fail and Load return null.
            const PackageSet base = ComposePackageSet(Utf8ToWide(*version), PackageArch::Default, "");
            chosen = output / (base.setName + kChunkIndexSuffix);
        }
        std::vector<std::uint8_t> bytes;
        if (chosen.empty() || !ReadWhole(chosen, bytes)) return nullptr;
        std::optional<ChunkIndex> index = DecodeChunkIndex(bytes.data(), bytes.size());
        if (!index) return nullptr;
        // The constructor is private, so std::make_unique cannot reach it.
        auto result = std::unique_ptr<BaseChunks>(new BaseChunks(output / kChunkStoreFolder, store));
        // starts_[i][j] is where chunk j of file i begins: chunk sizes 4096, 8000 and 3000 give 0,
        // 4096 and 12096.
        result->starts_.resize(index->files.size());
        for (std::size_t i = 0; i < index->files.size(); ++i) {
            // emplace keeps the first position if an index lists a path twice.
            result->files_.emplace(index->files[i].path, i);
            std::uint64_t start = 0;
            for (const std::uint32_t number : index->files[i].chunks) {
                result->starts_[i].push_back(start);
                start += index->chunks[number].size;
            }
        }
        result->index_ = std::move(*index);
        return result;
    }

    // The earlier version's chunks that overlap [begin, end) of the file, in file order, that
    // can be bases (the store holds them on their own), as many as an index may name for one
    // chunk; their bytes one after the other in `bytes`.
    std::vector<ChunkId> Overlapping(const std::string& path, std::uint64_t begin, std::uint64_t end,
                                     std::vector<std::uint8_t>& bytes) const {
        std::vector<ChunkId> ids;
        bytes.clear();
        const auto it = files_.find(path);
        // Files new in this version and empty ranges get no bases.
        if (it == files_.end() || begin >= end) return ids;
        const std::vector<std::uint32_t>& chunks = index_.files[it->second].chunks;
        const std::vector<std::uint64_t>& starts = starts_[it->second];
        // The last chunk that starts at or before `begin`, then every one that starts before `end`.
        std::size_t k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin());
        // k stays 0 only when the file has no chunks. With starts 0, 4096, 12096 and the range
        // [5000, 14000), upper_bound lands on 2, k steps back to 1, and chunks 1 and 2 are taken
        // before the file ends.
        if (k > 0) --k;
        const std::uint64_t maxBytes = MaxBaseBytes(index_.params);
        std::vector<std::uint8_t> one;
        for (; k < chunks.size() && starts[k] < end && ids.size() < kMaxChunkBases; ++k) {
            const IndexedChunk& chunk = index_.chunks[chunks[k]];
            // Skips a chunk that ends at or before begin, which the step back picks only when
            // begin lies at or past the earlier file's end.
            if (starts[k] + chunk.size <= begin) continue;
            // Stops rather than skips: the limit is on the joined bytes, and later chunks would
            // only add more.
            if (bytes.size() + chunk.size > maxBytes) break;
            // A chunk repeated within the range is taken once; one that Read refuses is left out
            // and the next one is tried.
            if (std::find(ids.begin(), ids.end(), chunk.id) != ids.end() || !Read(chunk, one)) continue;
            ids.push_back(chunk.id);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        return ids;
    }

private:
    // store_ is a reference, so the ChunkStoreWriter must outlive this object.
    BaseChunks(fs::path packs, const ChunkStoreWriter& store) : packs_(std::move(packs)), store_(store) {}

    // The chunk's bytes, when it can be a base.
    bool Read(const IndexedChunk& chunk, std::vector<std::uint8_t>& bytes) const {
        // A base must decode on its own, so chunks that are themselves differences are refused,
        // and so are chunks for which the store reports HadBefore false.
        if (chunk.codec == ChunkCodec::ZstdOnBase || !store_.HadBefore(chunk.id)) return false;
        std::ifstream in(packs_ / index_.packs[chunk.pack], std::ios::binary);
        std::vector<std::uint8_t> stored(chunk.storedSize);
        // offset and storedSize locate the chunk's stored form inside its pack file in the chunk
        // store folder.
        in.seekg(static_cast<std::streamoff>(chunk.offset));
        if (!in.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(stored.size())))
            return false;
        // The decoded bytes must hash back to the chunk's id, so a damaged pack yields no base
        // rather than a wrong one.
        return DecodeChunk(chunk.codec, stored.data(), stored.size(), chunk.size, bytes) &&
               ChunkIdOf(bytes.data(), bytes.size()) == chunk.id;
    }

    fs::path packs_;
    const ChunkStoreWriter& store_;
    ChunkIndex index_;
    // Maps a published name to its position in index_.files and starts_.
    std::unordered_map<std::string, std::size_t> files_;
    std::vector<std::vector<std::uint64_t>> starts_;  // per file, each chunk's offset
};

// Cuts the file in chunks; the stored form is made only of chunks the store lacks.
void PrepareChunks(const std::vector<std::uint8_t>& bytes, const ChunkStoreWriter& store, const BaseChunks* bases,
                   const std::string& name, StoredEntry& entry) {
    // Cuts with DefaultChunkParams, the parameters Publish records in the new index.
    const Chunker chunker(DefaultChunkParams());
    std::size_t offset = 0;
    std::vector<std::uint8_t> baseBytes, onBase;
    // Split yields sizes of consecutive chunks from offset 0; offset tracks where each one begins
    // in bytes.
    for (const std::uint32_t size : chunker.Split(bytes.data(), bytes.size())) {
        PreparedChunk chunk;
        chunk.id = ChunkIdOf(bytes.data() + offset, size);
        chunk.size = size;
        // A chunk the store already held is recorded by id and size only, with no stored bytes.
        if (!store.HadBefore(chunk.id)) {
            // The chunk is first compressed alone; that size sets the bar the difference must
            // beat.
            chunk.codec = EncodeChunk(bytes.data() + offset, size, kChunkZstdLevel, chunk.stored);
            // Worth it when the difference is clearly smaller than the chunk stored alone. The
            // difference is taken to every earlier chunk the new one overlaps: an edit that
            // removes a cut merges two earlier chunks into one new chunk, and one that moves a
            // cut makes a chunk of one's end and the next one's start, so a difference to any
            // one of them alone would carry the other's bytes.
            std::vector<ChunkId> overlapping;
            if (bases) overlapping = bases->Overlapping(name, offset, offset + size, baseBytes);
            if (!overlapping.empty() &&
                EncodeChunkOnBase(bytes.data() + offset, size, baseBytes.data(), baseBytes.size(), kChunkZstdLevel,
                                  chunk.stored.size() * 9 / 10, onBase)) {
                chunk.codec = ChunkCodec::ZstdOnBase;
                chunk.stored.swap(onBase);
                // The chunk keeps the ids of its bases, in file order, for when the store adds it
                // to the index.
                chunk.bases = std::move(overlapping);
            }
        }
        entry.chunks.push_back(std::move(chunk));
        offset += size;
    }
}

// Runs on a worker thread for one file: reads it whole, records size, CRC-32 and SHA-256 of the
// original bytes, cuts chunks when a store is given, then picks the stored form. Failures come
// back as ok false with error set, not as a Result.
StoredEntry PrepareEntry(const SourceFile& file, CompressMode mode, const ChunkStoreWriter* store,
                         const BaseChunks* bases) {
    StoredEntry entry;
    std::vector<std::uint8_t> bytes;
    if (!ReadWhole(file.path, bytes)) {
        entry.error = "cannot read " + file.path.string();
        return entry;
    }
    // The manifest holds sizes as 32-bit values. CollectFiles refused such files by their listed
    // size; this catches a file that has grown since.
    if (bytes.size() > 0xffffffffull) {
        entry.error = file.name + ": files of 4 GiB or more cannot be published";
        return entry;
    }
    entry.origSize = static_cast<std::uint32_t>(bytes.size());
    entry.origCrc = Crc32(bytes.data(), bytes.size());
    entry.sha256 = Sha256Of(bytes.data(), bytes.size());
    if (store) PrepareChunks(bytes, *store, bases, file.name, entry);
    // Never keeps the original bytes; Always keeps the Lzma86 form even when larger; any other
    // mode keeps it only when smaller, so a 1,000-byte file that packs to 1,040 bytes is stored as
    // is.
    if (mode != CompressMode::Never) {
        std::vector<std::uint8_t> packed;
        const int filter = LooksExecutable(bytes) ? SZ_FILTER_AUTO : SZ_FILTER_NO;
        if (!Compress(bytes, kEntryDictionary, filter, packed)) {
            entry.error = file.name + ": compression failed";
            return entry;
        }
        if (mode == CompressMode::Always || packed.size() < bytes.size()) {
            entry.stored = std::move(packed);
            entry.compressed = true;
        }
    }
    if (!entry.compressed) entry.stored = std::move(bytes);
    entry.dataSize = static_cast<std::uint32_t>(entry.stored.size());
    entry.ok = true;
    return entry;
}

// Walks input recursively and returns each regular file with its published name, sorted by name.
// Any file the launcher would refuse makes the whole call fail, with all such files listed,
// sorted, in one message.
Result<std::vector<SourceFile>> CollectFiles(const fs::path& input) {
    std::error_code error;
    if (!fs::is_directory(input, error)) return Fail(input.string() + " is not a folder");
    std::vector<SourceFile> files;
    std::vector<std::string> refused;
    fs::recursive_directory_iterator it(input, error);
    if (error) return Fail("cannot list " + input.string() + ": " + error.message());
    // increment with an error_code reports a listing failure through error instead of throwing;
    // any such failure ends the walk.
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) return Fail("cannot list " + input.string() + ": " + error.message());
        const fs::directory_entry& item = *it;
        const fs::path relative = item.path().lexically_relative(input);
        // is_directory and is_regular_file follow links, so a link to a file is published with
        // that file's content, while a link to a folder is refused.
        if (item.is_directory()) {
            // The walk does not enter linked folders; refusing them beats leaving them out.
            if (item.is_symlink()) refused.push_back(relative.string() + ": link to a folder");
            continue;
        }
        if (!item.is_regular_file()) {
            refused.push_back(relative.string() + ": not a regular file");
            continue;
        }
        auto name = PublishedName(relative);
        if (!name) {
            refused.push_back(name.error());
            continue;
        }
        const std::uint64_t size = item.file_size();
        if (size > 0xffffffffull) {
            refused.push_back(relative.string() + ": 4 GiB or more");
            continue;
        }
        files.push_back({item.path(), std::move(name).value(), size});
    }
    if (!refused.empty()) {
        // Sorting makes the report's order independent of the listing.
        std::sort(refused.begin(), refused.end());
        std::string text = "refusing to publish; the launcher would not accept:";
        for (const auto& line : refused) text += "\n  " + line;
        return Fail(text);
    }
    // A stable order, independent of the file system's listing order.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    return files;
}

class OutputFile {
public:
    // trunc empties any ".part" file an earlier run left at path.
    explicit OutputFile(fs::path path) : path_(std::move(path)), out_(path_, std::ios::binary | std::ios::trunc) {}
    bool ok() const { return static_cast<bool>(out_); }
    bool Write(const std::vector<std::uint8_t>& bytes) {
        out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out_);
    }
    // Close also reports a failure from the final flush, which earlier Write calls could not see.
    bool Close() {
        out_.close();
        return !out_.fail();
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::ofstream out_;
};

// Writes a whole small file in one call; false when opening, writing or closing fails, leaving
// whatever was written.
bool WriteFileBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    OutputFile out(path);
    return out.ok() && out.Write(bytes) && out.Close();
}

// Builds the manifest XML: a Startup root with the package's total stored size, CRC-32 and
// SHA-256, then one File element per file in files order; entries[i] and offsets[i] belong to
// files[i]. Sizes and offsets fit 32 bits because Publish caps the package at kMaxStoredBytes.
std::string ManifestXml(const std::vector<SourceFile>& files,
                        const std::vector<StoredEntry>& entries,
                        const std::vector<std::uint32_t>& offsets, std::uint64_t totalSize,
                        std::uint32_t packageCrc, const Sha256Digest& packageSha) {
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = document.NewElement("Startup");
    document.InsertEndChild(root);
    root->SetAttribute("totalSize", static_cast<unsigned>(totalSize));
    root->SetAttribute("crc", static_cast<unsigned>(packageCrc));
    root->SetAttribute("sha256", DigestToHex(packageSha).c_str());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const StoredEntry& entry = entries[i];
        tinyxml2::XMLElement* element = document.NewElement("File");
        element->SetAttribute("name", files[i].name.c_str());
        element->SetAttribute("origSize", static_cast<unsigned>(entry.origSize));
        element->SetAttribute("origCRC", static_cast<unsigned>(entry.origCrc));
        element->SetAttribute("startPos", static_cast<unsigned>(offsets[i]));
        element->SetAttribute("dataSize", static_cast<unsigned>(entry.dataSize));
        element->SetAttribute("bCompressed", entry.compressed ? 1u : 0u);
        element->SetAttribute("sha256", DigestToHex(entry.sha256).c_str());
        root->InsertEndChild(element);
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize counts the terminating NUL, which the returned string must not include.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

// The secret key, wiped from memory when it goes.
class SecretKey {
public:
    SecretKey() = default;
    // Copying is deleted so the key lives in one buffer, the one the destructor wipes.
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

    // Returns a detached Ed25519 signature of content, crypto_sign_BYTES long; bytes_ must already
    // hold a loaded key.
    std::vector<std::uint8_t> Sign(const std::vector<std::uint8_t>& content) const {
        std::vector<std::uint8_t> signature(crypto_sign_BYTES);
        crypto_sign_detached(signature.data(), nullptr, content.data(), content.size(), bytes_.data());
        return signature;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads the first line of path as hex, drops trailing CR and spaces (as a line saved with Windows
// endings has), and decodes exactly crypto_sign_SECRETKEYBYTES bytes into key. Any other length, a
// non-hex digit or a short decode fails. The hex text is wiped whether or not it decoded.
Status LoadSecretKey(const fs::path& path, SecretKey& key) {
    if (sodium_init() < 0) return Fail("libsodium failed to start");
    std::ifstream in(path);
    std::string hex;
    if (!in || !std::getline(in, hex)) return Fail("cannot read secret key " + path.string());
    while (!hex.empty() && (hex.back() == '\r' || hex.back() == ' ')) hex.pop_back();
    key.bytes().resize(crypto_sign_SECRETKEYBYTES);
    std::size_t length = 0;
    const bool ok = hex.size() == key.bytes().size() * 2 &&
                    sodium_hex2bin(key.bytes().data(), key.bytes().size(), hex.data(), hex.size(),
                                   nullptr, &length, nullptr) == 0 &&
                    length == key.bytes().size();
    sodium_memzero(hex.data(), hex.size());
    if (!ok) return Fail(path.string() + " does not hold a secret key (128 hex digits)");
    return Ok();
}

// Writes to "<path>.part" and renames, so that a failed publish never leaves a half file
// under the published name.
bool ReplaceFile(const fs::path& part, const fs::path& target) {
    // The error_code form turns a failed rename into false instead of an exception; on POSIX the
    // rename replaces the target in one step, so readers see the old file or the new one.
    std::error_code error;
    fs::rename(part, target, error);
    return !error;
}

// "<set>.crc.sig": the statement text and the key's signature of it.
std::vector<std::uint8_t> StatementBytes(const SecretKey& key, const std::vector<std::uint8_t>& manifest,
                                         std::string_view setName, std::string_view version,
                                         const std::optional<Sha256Digest>& indexDigest) {
    SetStatement statement;
    statement.setName = std::string(setName);
    statement.version = std::string(version);
    // The digest covers the compressed manifest bytes as written to the .crc file, not the XML.
    statement.manifestDigest = Sha256Of(manifest.data(), manifest.size());
    statement.indexDigest = indexDigest;
    const std::string text = SetStatementText(statement);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const std::vector<std::uint8_t> signature = key.Sign(bytes);
    // The signature covers only the text and follows it, so the file is the text and then
    // crypto_sign_BYTES of signature.
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    return bytes;
}

// Prepares entries on worker threads and hands them to `consume` in order. At most
// `window` entries wait in memory at once.
template <typename Consume>
bool PrepareInOrder(const std::vector<SourceFile>& files, CompressMode mode, const ChunkStoreWriter* store,
                    const BaseChunks* bases, unsigned threads, Consume consume) {
    const std::size_t count = files.size();
    // Bounds how far workers run ahead of the consumer: with 4 threads the window is 8, so after 3
    // entries are consumed a worker may take index 10 but must wait before index 11.
    const std::size_t window = threads * 2;
    // One slot per file, filled by the worker that prepared it and emptied by the consumer, so
    // only entries within the window hold data.
    std::vector<std::optional<StoredEntry>> slots(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t consumed = 0;
    // Set once consume fails; workers then take no new entry, and those already started finish and
    // are discarded.
    bool abandon = false;

    auto work = [&] {
        while (true) {
            std::size_t index;
            {
                std::unique_lock lock(mutex);
                // Workers also wake when next reaches count, so they exit once each index has been
                // taken.
                changed.wait(lock, [&] { return abandon || next >= count || next < consumed + window; });
                if (abandon || next >= count) return;
                index = next++;
            }
            // Preparation runs outside the lock so workers read and compress in parallel.
            StoredEntry entry = PrepareEntry(files[index], mode, store, bases);
            {
                std::lock_guard lock(mutex);
                slots[index] = std::move(entry);
            }
            changed.notify_all();
        }
    };

    bool ok = true;
    {
        // The jthreads join when this block ends, so no worker outlives slots, mutex or the
        // caller's data.
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t)
            if (!AddThread(workers, "publish worker", work)) break;
        if (workers.empty()) return false;  // nothing would prepare the entries
        // The consumer runs on the calling thread and sees entries strictly in index order,
        // however the workers finish.
        for (std::size_t i = 0; i < count && ok; ++i) {
            StoredEntry entry;
            {
                std::unique_lock lock(mutex);
                // Blocks until the worker that took index i has filled its slot.
                changed.wait(lock, [&] { return slots[i].has_value(); });
                entry = std::move(*slots[i]);
                slots[i].reset();
            }
            ok = consume(i, entry);
            {
                std::lock_guard lock(mutex);
                // Raising consumed widens the window for the workers that notify_all wakes.
                consumed = i + 1;
                if (!ok) abandon = true;
            }
            changed.notify_all();
        }
    }
    return ok;
}

}  // namespace

// Turns a path relative to the input folder into the name the launcher sees: "/" separators, valid
// UTF-8 (checked by a round trip through UTF-16 that must give back the same bytes), no backslash,
// and no problem found by CheckEntryName.
Result<std::string> PublishedName(const fs::path& relative) {
    // On POSIX generic_string already puts "/" between parts, so a backslash left in name belongs
    // to a file or folder name itself.
    const std::string name = relative.generic_string();
    if (name.find('\\') != std::string::npos)
        return Fail(name + ": contains \"\\\", which the launcher reads as a folder separator");
    const std::u16string wide = Utf8ToWide(name);
    if (WideToUtf8(wide) != name) return Fail(name + ": not valid UTF-8");
    const EntryNameProblem problem = CheckEntryName(wide);
    if (problem != EntryNameProblem::Safe) return Fail(name + ": " + DescribeEntryNameProblem(problem));
    return name;
}

// Runs a whole publish into options.output and returns a summary of what was written, or the first
// failure met.
Result<PublishSummary> Publish(const PublishOptions& options) {
    // sodium_init must run before any libsodium call; LoadSecretKey calls it again, and repeat
    // calls just return 1.
    if (sodium_init() < 0) return Fail("libsodium failed to start");
    SecretKey key;
    // Without a secret key the publish still runs and the set is left unsigned.
    if (options.secretKey) {
        const Status loaded = LoadSecretKey(*options.secretKey, key);
        if (!loaded) return Fail(loaded.error());
    }
    auto collected = CollectFiles(options.input);
    if (!collected) return Fail(collected.error());
    const std::vector<SourceFile> files = std::move(collected).value();

    std::error_code error;
    fs::create_directories(options.output, error);
    // The error from create_directories is not checked; only whether output is a folder afterwards
    // decides.
    if (!fs::is_directory(options.output)) return Fail("cannot create " + options.output.string());

    const PackageSet set = ComposePackageSet(Utf8ToWide(options.version),
                                             options.x64 ? PackageArch::X64 : PackageArch::Default, "");
    // set supplies the package, manifest and set names from which every output path is made.
    const fs::path pkgPath = options.output / set.pkgName;
    const fs::path crcPath = options.output / set.crcName;
    const fs::path sigPath = options.output / (set.crcName + kSignatureSuffix);
    const fs::path indexPath = options.output / (set.setName + kChunkIndexSuffix);

    // The chunk store is shared by every version published into this folder.
    std::unique_ptr<ChunkStoreWriter> store;
    // Declared after store, so it is destroyed first, as its reference to the store requires.
    std::unique_ptr<BaseChunks> bases;
    ChunkIndex index;
    // Chunking is optional; without it store and bases stay null and PrepareEntry cuts no chunks.
    if (options.chunkIndex) {
        auto opened = ChunkStoreWriter::Open(options.output / kChunkStoreFolder);
        if (!opened) return Fail(opened.error());
        store = std::move(opened).value();
        // A missing or unreadable earlier index leaves bases null; new chunks are then stored
        // alone.
        bases = BaseChunks::Load(options.output, set.setName, options.baseVersion, *store);
        store->Begin(index);
        index.setName = set.setName;
        index.version = options.version;
        index.params = DefaultChunkParams();
    }

    PublishSummary summary;
    summary.setName = set.setName;
    PublishProgress progress;
    progress.filesTotal = files.size();
    for (const auto& file : files) progress.bytesTotal += file.size;
    // The first report gives the totals with nothing done yet.
    if (options.progress) options.progress(progress);

    // The package is written in manifest order while later entries are still compressed.
    OutputFile pkg(pkgPath.string() + ".part");
    if (!pkg.ok()) return Fail("cannot write " + pkg.path().string());
    std::vector<StoredEntry> entries(files.size());
    std::vector<std::uint32_t> offsets(files.size());
    std::uint32_t packageCrc = 0;
    Sha256Stream packageSha;
    std::string failure;

    unsigned threads = options.threads;
    // hardware_concurrency may report 0; clamping to 1..8 turns that into 1 and caps large
    // machines at 8 threads.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const bool ok = PrepareInOrder(files, options.compress, store.get(), bases.get(), threads,
                                   [&](std::size_t i, StoredEntry& entry) {
        if (!entry.ok) {
            failure = entry.error;
            return false;
        }
        // Checked before writing, so the package never passes kMaxStoredBytes and offsets fit 32
        // bits: an entry starting at 2,000,000,000 may be at most 147,483,647 bytes long.
        if (summary.storedBytes + entry.stored.size() > kMaxStoredBytes) {
            failure = "the package would hold 2 GiB or more, which the launcher cannot fetch";
            return false;
        }
        offsets[i] = static_cast<std::uint32_t>(summary.storedBytes);
        if (!pkg.Write(entry.stored)) {
            failure = "cannot write " + pkg.path().string();
            return false;
        }
        if (store) {
            // Each prepared chunk is handed to the store with index and indexed; the file joins
            // index.files only after all its chunks were added.
            IndexedFile indexed{files[i].name, entry.origSize, entry.sha256, {}};
            for (const PreparedChunk& chunk : entry.chunks) {
                const Status added = store->Add(index, indexed, chunk);
                if (!added) {
                    failure = added.error();
                    return false;
                }
            }
            index.files.push_back(std::move(indexed));
            entry.chunks = {};
        }
        // The CRC continues from the previous entry's value, so it covers the whole package.
        packageCrc = Crc32(entry.stored.data(), entry.stored.size(), packageCrc);
        packageSha.Update(entry.stored.data(), entry.stored.size());
        summary.storedBytes += entry.stored.size();
        summary.originalBytes += entry.origSize;
        summary.compressedFiles += entry.compressed ? 1 : 0;
        entry.stored = {};  // the bytes are in the package now
        // The entry keeps sizes, CRC and digest for the manifest, without its bytes.
        entries[i] = std::move(entry);
        progress.filesDone = i + 1;
        progress.bytesDone += files[i].size;
        if (options.progress) options.progress(progress);
        return true;
    });
    // On any failure the ".part" package is removed. failure is empty when only Close failed or no
    // worker thread started, and then the generic message is used.
    if (!ok || !pkg.Close()) {
        std::error_code ignored;
        fs::remove(pkg.path(), ignored);
        return Fail(failure.empty() ? "cannot write " + pkg.path().string() : failure);
    }
    const Sha256Digest packageDigest = packageSha.Finish();

    const std::string xml =
        ManifestXml(files, entries, offsets, summary.storedBytes, packageCrc, packageDigest);
    std::vector<std::uint8_t> manifest;
    const std::vector<std::uint8_t> xmlBytes(xml.begin(), xml.end());
    // The .crc file holds this Lzma86-compressed XML, with a 4 MiB dictionary cap and no filter.
    if (!Compress(xmlBytes, kManifestDictionary, SZ_FILTER_NO, manifest))
        return Fail("cannot compress the manifest");

    // New chunks go in place (a new pack and the store's catalog) before any index names them.
    std::vector<std::uint8_t> indexBytes;
    std::optional<Sha256Digest> indexDigest;
    if (store) {
        const Status finished = store->Finish(index);
        if (!finished) {
            fs::remove(pkg.path(), error);
            return Fail(finished.error());
        }
        indexBytes = EncodeChunkIndex(index);
        // An empty encoding counts as a failure.
        if (indexBytes.empty()) return Fail("cannot encode the chunk index");
        indexDigest = Sha256Of(indexBytes.data(), indexBytes.size());
        summary.chunks = index.chunks.size();
        summary.newChunks = store->NewChunks();
        summary.newStoredBytes = store->NewStoredBytes();
    }

    // The signed statement names the set and version these manifest bytes are, and the index.
    const std::vector<std::uint8_t> signature =
        options.secretKey ? StatementBytes(key, manifest, set.setName, options.version, indexDigest)
                          : std::vector<std::uint8_t>{};

    // All parts are written before any rename, so a failure here leaves the published names as
    // they were.
    const fs::path crcPart = crcPath.string() + ".part";
    const fs::path sigPart = sigPath.string() + ".part";
    const fs::path indexPart = indexPath.string() + ".part";
    if (!WriteFileBytes(crcPart, manifest) ||
        (options.secretKey && !WriteFileBytes(sigPart, signature)) ||
        (store && !WriteFileBytes(indexPart, indexBytes))) {
        // Removes every part, including signature or index parts this run never wrote; errors are
        // ignored.
        for (const fs::path& part : {pkg.path(), crcPart, sigPart, indexPart}) fs::remove(part, error);
        return Fail("cannot write the manifest into " + options.output.string());
    }
    // Renames run index, package, manifest, then signature; a failed rename returns at once,
    // leaving earlier renames in place and later files under ".part".
    if (store) {
        if (!ReplaceFile(indexPart, indexPath)) return Fail("cannot write " + indexPath.string());
        summary.written.push_back(indexPath);
    } else {
        // An index left from an earlier publish would describe other files.
        fs::remove(indexPath, error);
    }

    if (!ReplaceFile(pkg.path(), pkgPath)) return Fail("cannot write " + pkgPath.string());
    summary.written.push_back(pkgPath);
    if (!ReplaceFile(crcPart, crcPath)) return Fail("cannot write " + crcPath.string());
    summary.written.push_back(crcPath);
    if (options.secretKey) {
        if (!ReplaceFile(sigPart, sigPath)) return Fail("cannot write " + sigPath.string());
        summary.written.push_back(sigPath);
        summary.signedManifest = true;
    } else {
        // A signature left from an earlier publish would not match the new manifest.
        fs::remove(sigPath, error);
    }
    summary.files = files.size();
    summary.packageCrc = packageCrc;
    return summary;
}

// Creates a new libsodium signing key pair as two one-line hex files, refusing if either file
// already exists.
Status GenerateKeyPair(const fs::path& secretFile, const fs::path& publicFile) {
    if (sodium_init() < 0) return Fail("libsodium failed to start");
    std::error_code error;
    // If exists itself fails it returns false; the O_EXCL open below still refuses an existing
    // secret file.
    if (fs::exists(secretFile, error) || fs::exists(publicFile, error))
        return Fail("refusing to replace an existing key file");
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);

    // Two hex digits per byte plus the NUL that sodium_bin2hex writes.
    char secretHex[sizeof secretKey * 2 + 1];
    sodium_bin2hex(secretHex, sizeof secretHex, secretKey, sizeof secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    // O_EXCL makes creation fail if the file appeared since the check, and mode 0600 lets only the
    // owner read or write it.
    const int fd = ::open(secretFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("cannot create " + secretFile.string());
    std::string text = std::string(secretHex) + "\n";
    sodium_memzero(secretHex, sizeof secretHex);
    // A short write counts as failure; the text is wiped before that is checked.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    sodium_memzero(text.data(), text.size());
    if (::close(fd) != 0 || !written) return Fail("cannot write " + secretFile.string());

    char publicHex[sizeof publicKey * 2 + 1];
    sodium_bin2hex(publicHex, sizeof publicHex, publicKey, sizeof publicKey);
    const std::string publicText = std::string(publicHex) + "\n";
    // The public key is written with WriteFileBytes, under std::ofstream's default permissions.
    if (!WriteFileBytes(publicFile, std::vector<std::uint8_t>(publicText.begin(), publicText.end())))
        return Fail("cannot write " + publicFile.string());
    return Ok();
}

// Signs an already written manifest file again, writing the same statement Publish writes next to
// it, with the index's digest when indexFile is given.
Status WriteSetStatement(const fs::path& manifestFile, std::string_view setName, std::string_view version,
                         const fs::path& secretFile, const std::optional<fs::path>& indexFile) {
    std::vector<std::uint8_t> manifest;
    SecretKey key;
    const Status loaded = LoadSecretKey(secretFile, key);
    if (!loaded) return Fail(loaded.error());
    if (!ReadWhole(manifestFile, manifest)) return Fail("cannot read " + manifestFile.string());
    std::optional<Sha256Digest> indexDigest;
    if (indexFile) {
        std::vector<std::uint8_t> index;
        if (!ReadWhole(*indexFile, index)) return Fail("cannot read " + indexFile->string());
        indexDigest = Sha256Of(index.data(), index.size());
    }
    const fs::path target = manifestFile.string() + kSignatureSuffix;
    const fs::path part = target.string() + ".part";
    // Written to a ".part" file and renamed, as Publish does.
    if (!WriteFileBytes(part, StatementBytes(key, manifest, setName, version, indexDigest)) || !ReplaceFile(part, target))
        return Fail("cannot write " + target.string());
    return Ok();
}

// Unlike the set statement, the signature file holds only the detached signature of file's raw
// bytes, with no text before it.
Status SignFile(const fs::path& file, const fs::path& secretFile) {
    std::vector<std::uint8_t> content;
    SecretKey key;
    const Status loaded = LoadSecretKey(secretFile, key);
    if (!loaded) return Fail(loaded.error());
    if (!ReadWhole(file, content)) return Fail("cannot read " + file.string());
    const fs::path target = file.string() + kSignatureSuffix;
    const fs::path part = target.string() + ".part";
    if (!WriteFileBytes(part, key.Sign(content)) || !ReplaceFile(part, target))
        return Fail("cannot write " + target.string());
    return Ok();
}
