// What the downloader tests share: a temporary target folder and small helpers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "LauncherModule/Download/Downloader.h"
#include "LauncherModule/Files/FileUtil.h"
#include "TempDir.h"
#include "TestServer.h"

namespace downloadtest {

// The sockets of this process connected to a port of 127.0.0.1, and how many of them a
// started program would inherit (no close-on-exec).
struct SocketsToPort {
    int seen = 0;
    int inheritable = 0;
};

inline SocketsToPort LookAtSocketsTo(int port) {
    SocketsToPort result;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        ++result.seen;
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++result.inheritable;
    }
    return result;
}

inline int PortOf(const std::string& url) { return std::atoi(url.substr(url.rfind(':') + 1).c_str()); }

// Short limits, so that tests of dead servers end quickly.
inline DownloadLimits QuickLimits() {
    DownloadLimits limits;
    limits.connectTimeoutSeconds = 5;
    limits.lowSpeedBytesPerSecond = 1;
    limits.lowSpeedSeconds = 2;
    return limits;
}

inline std::set<std::string> FileNames(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The Range headers of the GET requests, sorted (the workers ask in any order).
inline std::vector<std::string> GetRanges(const TestServer& server) {
    std::vector<std::string> ranges;
    for (const auto& r : server.Requests())
        if (r.method == "GET") ranges.push_back(r.range);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// Compares file contents without printing megabytes: names the first differing byte.
inline testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << i;
}

class DownloadFixture : public testing::Test {
protected:
    DownloadOutcome Fetch(const std::string& url, DownloadMode mode,
                          std::atomic<std::uint64_t>* progress = nullptr,
                          std::stop_token stop = {}) {
        DownloadRequest request;
        request.url = url;
        request.mode = mode;
        request.folder = Utf8ToWide(dir.str());
        request.progress = progress;
        request.stop = stop;
        request.limits = limits;
        request.maxSize = maxSize;
        request.report = &report;
        return DownloadToFile(request);
    }

    std::string Read(const std::string& name) const { return testsupport::ReadFile(dir / name); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

    testsupport::TempDir dir;
    DownloadLimits limits = QuickLimits();
    DownloadReport report;  // of the last Fetch
    std::uint64_t maxSize = 0xFFFFFFFFull;  // as DownloadRequest::maxSize
};

}  // namespace downloadtest
