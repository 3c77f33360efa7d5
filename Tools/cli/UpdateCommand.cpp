// launcher-cli update <version> [--base-url URL] [--mirror URL]... [--dir DIR] [--public-key HEX] [--deep] [--verbose]
// Brings a game folder up to date for one version exactly as the launcher does, without a
// window: manifest, checks, whole package or single entries, unpacking under "Publish".
// --deep checks as the launcher's repair does (SHA-256 too, where the manifest has one).
// --base-url replaces the channel's resource server (and drops its mirrors); each --mirror
// adds a mirror tried after it, in the order given.
#include <cstdio>

#include "CommandTable.h"
#include "TaskCommandSupport.h"

namespace {

int RunUpdate(std::span<const std::string_view> args) {
    TaskCommandOptions options;
    if (!ParseTaskOptions(args, options)) {
        std::fprintf(stderr,
                     "usage: launcher-cli update <version> [--base-url URL] [--mirror URL]... %s\n", kTaskOptionsUsage);
        return kExitUsage;
    }
    return RunTaskCommand(options, TaskSettings::Mode::Update);
}

const CommandRegistrar kUpdate{{"update", "update <version> [--base-url URL] [--mirror URL]... [--dir DIR] [--deep]",
                                "brings the game's files in DIR up to date as the launcher does", RunUpdate}};

}  // namespace
