// The subcommands of launcher-cli. Each lives in a source file of its own and registers
// itself with a static CommandRegistrar, so adding one means adding one file:
//
//   namespace {
//   int RunVerify(std::span<const std::string_view> args) { ... }
//   const CommandRegistrar kVerify{{"verify", "verify <folder>", "checks ...", RunVerify}};
//   }
#pragma once

#include <span>
#include <string_view>
#include <vector>

struct CliCommand {
    std::string_view name;
    std::string_view usage;    // "fetch <url> [--segmented] [--out <folder>]"
    std::string_view summary;  // one line for the command list
    // Gets the arguments after the command's name; returns the process exit code.
    int (*run)(std::span<const std::string_view> args);
};

// Exit codes shared by the commands (listed in the README). Each way a download or an
// update can fail has its own, so that scripts can tell them apart.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;            // anything not named below (e.g. entries still stale)
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreachable = 3;       // no connection to the server, or it was lost
inline constexpr int kExitHttpStatus = 4;        // the server answered with an error status or wrongly
inline constexpr int kExitStalled = 5;           // a transfer stalled or trickled, or the time budget ran out
inline constexpr int kExitDiskFull = 6;          // a file could not be written (disk full, write error)
inline constexpr int kExitNoSpace = 7;           // the update would not fit: nothing fetched
inline constexpr int kExitManifestRefused = 8;   // the manifest is unsigned, tampered or undecodable
inline constexpr int kExitSetRefused = 9;        // the set is signed for another name or version, or older
inline constexpr int kExitContentRefused = 10;   // the package or an entry is damaged or fails its digest
inline constexpr int kExitInterrupted = 130;

class CommandRegistrar {
public:
    explicit CommandRegistrar(const CliCommand& command);
};

// All registered commands, sorted by name.
std::vector<CliCommand> RegisteredCommands();
const CliCommand* FindCommand(std::string_view name);
