// The files of a download on disk: the temporary file "<name>.td" (or "<name>_<k>.td"
// when that one is in use), its resume file "<temporary>.cfg", and the POSIX calls on
// them, wrapped once here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Owns one open file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Close();

private:
    int fd_ = -1;
};

struct OpenedFile {
    UniqueFd fd;
    std::string path;
    bool created = false;  // true when the open made a new file
};

// How many "<name>_<k>.td" names are tried after "<name>.td" before giving up, so that a
// folder that cannot be written ends the download instead of spinning.
inline constexpr int kTemporaryAlternatives = 16;

// Opens the temporary file for reading and writing, creating it when absent. A name that
// cannot be opened, or that another download holds (an exclusive advisory lock, kept as
// long as the descriptor is open), makes the next alternative be tried.
std::optional<OpenedFile> OpenTemporaryFile(const std::string& folder, const std::string& localName);

// Opens (creating when absent) a file for reading and writing; notes whether it was new.
// A symlink at the name is never followed: the open fails instead.
std::optional<OpenedFile> OpenOrCreate(const std::string& path);

// Writes all bytes at the offset; false on any failure or short write.
bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Reads up to size bytes from the offset; the count read (0 on failure).
std::size_t ReadUpTo(int fd, void* data, std::size_t size, std::uint64_t offset);
bool SetFileLength(int fd, std::uint64_t length);
bool PathExists(const std::string& path);
bool RemovePath(const std::string& path);
bool RenamePath(const std::string& from, const std::string& to);
