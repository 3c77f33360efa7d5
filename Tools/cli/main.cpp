// launcher-cli: command-line front end on the launcher's core, for operators and tests.
#include <cstdio>
#include <string_view>
#include <vector>

#include "App/Channel/ChannelValues.h"
#include "CommandTable.h"

namespace {

// Prints each registered command's usage left-aligned in 48 columns, followed by its summary. Both
// are string_views, so they are printed with an explicit length rather than relying on a
// terminating NUL.
void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: launcher-cli <command> [arguments]\n\ncommands:\n");
    for (const CliCommand& command : RegisteredCommands())
        std::fprintf(out, "  %-48.*s %.*s\n", static_cast<int>(command.usage.size()), command.usage.data(),
                     static_cast<int>(command.summary.size()), command.summary.data());
}

}  // namespace

int main(int argc, char** argv) {
    // The same log file as the launcher's.
    UseChannelLogFile();
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string_view name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        PrintUsage(stdout);
        return kExitOk;
    }
    // An unknown name gets the full usage on stderr, and a usage exit code.
    const CliCommand* command = FindCommand(name);
    if (!command) {
        std::fprintf(stderr, "launcher-cli: unknown command \"%s\"\n\n", argv[1]);
        PrintUsage(stderr);
        return kExitUsage;
    }
    // Drops the program name and the command name, so each command sees only its own arguments.
    // The views point into argv, which lasts for the whole program.
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    return command->run(args);
}
