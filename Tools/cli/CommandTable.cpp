#include "CommandTable.h"

#include <algorithm>

namespace {

// Built on first use, so registrars in other files may run in any order.
std::vector<CliCommand>& Table() {
    static std::vector<CliCommand> table;
    return table;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const CliCommand& command) { Table().push_back(command); }

std::vector<CliCommand> RegisteredCommands() {
    std::vector<CliCommand> commands = Table();
    std::sort(commands.begin(), commands.end(),
              [](const CliCommand& a, const CliCommand& b) { return a.name < b.name; });
    return commands;
}

const CliCommand* FindCommand(std::string_view name) {
    for (const CliCommand& command : Table())
        if (command.name == name) return &command;
    return nullptr;
}
