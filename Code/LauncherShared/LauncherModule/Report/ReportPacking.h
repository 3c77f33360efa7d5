// What the report thread sends: the compressed survey, the game's log files packed into
// one container, and the two messages that carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr std::size_t kMaxReportLogFiles = 17;
inline constexpr const char kGameLogFolder[] = "Publish/ZIVare/Logfiles/";

// Lzma86 with the automatic x86 filter into a buffer of (size × 1.1) + 16 KiB: level 9 with
// a 16 MiB dictionary, then level 0 with a 256-byte dictionary. Nothing when both fail.
std::optional<std::vector<std::uint8_t>> CompressForReport(std::span<const std::uint8_t> data);

// One log file read for sending.
struct GameLogFile {
    std::string path;                 // folder + name, as opened
    std::string name;                 // the name without its folder
    std::vector<std::uint8_t> bytes;  // the whole file
};

// The game's "*.log" files in folder (which ends with "/"): every file that can be
// opened and locked exclusively is listed; then, in byte-wise path order, the non-empty
// ones that can still be locked and read whole are taken, at most maxFiles. A file some
// other process holds locked (flock or a POSIX record lock) is left alone.
std::vector<GameLogFile> CollectGameLogs(const std::string& folder, std::size_t maxFiles = kMaxReportLogFiles);

// Deletes a sent log file, unless it can no longer be locked exclusively or its length
// changed since it was read (the game wrote to it again): then it stays for a later start.
bool DeleteSentLog(const GameLogFile& file);

// The log container: compression flag 1, narrow names, each file its own Lzma86 stream.
// A file whose compression fails is listed without data (offset 0, both sizes the file's
// length). Empty when there are no files.
struct LogContainer {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> stored;  // per file: its data is in the container
};
LogContainer WriteLogContainer(const std::vector<GameLogFile>& files);

// "inf," / "log," + macText + "," + channel name + "," + payload; nothing is escaped.
std::vector<std::uint8_t> BuildReportMessage(const std::string& kind, const std::string& macText,
                                             const std::string& channelName,
                                             std::span<const std::uint8_t> payload);
