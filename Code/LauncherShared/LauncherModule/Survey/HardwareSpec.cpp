// The system-independent half of the survey: text tidying and the report format.
#include "LauncherModule/Survey/HardwareSpec.h"

#include <cstdio>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Survey/SurveyProbes.h"

namespace survey {

std::string TidyBrandString(std::string_view raw) {
    // The brand string is zero-padded on some processors: stop at the first zero byte.
    // Copied as text (up to a zero byte, at most 63 characters), then tidied, so the
    // result never ends with a space.
    const auto nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    if (raw.size() > kMaxSurveyTextChars) raw = raw.substr(0, kMaxSurveyTextChars);
    std::string tidy;
    tidy.reserve(raw.size());
    for (char c : raw) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
        tidy.push_back(c);
    }
    if (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
    return tidy;
}

KernelVersion ParseKernelRelease(std::string_view release) {
    int numbers[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int& n : numbers) {
        if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') break;
        long value = 0;
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
            if (value < 100000000) value = value * 10 + (release[pos] - '0');
            ++pos;
        }
        n = static_cast<int>(value);
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

std::string FormatOsName(std::string_view systemName, bool is64BitSystem, KernelVersion version) {
    const std::string name = systemName.empty() ? std::string("Linux") : std::string(systemName);
    // The empty text between the word size and "(build" stands where other systems put
    // their service pack ("SP 1 "); the shape of the line stays the same everywhere.
    char tail[96];
    std::snprintf(tail, sizeof tail, " %s (build %d.%d.%d)", is64BitSystem ? "64 bit" : "32 bit",
                  version.major, version.minor, version.build);
    std::string text = name + tail;
    if (text.size() > kMaxSurveyTextChars) text.resize(kMaxSurveyTextChars);
    return text;
}

bool IsMachine64Bit(std::string_view machine) {
    return machine.find("64") != std::string_view::npos || machine == "s390x" || machine == "alpha";
}

std::string FormatMacText(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

}  // namespace survey

std::string FormatHardwareReport(const HardwareSpec& spec, const ReportMoment& moment) {
    const auto yesNo = [](bool v) { return v ? "true" : "false"; };
    std::string r;
    r += "MAC:" + spec.macText + "\n";
    r += "ComputerName: " + WideToUtf8(spec.computerName) + "\n";
    r += "UserName: " + WideToUtf8(spec.userName) + "\n";
    r += "OsName: " + spec.osName + "\n";
    r += "CPU: " + spec.cpuName + "\n";
    r += "CPU,NumCoreSys: " + std::to_string(spec.numCoreSys) + "\n";
    r += "CPU,NumCoreProcess: " + std::to_string(spec.numCoreProcess) + "\n";
    r += "CPU,NumHwThread: " + std::to_string(spec.numHwThread) + "\n";
    r += "GPU: " + spec.gpuName + "\n";
    r += std::string("SupportDX11: ") + yesNo(spec.supportDX11) + "\n";
    r += std::string("IsLaptop: ") + yesNo(spec.isLaptop) + "\n";
    r += "SystemMemoryTotal: " + std::to_string(spec.memoryTotalMB) + " MB\n";
    r += "SystemMemoryFree: " + std::to_string(moment.freeMemoryMB) + " MB\n";
    r += "VideoMemory: " + std::to_string(spec.videoMemoryMB) + " MB\n";
    r += "DiskSpaceTotal: " + std::to_string(spec.diskTotalMB) + " MB\n";
    r += "DiskSpaceFree: " + std::to_string(spec.diskFreeMB) + " MB\n";
    r += "Screen : " + std::to_string(moment.screenWidth) + "x" +
         std::to_string(moment.screenHeight) + "\n";
    return r;
}
