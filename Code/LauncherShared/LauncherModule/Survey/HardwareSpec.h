// A description of the player's machine, collected once per start and sent to the report
// server as a few "key: value" lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t kMaxSurveyTextChars = 63;

struct HardwareSpec {
    std::string osName;         // at most 63 characters
    std::string cpuName;        // brand string, spaces tidied, at most 63 characters
    int videoMemoryMB = 0;      // primary display adapter; 0 when unknown
    int memoryTotalMB = 0;
    int numCoreSys = 0;         // physical cores of the machine
    int numCoreProcess = 0;     // physical cores this process may run on
    int numHwThread = 0;        // logical processors online
    std::string gpuName;        // primary display adapter, at most 63 characters
    bool supportDX11 = false;   // a Vulkan 1.0 device or an OpenGL 4.3 context is available
    bool isLaptop = false;      // the machine runs on a system battery
    std::vector<std::uint8_t> macBytes;
    std::string macText;        // two lowercase hex digits per byte, no separators
    int diskTotalMB = 0;        // the file system holding the launcher's executable
    int diskFreeMB = 0;
    std::u16string userName;
    std::u16string computerName;

    // Fills every field from the running system. A probe that fails leaves its field at
    // 0, false or empty; the others still run.
    void Collect();

    // The report text. Free memory and the screen size are read now, at writing time.
    std::string WriteReport() const;
};

// What WriteReport reads at the moment of writing.
struct ReportMoment {
    int freeMemoryMB = 0;
    int screenWidth = 0;
    int screenHeight = 0;
};

// The report text for a record and the values of the moment: one "key: value" line per
// item, each ended by a line feed, in the fixed order the report server expects.
std::string FormatHardwareReport(const HardwareSpec& spec, const ReportMoment& moment);
