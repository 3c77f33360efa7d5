/*
 * Compares the exact command text, case-sensitively, so "Login" or "StartGame" yield None.
 */
#include "Browser/Policy/BridgeCommands.h"

BridgeCommand ParseBridgeCommand(std::u16string_view command) {
    if (command == u"login") return BridgeCommand::Login;
    if (command == u"version") return BridgeCommand::Version;
    if (command == u"startgame") return BridgeCommand::StartGame;
    return BridgeCommand::None;
}
