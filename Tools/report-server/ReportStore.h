// What the report server does with one message: checks its layout, unpacks the survey or
// the log container, and stores the result below the output folder as
//   <out>/<YYYY-MM-DD>/<mac>/<channel>/inf-<HHMMSS>-<n>.txt
//   <out>/<YYYY-MM-DD>/<mac>/<channel>/log-<HHMMSS>-<n>/<log file name>
// Names that come from the client are reduced to safe file-name characters. Several
// servers may share one output folder: each name is claimed with an exclusive create and
// a taken one is skipped for the next <n>, and every file appears complete (it is written
// under a hidden ".part-" name first).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Common/Result.h"

struct ReportMessage {
    std::string kind;     // "inf" or "log"
    std::string mac;      // as sent
    std::string channel;  // as sent; may itself hold commas
    std::span<const std::uint8_t> payload;
};

struct StoreLimits {
    std::uint64_t maxSurveyBytes = 1u << 20;          // an unpacked survey
    std::uint64_t maxUnpackedLogBytes = 256ull << 20;  // all log files of one message together
    std::size_t maxLogFiles = 64;
};

// Splits a message at its commas. The payload starts after the third comma, unless the
// channel name itself held commas: then the first later comma after which the payload
// makes sense (a Lzma86 survey, a log container) ends the channel name.
Result<ReportMessage> ParseReportMessage(std::span<const std::uint8_t> message, const StoreLimits& limits);

struct StoredReport {
    std::filesystem::path path;  // the survey file or the folder of log files
    std::size_t files = 0;
    std::uint64_t bytes = 0;     // unpacked bytes written
    std::size_t skipped = 0;     // log entries that could not be unpacked
};

// Unpacks and writes one message; `when` gives the date and time in the names.
Result<StoredReport> StoreReport(const ReportMessage& message, const std::filesystem::path& outputFolder,
                                 std::time_t when, const StoreLimits& limits);

// A client-given text as one safe path component: [A-Za-z0-9._-] kept, others become
// "_", at most 64 characters; never empty, "." or "..".
std::string SafeComponent(std::string_view text, std::string_view fallback);
