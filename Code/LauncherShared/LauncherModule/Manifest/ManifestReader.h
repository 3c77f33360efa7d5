// Decoding the compressed manifest (".crc") and reading "Startup.xml".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LauncherModule/Manifest/ManifestEntry.h"

// Manifests above this many unpacked bytes are refused before anything is allocated.
inline constexpr std::uint64_t kMaxManifestBytes = 0x40000000;  // 1 GiB

// Unpacks one Lzma86 stream. Logs "Failed to Lzma86_GetUnpackSize" (fewer than 14 bytes, a
// bad header, or more than 1 GiB declared) or "Failed to Lzma86_Decode" (decoder error or
// a produced length other than the declared one; both faults log the line twice) and
// returns false; `out` is then empty.
bool DecodeCompressedManifest(const std::uint8_t* data, std::size_t size,
                              std::vector<std::uint8_t>& out);

// Reads the manifest text: the first element is the root (its element name is not
// examined), every child element an entry, in document order. Entries with a missing or
// malformed attribute, or a name that could leave "Publish", are logged and left out. A
// document that cannot be parsed, or whose root lacks "totalSize" or "crc", yields false
// and leaves `out` as it was. On success the root's values are stored and the entries
// appended.
bool ParseManifest(std::string_view xml, Manifest& out);
// Same, from a file (normally "Startup.xml" in the launcher folder).
bool ReadManifest(const std::u16string& path, Manifest& out);

// True when the entry's stored bytes lie within `available` bytes (the package's length, or
// the length of a buffer fetched for the entry from startPos on: pass startPos = 0 then),
// and an uncompressed entry stores at least origSize bytes. Entries that fail this must not
// be unpacked: reading them would go outside the bytes at hand.
bool StoredRangeFits(const ManifestEntry& entry, std::uint64_t available,
                     std::uint64_t startPos);

// Absolute path of the installed file: launcher folder + "Publish/" + name, "\" turned
// into "/". Used by the currency checks.
std::u16string EntryInstallPath(const ManifestEntry& entry, const std::u16string& launcherFolder);
// Relative path for writing: "Publish/" + name with native separators.
std::u16string EntryWritePath(const ManifestEntry& entry);
