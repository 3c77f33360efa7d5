// The pieces the hardware survey is made of, kept apart from HardwareSpec::Collect so that
// each one can be fed known input. Functions that read system files take `root`, the
// folder that stands for "/" ("" for the running system), so tests can hand them a fake
// /sys and /proc tree in a temporary folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

// Takes the text up to its first zero byte, at most 63 characters, then removes leading
// spaces, shrinks every run of spaces to one and removes a trailing space.
std::string TidyBrandString(std::string_view raw);

// The processor's 48-byte brand string from CPUID leaves 0x80000002-4, untidied; empty
// on processors without those leaves or without CPUID.
std::string CpuBrandFromCpuid();

// The first "model name" of /proc/cpuinfo (the brand on systems without CPUID).
std::string ReadCpuInfoModelName(const std::string& root);

// PRETTY_NAME of os-release (etc/os-release, else usr/lib/os-release), else NAME, else "".
std::string ReadOsPrettyName(const std::string& root);

struct KernelVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
};
// "6.1.0-18-amd64" -> 6.1.0; missing numbers stay 0.
KernelVersion ParseKernelRelease(std::string_view release);

// "<system> <64 bit|32 bit> (build <major>.<minor>.<build>)", cut to 63 characters.
// An empty system name becomes "Linux".
std::string FormatOsName(std::string_view systemName, bool is64BitSystem, KernelVersion version);

// Whether a machine name from uname (x86_64, aarch64, i686, ...) is a 64-bit system.
bool IsMachine64Bit(std::string_view machine);

// A kernel CPU list such as "0-3,8,10-11"; malformed parts are skipped.
std::vector<int> ParseCpuList(std::string_view text);

// The processors listed in sys/devices/system/cpu/online; empty when it cannot be read.
std::vector<int> ReadOnlineProcessors(const std::string& root);

struct CoreCount {
    int system = 0;   // distinct physical cores over the online processors
    int process = 0;  // distinct physical cores among the processors in the affinity set
};
// Counts physical cores from the CPU topology of sysfs (one core per distinct set of
// hardware-thread siblings, or per package and core id), falling back to the "physical
// id" and "core id" fields of /proc/cpuinfo. Both counts are 0 when neither is readable.
CoreCount CountPhysicalCores(const std::string& root, const std::vector<int>& affinity);

// The processors this process may run on (its affinity mask); empty on failure.
std::vector<int> ProcessAffinity();

struct MemoryInfo {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};
// MemTotal and MemAvailable (MemFree on old kernels) of proc/meminfo; zeros when missing.
MemoryInfo ReadMemInfo(const std::string& root);

struct GpuInfo {
    bool present = false;     // a PCI display adapter with a kernel driver was found
    std::string name;         // "<vendor> <device>" from the PCI ids database, else hex ids
    int videoMemoryMB = 0;    // where the driver exposes it (amdgpu), else 0
};
// The primary display adapter among sys/class/drm/cardN: the one the firmware booted on
// (boot_vga), else the lowest card number. `pciIdsPath` names the PCI ids database.
GpuInfo ReadPrimaryGpu(const std::string& root, const std::string& pciIdsPath);

// "<vendor name> <device name>" from a pci.ids file; empty when either is not listed.
std::string LookupPciName(const std::string& pciIdsPath, unsigned vendor, unsigned device);

// The PCI ids database of this system ("" when none is installed).
std::string DefaultPciIdsPath();

// True when sys/class/power_supply holds a battery that powers the system (a battery
// whose scope is "Device" belongs to a mouse or a headset and does not count).
bool HasSystemBattery(const std::string& root);

// The hardware address of the first interface, in interface index order, that is not a
// loopback and has a non-zero address; interfaces of a device (network cards) come before
// virtual ones. Empty when there is none.
std::vector<std::uint8_t> ReadFirstHardwareAddress(const std::string& root);

// Two lowercase hexadecimal digits per byte, no separators.
std::string FormatMacText(const std::vector<std::uint8_t>& bytes);

// Whether an adapter offers the level of Direct3D 11.0: a Vulkan 1.0 physical device that
// is not a software rasteriser, or an OpenGL 4.3 context on a hardware driver. Bounded
// in time: a driver that does not answer within a few seconds counts as no support.
bool ProbeModernGraphics();

// The size of the monitor the launcher's window is on (the primary monitor while the
// window has not been placed), or 0x0 when no display is reachable.
struct ScreenSize {
    int width = 0;
    int height = 0;
    bool operator==(const ScreenSize&) const = default;
};
ScreenSize ReadScreenSize();

// Where the launcher's main window is: the centre of its frame in the desktop's pixels.
// The user interface sets it whenever the window shows, moves or changes size; the report
// thread reads it.
struct WindowCentre {
    int x = 0;
    int y = 0;
    bool operator==(const WindowCentre&) const = default;
};
void SetLauncherWindowCentre(WindowCentre centre);
void ClearLauncherWindowCentre();
std::optional<WindowCentre> LauncherWindowCentre();

// One monitor of the desktop: its full rectangle.
struct MonitorArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};
// The monitor for the survey: the one holding the window's centre, else the one nearest
// to it; without a window, the primary monitor (the first when none is marked). Without
// any monitor, the whole screen.
ScreenSize ChooseScreen(const std::vector<MonitorArea>& monitors, const std::optional<WindowCentre>& centre,
                        ScreenSize wholeScreen);

}  // namespace survey
