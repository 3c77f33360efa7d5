// A launcher executable carries its own version number as a line of text,
// "\n#LAUNCHER-VERSION=<decimal>\n", compiled into its read-only data (App/main.cpp). The
// self-update reads it from a fetched file before running it, and launcher-publish reads
// it to name a build's next update, so neither has to run a program to learn its version.
// The line lives in the program's data, not at its end, so it survives `respack embed`
// (objcopy) and signing.
#pragma once

#include <string>
#include <string_view>

// The text before the digits. Only an occurrence followed by 1 to 10 digits and a line
// feed counts, so this constant itself (followed by a zero byte) never does.
inline constexpr std::string_view kVersionStampKey = "#LAUNCHER-VERSION=";

enum class VersionStampStatus {
    Found,        // one version (possibly stamped more than once)
    Missing,      // a readable file without a stamp
    Conflicting,  // stamps with different numbers
    Unreadable,   // the file cannot be read
};

struct VersionStamp {
    VersionStampStatus status = VersionStampStatus::Missing;
    long long version = 0;  // when Found
    long long other = 0;    // when Conflicting: a second number found
};

// Scans the file in chunks; memory stays small whatever its size.
VersionStamp ReadVersionStamp(const std::string& path);

// One line for logs and tool messages: "carries version 100007", "carries no version
// stamp", ...
std::string DescribeVersionStamp(const VersionStamp& stamp);
