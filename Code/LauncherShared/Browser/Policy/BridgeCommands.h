// The commands a start page sends through window.external.Invoke_Client(command, argument).
#pragma once

#include <string_view>

enum class BridgeCommand {
    Login,      // "login": the argument is the login query; then as "startgame"
    Version,    // "version": start the launcher task for the argument's version
    StartGame,  // "startgame": show the loading screen
    None,       // anything else, including other letter cases
};

BridgeCommand ParseBridgeCommand(std::u16string_view command);
