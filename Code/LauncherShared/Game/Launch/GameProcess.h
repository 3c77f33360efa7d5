// Starts the game, which the launcher does not wait for: in a session of its own, in the
// given working folder.
#pragma once

#include <string>
#include <vector>

struct GameProcessStart {
    bool started = false;
    int pid = 0;
    std::string error;  // why it did not start
};

GameProcessStart StartGameProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                  const std::string& workingFolder);
