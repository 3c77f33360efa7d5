// The launcher replaces its own executable with the next published build, over three
// process generations linked by the first command-line word:
//
//   1. a normal start (any first word but the two below) fetches "<base><version+1>" from
//      the resource server and, when it is a signed executable, starts it with "updating"
//      and ends;
//   2. that copy ("updating") copies itself over "<base>", starts it with "updated" and ends;
//   3. the replaced launcher ("updated") deletes the copy and starts normally.
//
// Each step logs what it does and answers whether the calling process should end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// An update must be larger than this to be run; smaller answers are error pages.
inline constexpr std::uint64_t kMinimumUpdateBytes = 1000000;

// How long the update check may hold up the start.
struct UpdateCheckLimits {
    long connectTimeoutSeconds = 4;
    long lowSpeedBytesPerSecond = 1024;  // slower than this ...
    long lowSpeedSeconds = 8;            // ... for this long ends the transfer
    std::chrono::seconds wholeCheck{90}; // the check (HEAD, update, signature) gives up after this in any case
};

struct SelfUpdateContext {
    std::u16string executablePath;   // the running launcher's full path
    std::u16string launcherFolder;   // its folder, ending with "/"
    std::u16string baseName;         // its file name without extension
    std::u16string extension;        // its extension with the dot ("" here)
    int version = 0;                 // the channel's version number of this build
    std::string resourceBaseUrl;     // the resource server folder, ending with "/"
    // Its mirrors, tried after it in this order (folders ending with "/"); may be empty.
    std::vector<std::string> resourceMirrors;
    // Hex Ed25519 key that signs updates. Without a valid key no update is ever run.
    std::string publicKeyHex;
    UpdateCheckLimits limits;
    // Where the check remembers an update it refused ("<update name>.refused": the file's
    // size and validator), so that the same file is not fetched again on every start;
    // empty: the launcher folder.
    std::u16string dataFolder;
    // Generations 2 and 3 wait this long first, so that the previous one has ended.
    std::chrono::milliseconds settlePause{1000};
};


enum class SelfUpdateStep {
    TakeOver,        // first word "updating"
    CleanUp,         // first word "updated"
    CheckForUpdate,  // anything else (compared exactly: "Updating" checks)
};
SelfUpdateStep SelectSelfUpdateStep(const std::u16string& firstArgument);

// base name + decimal (version + 1) + extension: "Launcher100007" for Launcher at 100006.
std::u16string UpdateFileName(const std::u16string& baseName, int version,
                              const std::u16string& extension);

// Generation 1. True when the update was fetched, found signed, found to carry version
// + 1 (VersionStamp.h) with this launcher's folder writable, and started with "updating":
// the caller ends with exit code 0. False: go on with the normal start (any fetched file
// has been deleted; the log says why an update that was there was not run). A HEAD
// request comes first: while the server offers the very file (same size and ETag or
// Last-Modified) that an earlier check refused for its signature, it is not fetched again.
bool RunUpdateCheck(const SelfUpdateContext& context);

// Generation 2, in the update copy (whose version number is the new one). True when the
// caller must end with exit code 0: the launcher's usual executable was replaced and
// started with "updated", or the copy failed and the old launcher, still in place, was
// started without arguments to go on normally. False: go on with a normal start under the
// copy's own name. Every way it cannot complete is logged as "Update not completed: ...".
bool RunUpdatingStep(const SelfUpdateContext& context);

// Generation 3: deletes the update copy. Always true; the start goes on normally.
bool RunPostUpdateCleanup(const SelfUpdateContext& context);
