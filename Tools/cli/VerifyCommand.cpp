// launcher-cli verify <version> [--dir DIR] [--public-key HEX] [--verbose]
// Checks a game folder against the manifest copy the last update left there ("Startup<V>.crc",
// with its signature when a key is configured) and lists the stale entries. Fetches nothing.
#include <cstdio>

#include "CommandTable.h"
#include "TaskCommandSupport.h"

namespace {

int RunVerify(std::span<const std::string_view> args) {
    TaskCommandOptions options;
    if (!ParseTaskOptions(args, options)) {
        std::fprintf(stderr, "usage: launcher-cli verify <version> [--dir DIR] [--public-key HEX] [--verbose]\n");
        return kExitUsage;
    }
    return RunTaskCommand(options, TaskSettings::Mode::VerifyOnly);
}

const CommandRegistrar kVerify{{"verify", "verify <version> [--dir DIR]",
                                "lists the stale entries of DIR against its manifest copy; fetches nothing",
                                RunVerify}};

}  // namespace
