// "Is this installed file current?": its length, then the zlib CRC-32 of its bytes. Files
// are read in large chunks rather than whole, so that checking a big tree needs little
// memory, and many files are checked on several threads at once.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "LauncherModule/Manifest/ManifestEntry.h"

// What a check found. Everything but Current makes the file stale.
enum class FileState : std::uint8_t {
    Current,
    Missing,      // no such path
    NotAFile,     // a folder (or another non-regular object) in its place
    SizeDiffers,  // decided without reading a byte
    Unreadable,   // exists with the right length but cannot be opened or read
    CrcDiffers,
    NotChecked,   // a stop was requested before the file was looked at
    DigestDiffers,  // a deep check: the CRC-32 matches but the manifest's sha256 does not
};

// How thoroughly CheckEntries looks at a file of the right length.
enum class CheckDepth {
    Crc,   // its CRC-32
    Deep,  // its CRC-32 and, where the entry carries one, its SHA-256 (a repair)
};

// The standard CRC-32 of zlib (CRC-32/ISO-HDLC) of data, continuing from `crc` (0 to start).
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);
// The CRC-32 of two pieces one after the other, from the CRC-32 of each and the second's length.
std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// Checks one file against an expected length and CRC-32. Logs nothing. A stop request is
// honoured between chunks (the result is then NotChecked).
FileState CheckFile(const std::u16string& path, std::uint64_t expectedSize,
                    std::uint32_t expectedCrc, std::stop_token stop = {});

// The entry's installed file (EntryInstallPath) against origSize and origCRC. Logs
// "Can't ReadFile: %s" with the path when the file has the right length but cannot be
// opened.
bool IsEntryCurrent(const ManifestEntry& entry, const std::u16string& launcherFolder);

// The package file against the manifest's totalSize and crc; same log line. A large package
// is checksummed in parts on two threads. A stop request makes it answer false.
bool IsPackageCurrent(const std::u16string& packagePath, std::uint32_t totalSize,
                      std::uint32_t crc, std::stop_token stop = {});

// Checks every entry's installed file; the result has one state per entry, in entry order,
// exactly what IsEntryCurrent would decide one by one. The "Can't ReadFile" lines are
// logged afterwards, in entry order. threads = 0 picks one per processor (at most 8).
// After a stop request, the entries not yet looked at are NotChecked.
// CheckDepth::Deep hashes each file read with SHA-256 in the same pass as the CRC-32.
std::vector<FileState> CheckEntries(const std::vector<ManifestEntry>& entries,
                                    const std::u16string& launcherFolder,
                                    std::stop_token stop = {}, unsigned threads = 0,
                                    CheckDepth depth = CheckDepth::Crc);

// SHA-256 of a whole file, read in chunks of 1 MiB; false when it cannot be read or a stop
// was requested between chunks.
bool Sha256OfFile(const std::u16string& path, Sha256Digest& digest, std::stop_token stop = {});
