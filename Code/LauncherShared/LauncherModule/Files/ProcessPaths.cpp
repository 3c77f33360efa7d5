/*
 * Holds the launcher's start-up paths in one function-local static and the mode flag in an atomic;
 * InitProcessPaths fills the paths and the getters return references to that same object.
 */
#include "LauncherModule/Files/ProcessPaths.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <vector>

#include "LauncherModule/Files/FileUtil.h"

namespace {
ProcessPaths& Paths() {
    static ProcessPaths paths;
    return paths;
}
std::atomic<bool> localGameMode{false};
}  // namespace

bool InitProcessPaths(const std::u16string& executablePath) {
    ProcessPaths& paths = Paths();
    SplitPathResult parts = SplitPath(executablePath);
    paths.executablePath = executablePath;
    paths.baseName = parts.baseName;
    paths.extension = parts.extension;
    // On chdir or getcwd failure, launcherFolder is still filled from the path as given, but false
    // is returned.
    if (::chdir(NativePath(parts.folder).c_str()) != 0) {
        paths.launcherFolder = ToNativeFolder(parts.folder);
        return false;
    }
    std::vector<char> current(PATH_MAX + 1, 0);
    if (!::getcwd(current.data(), current.size())) {
        paths.launcherFolder = ToNativeFolder(parts.folder);
        return false;
    }
    // The folder is taken from getcwd, so it is absolute even when executablePath was relative.
    paths.launcherFolder = ToNativeFolder(Utf8ToWide(current.data()));
    return true;
}

std::u16string CurrentExecutablePath() {
    std::vector<char> buffer(PATH_MAX + 1, 0);
    // readlink adds no terminating zero, so its count bounds the string; -1 or 0 gives an empty
    // path.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return Utf8ToWide(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

const ProcessPaths& GetProcessPaths() { return Paths(); }
const std::u16string& LauncherFolder() { return Paths().launcherFolder; }

void SetLocalGameMode(bool on) { localGameMode.store(on); }
bool IsLocalGameMode() { return localGameMode.load(); }
