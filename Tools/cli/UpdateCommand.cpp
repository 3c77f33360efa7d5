// launcher-cli update <version> [--base-url URL] [--dir DIR] [--public-key HEX] [--verbose]
// Brings a game folder up to date for one version exactly as the launcher does, without a
// window: manifest, checks, whole package or single entries, unpacking under "Publish".
#include <cstdio>

#include "CommandTable.h"
#include "TaskCommandSupport.h"

namespace {

int RunUpdate(std::span<const std::string_view> args) {
    TaskCommandOptions options;
    if (!ParseTaskOptions(args, options)) {
        std::fprintf(stderr,
                     "usage: launcher-cli update <version> [--base-url URL] [--dir DIR] [--public-key HEX] [--verbose]\n");
        return kExitUsage;
    }
    return RunTaskCommand(options, TaskSettings::Mode::Update);
}

const CommandRegistrar kUpdate{{"update", "update <version> [--base-url URL] [--dir DIR]",
                                "brings the game's files in DIR up to date as the launcher does", RunUpdate}};

}  // namespace
