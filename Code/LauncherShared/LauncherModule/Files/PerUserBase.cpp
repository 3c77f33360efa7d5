// The per-user base folder: the user's documents folder as the desktop names it
// (XDG_DOCUMENTS_DIR in user-dirs.dirs), else ~/Documents.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "LauncherModule/Files/DocumentsFolder.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

// Reads XDG_DOCUMENTS_DIR="..." from user-dirs.dirs; "$HOME" at its start is expanded.
std::string XdgDocumentsFolder(const std::string& home, const std::string& configHome) {
    std::string config = configHome.empty() ? home + "/.config" : configHome;
    std::istringstream file(ReadSmallFile(config + "/user-dirs.dirs").value_or(""));
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

}  // namespace

std::u16string FindDocumentsFolder(const std::string& home, const std::string& configHome) {
    std::string documents = XdgDocumentsFolder(home, configHome);
    if (documents.empty()) documents = home + "/Documents";
    return ToNativeFolder(Utf8ToWide(documents));
}

const std::u16string& PerUserBaseFolder() {
    static const std::u16string folder = [] {
        const char* configHome = std::getenv("XDG_CONFIG_HOME");
        return FindDocumentsFolder(HomeFolder(), configHome ? configHome : "");
    }();
    return folder;
}

namespace {

// The path with every symbolic link resolved, as far as it exists.
std::u16string Resolved(const std::u16string& path) {
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(NativePath(path)), error);
    return error ? path : Utf8ToWide(resolved.string());
}

bool StartsWith(const std::u16string& path, const std::u16string& folder) {
    return path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

bool LiesUnderFolder(const std::u16string& path, const std::u16string& folder) {
    // Paths here are case-sensitive, so the folder must be an exact prefix.
    if (path.empty() || folder.empty()) return false;
    if (StartsWith(path, folder)) return true;
    // Compared unresolved, a copy installed below a linked documents folder would not know
    // itself, and install and restart itself for ever.
    return StartsWith(Resolved(path), ToNativeFolder(Resolved(folder)));
}

bool IsRunningFromPerUserBase() { return LiesUnderFolder(GetProcessPaths().executablePath, PerUserBaseFolder()); }
