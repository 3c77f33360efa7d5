// launcher-cli verify <version> [--dir DIR] [--public-key HEX] [--deep] [--verbose]
// Checks a game folder against the manifest copy the last update left there ("Startup<V>.crc",
// with its signature when a key is configured) and lists the stale entries. Fetches nothing.
// By length and CRC-32 as the launcher's start-up check does; --deep also compares the
// SHA-256 of every file whose entry carries one.
#include <cstdio>

#include "CommandTable.h"
#include "TaskCommandSupport.h"

namespace {

int RunVerify(std::span<const std::string_view> args) {
    TaskCommandOptions options;
    if (!ParseTaskOptions(args, options)) {
        std::fprintf(stderr, "usage: launcher-cli verify <version> %s\n", kTaskOptionsUsage);
        return kExitUsage;
    }
    return RunTaskCommand(options, TaskSettings::Mode::VerifyOnly);
}

const CommandRegistrar kVerify{{"verify", "verify <version> [--dir DIR] [--deep]",
                                "lists the stale entries of DIR against its manifest copy (--deep: by SHA-256 "
                                "too); fetches nothing",
                                RunVerify}};

}  // namespace
