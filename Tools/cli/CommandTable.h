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

// Exit codes shared by the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

class CommandRegistrar {
public:
    explicit CommandRegistrar(const CliCommand& command);
};

// All registered commands, sorted by name.
std::vector<CliCommand> RegisteredCommands();
const CliCommand* FindCommand(std::string_view name);
