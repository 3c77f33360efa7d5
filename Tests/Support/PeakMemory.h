// The peak memory that a piece of work adds, measured in a forked child so that nothing
// else the test program does (or did before) counts: resident memory (pages cleared or
// written) and address space (also what was reserved and never touched).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace testsupport {

// A "Vm...:" line of /proc/self/status in bytes, e.g. "VmHWM" (0 when it cannot be read).
inline std::uint64_t ProcessStatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

struct MeasuredWork {
    std::uint64_t peakGrowthBytes = 0;         // how far the work raised the peak resident size
    std::uint64_t peakAddressGrowthBytes = 0;  // and the peak address-space size
    std::string outcome;                // what the work returned, as text
};

// Runs `work` in a child process (fork, no exec) and reports how much it raised the
// child's peak resident memory, with the text it returned. Throws when the child dies.
inline MeasuredWork MeasurePeakMemory(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        const std::uint64_t residentBefore = ProcessStatusBytes("VmHWM");
        const std::uint64_t addressBefore = ProcessStatusBytes("VmPeak");
        const std::string outcome = work();
        const std::uint64_t resident = ProcessStatusBytes("VmHWM") - residentBefore;
        const std::uint64_t address = ProcessStatusBytes("VmPeak") - addressBefore;
        const std::string report = std::to_string(resident) + " " + std::to_string(address) + "\n" + outcome;
        const char* p = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) ::_exit(2);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    const std::size_t newline = report.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) {
        throw std::runtime_error("measured child failed");
    }
    MeasuredWork measured;
    const std::size_t space = report.find(' ');
    measured.peakGrowthBytes = std::stoull(report.substr(0, space));
    measured.peakAddressGrowthBytes = std::stoull(report.substr(space + 1, newline - space - 1));
    measured.outcome = report.substr(newline + 1);
    return measured;
}

}  // namespace testsupport
