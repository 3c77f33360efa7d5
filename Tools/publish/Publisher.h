// The content publisher: turns a game folder into the files the launcher fetches for one
// version ("Startup<V>.crc", "Startup<V>.pkg" and, with a key, "Startup<V>.crc.sig"), the
// set's chunk index ("Startup<V>.cdx") with the chunks no earlier version stored ("chunks/"),
// and makes and uses the Ed25519 keys that sign them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Result.h"

enum class CompressMode {
    Auto,    // keep the Lzma86 form only when it is smaller than the file
    Always,  // every entry as an Lzma86 stream
    Never,   // every entry stored as it is
};

struct PublishProgress {
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
    std::uint64_t bytesDone = 0;   // original bytes handled so far
    std::uint64_t bytesTotal = 0;
};

struct PublishOptions {
    std::string version;                 // UTF-8; may be empty
    bool x64 = false;                    // publish the 64-bit game's set ("X64" suffix)
    std::filesystem::path input;         // the game folder: becomes "Publish/" on the player's disk
    std::filesystem::path output;        // where the set's files are written
    std::optional<std::filesystem::path> secretKey;  // sign the manifest with this key file
    CompressMode compress = CompressMode::Auto;
    unsigned threads = 0;                // compression threads; 0 = one per processor
    // Also write the set's chunk index ("<set>.cdx") and add its new chunks to the chunk
    // store ("chunks/" in the output folder), so launchers fetch only what changed.
    bool chunkIndex = true;
    // A changed chunk is stored as its difference to the chunks at the same place of the same
    // file in this earlier version's index (the newest other index in the output folder
    // when not given), when that is smaller.
    std::optional<std::string> baseVersion;
    std::function<void(const PublishProgress&)> progress;  // called from the calling thread
};

struct PublishSummary {
    std::string setName;
    std::vector<std::filesystem::path> written;  // the files made, in the order written
    std::size_t files = 0;
    std::size_t compressedFiles = 0;
    std::uint64_t storedBytes = 0;     // length of the package
    std::uint64_t originalBytes = 0;   // sum of the files' lengths
    std::uint32_t packageCrc = 0;
    bool signedManifest = false;
    // The chunk index and store (when written).
    std::uint64_t chunks = 0;           // chunks in the index
    std::uint64_t newChunks = 0;        // chunks added to the store by this publish
    std::uint64_t newStoredBytes = 0;   // their stored bytes (the new pack's size)
};

// Publishes one version. Nothing is written when the input holds a name the launcher would
// refuse, a file of 4 GiB or more, or more than 2 GiB of stored bytes in all; the error
// says which.
Result<PublishSummary> Publish(const PublishOptions& options);

// Writes a new key pair: the secret key (64 bytes, hex, readable by the owner only) and the
// public key (32 bytes, hex: the channel's content key setting). Existing files are never
// replaced.
Status GenerateKeyPair(const std::filesystem::path& secretFile,
                       const std::filesystem::path& publicFile);

// Signs a file into "<file>.sig" (64 bytes, detached Ed25519).
Status SignFile(const std::filesystem::path& file, const std::filesystem::path& secretFile);

// Writes "<manifestFile>.sig": the signed statement that the manifest's bytes are the given
// set and version (what Publish writes with a key), naming the chunk index's SHA-256 when
// `indexFile` is given.
Status WriteSetStatement(const std::filesystem::path& manifestFile, std::string_view setName,
                         std::string_view version, const std::filesystem::path& secretFile,
                         const std::optional<std::filesystem::path>& indexFile = std::nullopt);

// The relative name under which a file of the game folder is published ("/" separators),
// or an error when the launcher would refuse it.
Result<std::string> PublishedName(const std::filesystem::path& relative);
