/*
 * Maps an engine major version to a browser-emulation number, finds the per-user settings file,
 * and adds a "name=dword:number" line to it. ApplyBrowserEmulation reads the whole existing file
 * and copies every other line unchanged. It stops without writing when a dword line of that name
 * is already there. Otherwise it appends the mapped value and replaces the file by writing a
 * sibling ".new" file and renaming it over the original.
 */
#include "App/Startup/BrowserEmulation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "LauncherModule/Files/FileUtil.h"

unsigned BrowserEmulationValue(int engineMajorVersion) {
    switch (engineMajorVersion) {
        case 8: return 8888;
        case 10: return 10001;
        case 11: return 11000;
        default: return 9999;
    }
}

std::string BrowserEmulationSettingsPath() {
    std::string config;
    // An empty XDG_CONFIG_HOME counts as unset and falls through to HOME. With neither set, the
    // empty path makes ApplyBrowserEmulation answer NoSettings.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = std::string(home) + "/.config";
    } else {
        return {};
    }
    return config + "/brightvale/FEATURE_BROWSER_EMULATION";
}

namespace {

bool IsDword(const std::string& value) {
    const std::string prefix = "dword:";
    // Needs at least one digit and nothing else after "dword:". So "dword:", "dword:-1" and
    // "dword:12a" are all rejected, and such a line is replaced.
    if (value.rfind(prefix, 0) != 0 || value.size() == prefix.size()) return false;
    for (std::size_t i = prefix.size(); i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return false;
    }
    return true;
}

// The whole file, or nothing when it cannot be opened (missing among other reasons).
std::optional<std::string> ReadExisting(const std::string& path, int& openError) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        openError = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other error ends the loop and keeps what was read so
        // far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool WriteAll(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == text.size();
}

}  // namespace

EmulationResult ApplyBrowserEmulation(const std::string& settingsPath, const std::string& valueName,
                                      int engineMajorVersion) {
    if (settingsPath.empty()) return EmulationResult::NoSettings;
    // Opened without creating it: a missing settings file stays missing.
    int openError = 0;
    const std::optional<std::string> existing = ReadExisting(settingsPath, openError);
    // Only ENOENT means the file is missing; EACCES, for example, gives NotWritable.
    if (!existing) return openError == ENOENT ? EmulationResult::NoSettings : EmulationResult::NotWritable;
    if (::access(settingsPath.c_str(), W_OK) != 0) return EmulationResult::NotWritable;

    std::string kept;
    std::istringstream in(*existing);
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        // The name must match exactly what comes before the first '='. Matching lines before the
        // first valid dword one are not copied, but nothing is written once that dword line is
        // found.
        if (equals != std::string::npos && line.substr(0, equals) == valueName) {
            if (IsDword(line.substr(equals + 1))) return EmulationResult::KeptExisting;
            continue;  // a value of another kind under this name is replaced
        }
        // getline drops the line feed, so it is put back here; a last line without one gains one.
        kept += line + '\n';
    }
    kept += valueName + "=dword:" + std::to_string(BrowserEmulationValue(engineMajorVersion)) + '\n';

    const std::string temporary = settingsPath + ".new";
    // The rename swaps in the whole new file at once, so a reader sees either the old contents or
    // the new ones. On failure the temporary file is removed.
    if (!WriteAll(temporary, kept) || std::rename(temporary.c_str(), settingsPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return EmulationResult::NotWritable;
    }
    return EmulationResult::Written;
}
