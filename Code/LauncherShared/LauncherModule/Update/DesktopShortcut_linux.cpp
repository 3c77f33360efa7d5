/*
 * Builds and writes a desktop entry for the launcher. The desktop folder comes from the first
 * absolute XDG_DESKTOP_DIR line in user-dirs.dirs, else from home plus "/Desktop". The entry's
 * Name value is escaped for the desktop-entry format, and its Exec value is quoted first, then
 * escaped. The file is written under a ".part" name and renamed into place, so a half-written
 * entry never replaces the old one.
 */
#include "LauncherModule/Update/DesktopShortcut.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "LauncherModule/Files/FileUtil.h"

namespace {

std::string HomeFolder() {
    // An empty HOME falls back to the passwd entry; with neither, the home is empty and the
    // fallback folder becomes "/Desktop".
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs; "$HOME" at the start is expanded.
std::string XdgDesktopFolder(const std::string& home, const std::string& configHome) {
    const std::string config = configHome.empty() ? home + "/.config" : configHome;
    // A missing or unreadable file reads as empty text, so the loop finds nothing.
    std::istringstream file(ReadSmallFile(config + "/user-dirs.dirs").value_or(""));
    const std::string key = "XDG_DESKTOP_DIR=";
    for (std::string line; std::getline(file, line);) {
        // Only lines that begin exactly with the key count; indented or commented lines are
        // skipped.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With home "/home/u", the value "$HOME/Bureau" becomes "/home/u/Bureau".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // A value that is still relative is skipped, and a later matching line may be used.
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

bool UsableFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        // Bytes of 0x80 and above pass, so UTF-8 titles with non-ASCII letters are allowed.
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// A value of a desktop entry: backslash, line breaks and tabs are escaped.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// The program of an Exec line: always quoted, with the characters that are special inside
// quotes escaped, and "%" doubled so it is no field code. EscapeValue then applies on top.
std::string QuoteExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        // The path /opt/a$b becomes "/opt/a\$b" here, and EscapeValue then doubles the backslash
        // in the Exec line.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        // "100%" becomes "100%%", which the Exec field reads as a literal percent sign.
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

}  // namespace

std::u16string FindDesktopFolder(const std::string& home, const std::string& configHome) {
    std::string desktop = XdgDesktopFolder(home, configHome);
    if (desktop.empty()) desktop = home + "/Desktop";
    return ToNativeFolder(Utf8ToWide(desktop));
}

std::u16string UserDesktopFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    return FindDesktopFolder(HomeFolder(), configHome ? configHome : "");
}

std::string DesktopEntryText(const std::u16string& title, const std::u16string& executablePath) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + EscapeValue(WideToUtf8(title)) + "\n";
    text += "Exec=" + EscapeValue(QuoteExecArgument(WideToUtf8(executablePath))) + "\n";
    text += "Terminal=false\n";
    return text;
}

bool WriteDesktopShortcut(const std::u16string& desktopFolder, const std::u16string& title,
                          const std::u16string& executablePath) {
    const std::string name = WideToUtf8(title);
    if (!UsableFileName(name) || !IsFolder(desktopFolder)) return false;
    const std::string path = NativePath(ToNativeFolder(desktopFolder)) + name + ".desktop";
    const std::string temporary = path + ".part";
    const std::string text = DesktopEntryText(title, executablePath);

    // The create mode is reduced by the umask, which is why fchmod sets 0755 again on the open
    // descriptor.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::fchmod(fd, 0755);
    // A failing close also fails the write, because buffered data may not have reached the disk.
    written = ::close(fd) == 0 && written;
    // The rename replaces an existing entry in one step; on any failure the ".part" file is
    // removed and the old entry is left as it was.
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

bool RunDesktopShortcutStep(const std::u16string& title, const std::u16string& executablePath) {
    return WriteDesktopShortcut(UserDesktopFolder(), title, executablePath);
}
