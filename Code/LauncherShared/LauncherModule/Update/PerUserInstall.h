// Installing the launcher into the per-user data folder under the documents folder and
// restarting from there, for channels that ask for it.
#pragma once

#include <string>
#include <vector>

// <perUserBase><userDataFolder>/<baseName><extension>, with "\" turned into "/".
std::u16string PerUserInstallTarget(const std::u16string& perUserBase,
                                    const std::u16string& userDataFolder,
                                    const std::u16string& baseName, const std::u16string& extension);

// Copies the executable to the target (creating its folders, replacing an older copy) and
// answers whether the target is a file afterwards, so an older copy left there also counts.
bool InstallToPerUserFolder(const std::u16string& executablePath, const std::u16string& installTarget);

// "<target> <redirect arguments>": the line that starts the installed copy, as logged. An
// empty argument text leaves the trailing space.
std::u16string RedirectCommandLine(const std::u16string& installTarget,
                                   const std::u16string& redirectArguments);
// The program and its arguments for that line: the target as one word (it may hold
// spaces), followed by the redirect arguments split at spaces.
std::vector<std::u16string> RedirectArgumentList(const std::u16string& installTarget,
                                                 const std::u16string& redirectArguments);

// Starts the installed copy plainly; true when it was started.
bool StartPerUserCopy(const std::u16string& installTarget, const std::u16string& redirectArguments);

struct PerUserInstallRequest {
    std::u16string executablePath;     // the running launcher
    std::u16string baseName;           // its name without extension
    std::u16string extension;          // its extension with the dot ("" here)
    std::u16string perUserBase;        // the documents folder, ending with "/"
    std::u16string userDataFolder;     // the channel's folder below it
    std::u16string redirectArguments;  // the channel's arguments for the installed copy
};

enum class PerUserOutcome {
    ContinueStart,  // already under the per-user base, or the install failed
    EndProcess,     // the copy was installed (started or not): end with exit code 0
};

// The start-up step for channels that install to the user folder. Logs
// "Launcher:TryUserDir", then "RedirectUserDirLaunch" or "Failed RedirectUserLaunch" when a
// copy was installed, or "Cannot Install Launcher To User Dir" when it could not be.
PerUserOutcome RunPerUserInstallStep(const PerUserInstallRequest& request);

