// Paths, folders, whole-file reads and text conversion.
//
// Paths are UTF-16 (std::u16string) with the native separator "/"; they are turned into
// UTF-8 only at the system call. Names that arrive with "\" (manifests written on other
// systems) are normalised with ToNativeSeparators / ToNativeFolder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxPathChars = 1023;  // longer paths are refused
inline constexpr std::uint64_t kNoFileSize = ~std::uint64_t{0};

struct SplitPathResult {
    std::u16string folder;     // up to and including the last separator
    std::u16string baseName;   // between the separator and the last dot
    std::u16string extension;  // from the last dot on, with the dot
};

// The last "/" or "\" ends the folder; a dot after it starts the extension. A path with no
// separator is not split: the folder receives the whole path.
SplitPathResult SplitPath(std::u16string_view path);

// Every "\" becomes "/"; ToNativeFolder also makes the text end with "/".
std::u16string ToNativeSeparators(std::u16string_view path);
std::u16string ToNativeFolder(std::u16string_view path);

bool MakeFolder(const std::u16string& path);
// Creates every missing folder of the path; true when the whole path is a folder afterwards.
// Paths longer than kMaxPathChars are refused.
bool MakeFolderTree(const std::u16string& path);
bool IsFolder(const std::u16string& path);
bool IsFile(const std::u16string& path);
// The file's length, or kNoFileSize when the path is missing or is a folder.
std::uint64_t FileSize64(const std::u16string& path);
bool RemoveFile(const std::u16string& path);

// Writes all of `data` to `fd`, retrying interrupted writes; false with errno set on failure.
bool WriteAllToFd(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes at `offset`, retrying interrupted reads; false on an error or
// when the file ends first.
bool ReadAllAt(int fd, void* out, std::size_t size, std::uint64_t offset);
// Makes the target's folder tree, then copies, replacing an existing target.
bool CopyFileCreatingFolder(const std::u16string& source, const std::u16string& target);

// The whole content of one file followed by one zero byte; length counts that byte.
struct FileBuffer {
    std::u16string path;             // the path that was opened
    std::string name;                // the name asked for (read by name only)
    std::vector<std::uint8_t> data;  // file bytes + one trailing zero
    std::uint32_t length = 0;        // file length + 1; 0 when empty-handed

    std::size_t FileBytes() const { return length == 0 ? 0 : length - 1; }
};

// Reads a file named relative to the launcher folder (UTF-8 name). Logs
// "Can't ReadFile: %s" and returns null when it cannot be read.
std::unique_ptr<FileBuffer> ReadFileBuffer(const std::string& nameUtf8);
// Reads a file by path. Logs "Can't ReadFile: %s" when it cannot be opened; a short read
// returns null without a log line.
std::unique_ptr<FileBuffer> ReadFileBuffer(const std::u16string& path);

// The whole of a small file (a settings file, a /proc or /sys file, whose size the system
// does not report), at most limit bytes, read through a close-on-exec descriptor; nothing
// when it cannot be opened. Never logs.
std::optional<std::string> ReadSmallFile(const std::string& nativePath, std::size_t limit = 1u << 20);

// The user's documents folder (XDG "DOCUMENTS", else ~/Documents), ending with "/";
// computed on first use and kept.
const std::u16string& PerUserBaseFolder();
// True when the launcher's executable lies under PerUserBaseFolder (exact prefix, links
// resolved).
bool IsRunningFromPerUserBase();
// True when path lies under folder (which ends with "/"), compared as given and again with
// symbolic links resolved in both: the system names a running executable by its resolved
// path, while a documents folder is often a link.
bool LiesUnderFolder(const std::u16string& path, const std::u16string& folder);

// Malformed input becomes "?" as documented in Utf8.cpp; characters beyond U+FFFF become
// surrogate pairs and back.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// For system calls: the UTF-8 form of a path.
inline std::string NativePath(const std::u16string& path) { return WideToUtf8(path); }
