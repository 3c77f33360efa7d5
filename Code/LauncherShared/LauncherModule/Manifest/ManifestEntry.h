// The startup manifest as the launcher holds it in memory: one record per installed file
// under "Publish", plus the two values of the root that describe the package file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Sha256Digest = std::array<std::uint8_t, 32>;

struct ManifestEntry {
    std::u16string name;          // relative to "Publish", as written ("/" or "\")
    std::uint32_t origSize = 0;   // length of the installed file
    std::uint32_t origCRC = 0;    // zlib CRC-32 of the installed file
    std::uint32_t startPos = 0;   // offset of the stored bytes in the package
    std::uint32_t dataSize = 0;   // number of stored bytes
    std::uint32_t bCompressed = 0;  // non-zero: the stored bytes are one Lzma86 stream
    // Present in signed manifests: SHA-256 of the installed file.
    std::optional<Sha256Digest> sha256;
};

struct Manifest {
    std::uint32_t totalSize = 0;  // length of the package file
    std::uint32_t crc = 0;        // zlib CRC-32 of the whole package file
    std::optional<Sha256Digest> sha256;  // of the whole package, in signed manifests
    std::vector<ManifestEntry> entries;  // in document order
};
