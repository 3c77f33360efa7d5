/*
 * Stores the installed set's version as a single "version=<value>\n" line in a small file in the
 * launcher folder, reads it back, and compares two versions as decimal numbers. Reading opens the
 * file without following a link at its name and makes one read of at most 256 bytes; writing goes
 * through ReplaceLauncherFile.
 */
#include "LauncherModule/Task/InstalledVersion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "Common/Log.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Task/InstallCommit.h"

namespace {

constexpr std::string_view kVersionKey = "version=";

bool IsWholeNumber(std::string_view text) {
    // One to 64 ASCII digits; a sign, space or empty text makes it no number, and IsOlderVersion
    // then never reports it as older.
    return !text.empty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

}  // namespace

std::optional<std::string> ReadInstalledVersion(const std::u16string& folder) {
    const std::string path = NativePath(ToNativeFolder(folder)) + kInstalledVersionFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char buffer[256];
    // One read of at most 256 bytes: a record longer than that, or whose newline falls outside
    // those bytes, yields nothing below.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    // substr clamps to the text, so a file shorter than the key compares unequal rather than
    // throwing.
    if (text.substr(0, kVersionKey.size()) != kVersionKey) return std::nullopt;
    text.remove_prefix(kVersionKey.size());
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(0, end));
}

bool WriteInstalledVersion(const std::u16string& folder, const std::string& version) {
    const std::string text = std::string(kVersionKey) + version + "\n";
    if (ReplaceLauncherFile(folder, kInstalledVersionFileName, text.data(), text.size())) return true;
    LogMessage("Can't record the installed version in %s", kInstalledVersionFileName);
    return false;
}

bool IsOlderVersion(std::string_view requested, std::string_view installed) {
    if (!IsWholeNumber(requested) || !IsWholeNumber(installed)) return false;
    requested = WithoutLeadingZeros(requested);
    installed = WithoutLeadingZeros(installed);
    // With leading zeros gone, a shorter number is smaller, and equal lengths compare digit by
    // digit: "9" vs "10" gives 1 < 2, so older; "12" vs "009" becomes "12" vs "9", not older.
    if (requested.size() != installed.size()) return requested.size() < installed.size();
    return requested < installed;
}
