// The version of the signed set installed in a launcher folder, kept in the small file
// "InstalledSet" beside "Publish" once a run has installed it. A run refuses to install a
// set older than it, so that a replayed old set cannot take an install back in time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr char kInstalledVersionFileName[] = "InstalledSet";

std::optional<std::string> ReadInstalledVersion(const std::u16string& folder);
// Written under a temporary name and renamed (never through a link at the name), so a
// crash never leaves half a record.
bool WriteInstalledVersion(const std::u16string& folder, const std::string& version);

// True when both are whole numbers (decimal digits only) and `requested` is the smaller.
// Versions that are not numbers are never compared.
bool IsOlderVersion(std::string_view requested, std::string_view installed);
