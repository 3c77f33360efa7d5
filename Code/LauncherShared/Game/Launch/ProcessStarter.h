// Starts a program that the launcher does not wait for: a new session of its own, no
// inherited descriptors beyond the standard three, the given working folder.
#pragma once

#include <string>
#include <vector>

struct StartedProcess {
    bool started = false;
    int pid = 0;
    std::string error;  // why it did not start
};

StartedProcess StartDetachedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                    const std::string& workingFolder);
