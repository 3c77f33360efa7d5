// What "update" and "verify" share: their options, the headless task run with a progress
// line on a terminal, and the final check that every entry is current.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Task/TaskRun.h"

struct TaskCommandOptions {
    std::string version;
    std::string baseUrl;    // default: the channel's resource server
    // --mirror URL (repeatable): mirrors tried after the resource server, in this order; they
    // replace the channel's mirrors. --base-url alone leaves none (a server of its own).
    std::vector<std::string> mirrors;
    std::string folder;     // default: the current folder
    std::string publicKey;  // default: the channel's content key
    bool publicKeyGiven = false;
    bool verbose = false;   // keep the launcher log on the terminal
    // --deep: installed files are read whole and compared by SHA-256 where the manifest has
    // one, besides length and CRC-32 (the launcher's repair); an update then fetches again
    // what only the SHA-256 tells apart.
    CheckDepth depth = CheckDepth::Crc;
    bool delta = true;  // --no-delta: never from chunks, always as without a chunk index
};

// The options after the version, for usage lines.
inline constexpr const char* kTaskOptionsUsage = "[--dir DIR] [--public-key HEX] [--deep] [--no-delta] [--verbose]";

// False on a usage error.
bool ParseTaskOptions(std::span<const std::string_view> args, TaskCommandOptions& options);

// "connecting  1.2 MiB / 40.0 MiB  5.1 MiB/s  ETA 0:07" (bytes and rate only while
// fetching).
std::string FormatTaskProgress(int phase, std::uint64_t done, std::uint64_t total, double bytesPerSecond);

// Runs the task in the given mode in the options' folder and returns the exit code:
// kExitOk only when the run ended normally and every entry of the manifest is current
// afterwards. Lists the stale entries (verify) or the failure (both).
int RunTaskCommand(const TaskCommandOptions& options, TaskSettings::Mode mode);

// The exit code that names how a run ended (kExitOk for a normal end).
int ExitCodeOf(RunEnd end);
