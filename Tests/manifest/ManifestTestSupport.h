// Shared by the manifest and publisher tests: log capture and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LauncherModule/Files/FileUtil.h"
#include "TempDir.h"

namespace manifesttest {

// Collects what LogMessage writes (to standard error) while it lives.
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    ~LogCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    std::string Take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

inline std::size_t CountLines(const std::string& log, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
}

inline std::u16string Wide(const std::filesystem::path& path) { return Utf8ToWide(path.string()); }
inline std::u16string Folder(const testsupport::TempDir& dir) { return Wide(dir.path()) + u"/"; }

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace manifesttest
