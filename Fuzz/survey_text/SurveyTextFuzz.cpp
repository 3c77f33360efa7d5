// Feeds arbitrary text to the survey's parsers: in memory (CPU lists, kernel releases,
// brand strings) and as the system files they read (cpuinfo, meminfo, os-release, a CPU
// topology entry, a network address and the PCI ids database) in a private fake tree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "LauncherModule/Survey/HardwareSpec.h"
#include "LauncherModule/Survey/SurveyProbes.h"

namespace {

const std::string& Root() {
    static const std::string root = [] {
        // A memory file system when there is one: every run rewrites the tree.
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "fuzz-survey-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        for (const char* folder : {"/proc", "/etc", "/sys/devices/system/cpu/cpu0/topology",
                                   "/sys/class/net/eth0", "/sys/class/drm/card0/device"}) {
            std::filesystem::create_directories(pattern + folder);
        }
        std::ofstream(pattern + "/sys/devices/system/cpu/online") << "0\n";
        std::ofstream(pattern + "/sys/class/net/eth0/ifindex") << "2\n";
        std::ofstream(pattern + "/sys/class/drm/card0/device/vendor") << "0x10de\n";
        std::ofstream(pattern + "/sys/class/drm/card0/device/device") << "0x1c03\n";
        static const std::string removeAtExit = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return pattern;
    }();
    return root;
}

void Put(const std::string& relative, std::string_view text) {
    std::ofstream(Root() + relative, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace survey;

    (void)ParseCpuList(text);
    (void)ParseKernelRelease(text);
    const std::string tidy = TidyBrandString(text);
    if (tidy.size() > kMaxSurveyTextChars || (!tidy.empty() && (tidy.front() == ' ' || tidy.back() == ' ')))
        std::abort();
    (void)FormatOsName(text, true, ParseKernelRelease(text));

    Put("/proc/cpuinfo", text);
    Put("/proc/meminfo", text);
    Put("/etc/os-release", text);
    Put("/sys/devices/system/cpu/cpu0/topology/core_cpus_list", text);
    Put("/sys/class/net/eth0/address", text);
    Put("/pci.ids", text);
    (void)ReadCpuInfoModelName(Root());
    (void)ReadMemInfo(Root());
    (void)ReadOsPrettyName(Root());
    (void)CountPhysicalCores(Root(), {0});
    (void)FormatMacText(ReadFirstHardwareAddress(Root()));
    const GpuInfo gpu = ReadPrimaryGpu(Root(), Root() + "/pci.ids");
    if (gpu.name.size() > kMaxSurveyTextChars) std::abort();
    return 0;
}
