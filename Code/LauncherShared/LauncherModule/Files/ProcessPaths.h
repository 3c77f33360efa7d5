// Start-up state that other parts read: where the launcher runs from and in which mode.
// Written once by the start-up sequence (or by a test), read afterwards from any thread.
#pragma once

#include <string>

struct ProcessPaths {
    std::u16string executablePath;  // full path of the running executable
    std::u16string launcherFolder;  // its folder, absolute, ending with "/"; the current folder
    std::u16string baseName;        // executable name without extension
    std::u16string extension;       // executable extension with its dot ("" here)
};

// Takes the executable path, splits it, makes its folder the current folder and records
// the folder as read back from the system. False when the folder cannot be entered.
bool InitProcessPaths(const std::u16string& executablePath);
// The running executable's own path (/proc/self/exe).
std::u16string CurrentExecutablePath();

const ProcessPaths& GetProcessPaths();
const std::u16string& LauncherFolder();

void SetLocalGameMode(bool on);
bool IsLocalGameMode();
