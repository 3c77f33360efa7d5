// The survey on Linux: the processor, memory, adapters, batteries and network interfaces
// as the kernel lists them under /sys and /proc.
#include <dirent.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Survey/HardwareSpec.h"
#include "LauncherModule/Survey/SurveyProbes.h"

namespace survey {
namespace {

// sysfs and proc files are small; a cap keeps a strange file from filling memory.
std::optional<std::string> ReadSmallFile(const std::string& path) { return ::ReadSmallFile(path, 1u << 20); }

// Both ends lose spaces, tabs, carriage returns and line feeds, so "  7 \n" becomes "7". Text made
// only of these characters, or empty text, gives an empty string.
std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Gives nullopt only when the file cannot be read. A readable but blank file gives an empty
// string, so callers that need a value also test empty().
std::optional<std::string> ReadTrimmed(const std::string& path) {
    auto text = ReadSmallFile(path);
    if (!text) return std::nullopt;
    return Trim(*text);
}

// Names starting with a dot are dropped, which removes "." and "..". A folder that cannot be
// opened gives an empty list. Sorting fixes the visiting order for the loops below, and their ties
// go to the first name.
std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Parses a whole decimal or "0x" hexadecimal number.
std::optional<unsigned long long> ParseNumber(const std::string& text, int base) {
    // errno is cleared first because strtoull only sets it on overflow. The end pointer must reach
    // the terminating zero, so trailing text such as a line feed rejects the number; that is why
    // callers pass trimmed text.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// "cardN" names a card; "card0-HDMI-A-1" is one of its connectors.
std::optional<int> CardNumber(const std::string& name) {
    // "card" alone is rejected by the size test. "card0-HDMI-A-1" fails because "0-HDMI-A-1" is
    // not a whole number. The cap keeps the cast to int in range.
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return std::nullopt;
    const auto n = ParseNumber(name.substr(4), 10);
    if (!n || *n > 1000000) return std::nullopt;
    return static_cast<int>(*n);
}

// "key<spaces>: value" lines as in /proc/cpuinfo.
bool SplitKeyValue(const std::string& line, std::string& key, std::string& value) {
    // Splits at the first colon only, so a value that itself contains colons stays whole:
    // "flags\t\t: fpu vme" gives key "flags" and value "fpu vme".
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    key = Trim(std::string_view(line).substr(0, colon));
    value = Trim(std::string_view(line).substr(colon + 1));
    return true;
}

// Each block of lines separated by a blank line describes one logical processor. A core is keyed
// as "physical id:core id", so hardware threads of one core collapse into one entry. For example,
// processors 0 to 3 with physical id 0, core ids 0,1,0,1 and affinity {0} give 2 for the system
// and 1 for the process. Blocks without a "core id" count nothing.
CoreCount CountCoresFromCpuInfo(const std::string& root, const std::set<int>& affinity) {
    auto text = ReadSmallFile(root + "/proc/cpuinfo");
    if (!text) return {};
    std::set<std::string> all, allowed;
    std::istringstream in(*text);
    std::string line, key, value;
    int processor = -1;
    std::string package, core;
    bool haveCore = false;
    // Commits the current block, then resets every field, so a block missing a "processor" line
    // never inherits the previous block's number.
    const auto finish = [&] {
        if (processor >= 0 && haveCore) {
            const std::string id = package + ":" + core;
            all.insert(id);
            if (affinity.count(processor)) allowed.insert(id);
        }
        processor = -1;
        package.clear();
        core.clear();
        haveCore = false;
    };
    while (std::getline(in, line)) {
        if (Trim(line).empty()) {
            finish();
            continue;
        }
        if (!SplitKeyValue(line, key, value)) continue;
        if (key == "processor") {
            const auto n = ParseNumber(value, 10);
            processor = n && *n < 1000000 ? static_cast<int>(*n) : -1;
        } else if (key == "physical id") {
            package = value;
        } else if (key == "core id") {
            core = value;
            haveCore = true;
        }
    }
    // Commits the last block when the file does not end with a blank line.
    finish();
    return {static_cast<int>(all.size()), static_cast<int>(allowed.size())};
}

}  // namespace

std::string CpuBrandFromCpuid() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0x80000000 reports the highest extended leaf in eax. The brand string needs leaves
    // 0x80000002 through 0x80000004, so a lower maximum gives an empty brand.
    if (!__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) || eax < 0x80000004u) return {};
    // Three leaves of 16 bytes plus one zero. strnlen then stops at the first zero byte within the
    // 48, which drops any zero padding.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned regs[4] = {};
        __cpuid(0x80000002u + leaf, regs[0], regs[1], regs[2], regs[3]);
        // Each leaf's bytes are stored in the order eax, ebx, ecx, edx.
        std::memcpy(brand + leaf * 16, regs, sizeof regs);
    }
    return std::string(brand, strnlen(brand, 48));
#else
    return {};
#endif
}

std::string ReadCpuInfoModelName(const std::string& root) {
    auto text = ReadSmallFile(root + "/proc/cpuinfo");
    if (!text) return {};
    std::istringstream in(*text);
    std::string line, key, value;
    while (std::getline(in, line)) {
        // "model name" on x86, "Model"/"cpu model"/"Processor" on other architectures.
        if (SplitKeyValue(line, key, value) &&
            (key == "model name" || key == "cpu model" || key == "Model") && !value.empty()) {
            // The first matching non-empty line wins, so only the first processor's entry is used.
            return value;
        }
    }
    return {};
}

// /etc/os-release is tried first, then /usr/lib/os-release. PRETTY_NAME is preferred, then NAME,
// and the result is empty when neither is set.
std::string ReadOsPrettyName(const std::string& root) {
    auto text = ReadSmallFile(root + "/etc/os-release");
    if (!text) text = ReadSmallFile(root + "/usr/lib/os-release");
    if (!text) return {};
    std::map<std::string, std::string> fields;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // line[0] is valid here because finding '=' means the line is not empty.
        if (eq == std::string::npos || line[0] == '#') continue;
        std::string value = Trim(std::string_view(line).substr(eq + 1));
        // Quotes are stripped only when the same quote character opens and closes the value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the next character is kept as is, so \" becomes ". A lone
            // backslash at the very end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped.push_back(value[i]);
        }
        fields[Trim(std::string_view(line).substr(0, eq))] = unescaped;
    }
    if (!fields["PRETTY_NAME"].empty()) return fields["PRETTY_NAME"];
    return fields["NAME"];
}

// Reads the kernel's list format: "0-3,8,10-11" gives 0,1,2,3,8,10,11. Because the loop runs while
// pos <= size, the part after the last comma is read too. Empty text gives an empty vector.
std::vector<int> ParseCpuList(std::string_view text) {
    std::vector<int> cpus;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string part = Trim(text.substr(pos, comma - pos));
        pos = comma + 1;
        if (part.empty()) continue;
        const auto dash = part.find('-');
        const auto first = ParseNumber(part.substr(0, dash), 10);
        // A part without a dash is a single processor, so first and last are equal.
        const auto last = dash == std::string::npos ? first : ParseNumber(part.substr(dash + 1), 10);
        // A bound keeps a corrupt list from producing millions of entries.
        if (!first || !last || *first > *last || *last >= 65536) continue;
        for (auto cpu = *first; cpu <= *last; ++cpu) cpus.push_back(static_cast<int>(cpu));
    }
    // Sorting and removing duplicates makes "0-2,1" give 0,1,2 rather than repeating 1.
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::vector<int> ReadOnlineProcessors(const std::string& root) {
    auto text = ReadTrimmed(root + "/sys/devices/system/cpu/online");
    return text ? ParseCpuList(*text) : std::vector<int>{};
}

// The key for each processor is the text of its sibling list, so cpu0 and cpu4 both reading "0,4"
// make one core. If any processor yields no key at all, the sysfs counts are dropped and
// /proc/cpuinfo is counted instead, so the two sources are never mixed. An empty processor list
// also falls back to /proc/cpuinfo.
CoreCount CountPhysicalCores(const std::string& root, const std::vector<int>& affinity) {
    const std::set<int> allowed(affinity.begin(), affinity.end());
    const std::string cpuRoot = root + "/sys/devices/system/cpu/";
    std::vector<int> cpus = ReadOnlineProcessors(root);
    if (cpus.empty()) {
        for (const auto& name : ListFolder(cpuRoot)) {
            // Requiring digits after "cpu" skips entries such as "cpufreq" and "cpuidle". The size
            // test skips a bare "cpu".
            if (name.size() > 3 && name.compare(0, 3, "cpu") == 0) {
                if (auto n = ParseNumber(name.substr(3), 10); n && *n < 65536) {
                    cpus.push_back(static_cast<int>(*n));
                }
            }
        }
    }
    std::set<std::string> all, inProcess;
    bool complete = !cpus.empty();
    for (int cpu : cpus) {
        const std::string topology = cpuRoot + "cpu" + std::to_string(cpu) + "/topology/";
        // Hardware threads of one core share one sibling list; that list is the core.
        std::optional<std::string> key = ReadTrimmed(topology + "core_cpus_list");
        if (!key || key->empty()) key = ReadTrimmed(topology + "thread_siblings_list");
        if (!key || key->empty()) {
            const auto package = ReadTrimmed(topology + "physical_package_id");
            const auto core = ReadTrimmed(topology + "core_id");
            if (package && core) key = *package + ":" + *core;
        }
        if (!key || key->empty()) {
            complete = false;
            break;
        }
        all.insert(*key);
        // A core counts for the process once any one of its hardware threads is in the affinity
        // set.
        if (allowed.count(cpu)) inProcess.insert(*key);
    }
    if (complete) return {static_cast<int>(all.size()), static_cast<int>(inProcess.size())};
    return CountCoresFromCpuInfo(root, allowed);
}

// pid 0 means the calling thread. On failure the list is empty, which makes the process core count
// 0. Only processors below CPU_SETSIZE can appear.
std::vector<int> ProcessAffinity() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

// /proc/meminfo lists values in kB. For "MemTotal: 16384 kB", strtoull stops at the space, giving
// 16384 << 10 = 16777216 bytes. Values that would overflow when shifted are skipped. MemAvailable
// is preferred; MemFree is used only when MemAvailable is absent.
MemoryInfo ReadMemInfo(const std::string& root) {
    MemoryInfo info;
    auto text = ReadSmallFile(root + "/proc/meminfo");
    if (!text) return info;
    std::istringstream in(*text);
    std::string line, key, value;
    std::uint64_t freeBytes = 0;
    bool haveAvailable = false;
    while (std::getline(in, line)) {
        if (!SplitKeyValue(line, key, value)) continue;
        std::uint64_t kib = std::strtoull(value.c_str(), nullptr, 10);
        if (kib > (~std::uint64_t{0} >> 10)) continue;
        if (key == "MemTotal") info.totalBytes = kib << 10;
        if (key == "MemFree") freeBytes = kib << 10;
        if (key == "MemAvailable") {
            info.availableBytes = kib << 10;
            haveAvailable = true;
        }
    }
    if (!haveAvailable) info.availableBytes = freeBytes;
    return info;
}

// Returns the first readable copy. An empty result makes LookupPciName give an empty name.
std::string DefaultPciIdsPath() {
    for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids",
                             "/usr/share/pci.ids"}) {
        if (access(path, R_OK) == 0) return path;
    }
    return {};
}

// The ids are written as four lowercase hex digits to match the list's keys. Given a vendor line
// "abcd  Example Corp" and the device line "\t0001  Widget", the result is "Example Corp Widget".
// Lines indented by two tabs are skipped by the line[1] test.
std::string LookupPciName(const std::string& pciIdsPath, unsigned vendor, unsigned device) {
    if (pciIdsPath.empty()) return {};
    // The whole list is a megabyte or two.
    const std::optional<std::string> list = ::ReadSmallFile(pciIdsPath, 64u << 20);
    if (!list) return {};
    std::istringstream in(*list);
    char vendorKey[8], deviceKey[8];
    std::snprintf(vendorKey, sizeof vendorKey, "%04x", vendor & 0xFFFF);
    std::snprintf(deviceKey, sizeof deviceKey, "%04x", device & 0xFFFF);
    std::string line, vendorName;
    bool inVendor = false;
    // Vendors start at the left edge, their devices after one tab, subsystems after two.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            // The first unindented line after the matching vendor ends its device block, so the
            // rest of the file is not scanned.
            if (inVendor) return {};  // the vendor's devices are over
            if (line.size() > 6 && line.compare(0, 4, vendorKey) == 0 && line[4] == ' ') {
                inVendor = true;
                vendorName = Trim(std::string_view(line).substr(4));
            }
            continue;
        }
        if (inVendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, deviceKey) == 0 &&
            line[5] == ' ') {
            return vendorName + " " + Trim(std::string_view(line).substr(5));
        }
    }
    return {};
}

// Among cardN entries that have a PCI vendor file, a card with boot_vga "1" is preferred, then the
// lowest card number. For example, card0 without boot_vga and card1 with boot_vga "1" give card1.
// The vendor and device files are hex text, and base 16 accepts their "0x" prefix.
GpuInfo ReadPrimaryGpu(const std::string& root, const std::string& pciIdsPath) {
    GpuInfo gpu;
    const std::string drm = root + "/sys/class/drm/";
    std::optional<int> chosen;
    bool chosenBoots = false;
    for (const auto& name : ListFolder(drm)) {
        const auto number = CardNumber(name);
        if (!number) continue;
        const std::string device = drm + name + "/device/";
        // Only PCI adapters carry vendor ids; a firmware frame buffer (simpledrm) is no GPU.
        if (!ReadTrimmed(device + "vendor")) continue;
        const bool boots = ReadTrimmed(device + "boot_vga").value_or("") == "1";
        if (!chosen || (boots && !chosenBoots) || (boots == chosenBoots && *number < *chosen)) {
            chosen = number;
            chosenBoots = boots;
        }
    }
    if (!chosen) return gpu;
    const std::string device = drm + "card" + std::to_string(*chosen) + "/device/";
    gpu.present = true;
    const auto vendor = ParseNumber(ReadTrimmed(device + "vendor").value_or(""), 16);
    const auto product = ParseNumber(ReadTrimmed(device + "device").value_or(""), 16);
    if (vendor && product) {
        gpu.name = LookupPciName(pciIdsPath, static_cast<unsigned>(*vendor),
                                 static_cast<unsigned>(*product));
        if (gpu.name.empty()) {
            char ids[32];
            // When no name is found, the raw ids stand in, as in "PCI abcd:0001".
            std::snprintf(ids, sizeof ids, "PCI %04llx:%04llx", *vendor & 0xFFFF, *product & 0xFFFF);
            gpu.name = ids;
        }
    }
    if (gpu.name.size() > kMaxSurveyTextChars) gpu.name.resize(kMaxSurveyTextChars);
    // The file holds bytes; shifting by 20 gives MB, capped at the largest int. Adapters without
    // this file keep 0.
    if (const auto vram = ParseNumber(ReadTrimmed(device + "mem_info_vram_total").value_or(""), 10)) {
        gpu.videoMemoryMB = static_cast<int>(std::min<unsigned long long>(*vram >> 20, 0x7FFFFFFF));
    }
    return gpu;
}

// A supply of type "Battery" whose scope is "Device" powers a peripheral and is skipped. A missing
// scope file counts as a system battery.
bool HasSystemBattery(const std::string& root) {
    const std::string folder = root + "/sys/class/power_supply/";
    for (const auto& name : ListFolder(folder)) {
        if (ReadTrimmed(folder + name + "/type").value_or("") != "Battery") continue;
        if (ReadTrimmed(folder + name + "/scope").value_or("System") == "Device") continue;
        return true;
    }
    return false;
}

// Interfaces are skipped if they have no ifindex, are of loopback type, or have an address that
// does not parse or is all zeros. The winner has the smallest pair (virtualOnly, ifindex), so a
// device-backed interface at ifindex 3 beats a virtual one at ifindex 2.
std::vector<std::uint8_t> ReadFirstHardwareAddress(const std::string& root) {
    constexpr unsigned long long kLoopbackType = 772;  // ARPHRD_LOOPBACK
    const std::string folder = root + "/sys/class/net/";
    // Interfaces backed by a device (a network card) come before virtual ones (bridges,
    // veth pairs, ifb): those are what the system lists as network adapters.
    struct Candidate {
        bool virtualOnly = true;
        unsigned long long index = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Candidate> best;
    for (const auto& name : ListFolder(folder)) {
        const std::string base = folder + name + "/";
        const auto index = ParseNumber(ReadTrimmed(base + "ifindex").value_or(""), 10);
        if (!index) continue;
        if (ParseNumber(ReadTrimmed(base + "type").value_or(""), 10) == kLoopbackType) continue;
        const std::string address = ReadTrimmed(base + "address").value_or("");
        std::vector<std::uint8_t> bytes;
        bool valid = !address.empty();
        // Fields start every third character. Each needs two hex digits followed by either a colon
        // or the end, so "aa:bb:cc" parses to three bytes, while "a:bb" fails.
        for (std::size_t pos = 0; valid && pos < address.size(); pos += 3) {
            const auto byte = ParseNumber(address.substr(pos, 2), 16);
            valid = byte && address.size() >= pos + 2 &&
                    (pos + 2 == address.size() || address[pos + 2] == ':');
            if (valid) bytes.push_back(static_cast<std::uint8_t>(*byte));
        }
        if (!valid || std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
            continue;
        }
        struct stat info {};
        // An interface without a reachable "device" entry counts as virtual.
        const bool virtualOnly = ::stat((base + "device").c_str(), &info) != 0;
        if (!best || std::pair(virtualOnly, *index) < std::pair(best->virtualOnly, best->index)) {
            best = Candidate{virtualOnly, *index, std::move(bytes)};
        }
    }
    return best ? best->bytes : std::vector<std::uint8_t>{};
}

}  // namespace survey

namespace {

// Looks up the effective user through the reentrant passwd call. The buffer size comes from
// sysconf, or 16384 when sysconf gives no limit. If the lookup fails, the USER variable is used,
// and if that is unset the name is empty.
std::u16string UserName() {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name) {
        return Utf8ToWide(found->pw_name);
    }
    const char* env = std::getenv("USER");
    return env ? Utf8ToWide(env) : std::u16string();
}

std::u16string ComputerName() {
    char name[260] = {};
    // Passing one byte less than the buffer keeps a terminating zero even if the host name is cut
    // short.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return Utf8ToWide(name);
}

// Divides by 2^20 and caps at the largest int, so 8589934592 bytes gives 8192.
int ToMB(std::uint64_t bytes) {
    return static_cast<int>(std::min<std::uint64_t>(bytes >> 20, 0x7FFFFFFF));
}

}  // namespace

void HardwareSpec::Collect() {
    using namespace survey;
    // With an empty root every path becomes absolute, as in "/proc/cpuinfo".
    const std::string root;  // the running system

    std::string brand = CpuBrandFromCpuid();
    // Tidying before the test makes a brand made only of spaces or zero bytes count as missing.
    if (TidyBrandString(brand).empty()) brand = ReadCpuInfoModelName(root);
    cpuName = TidyBrandString(brand);

    utsname names{};
    // If uname fails, osName stays empty.
    if (uname(&names) == 0) {
        osName = FormatOsName(ReadOsPrettyName(root), IsMachine64Bit(names.machine),
                              ParseKernelRelease(names.release));
    }

    const CoreCount cores = CountPhysicalCores(root, ProcessAffinity());
    numCoreSys = cores.system;
    numCoreProcess = cores.process;
    numHwThread = static_cast<int>(ReadOnlineProcessors(root).size());
    // sysconf returns -1 on failure; std::max turns that into 0.
    if (numHwThread == 0) numHwThread = static_cast<int>(std::max(0L, sysconf(_SC_NPROCESSORS_ONLN)));

    memoryTotalMB = ToMB(ReadMemInfo(root).totalBytes);
    if (memoryTotalMB == 0) {
        struct sysinfo info {};
        // totalram is counted in units of mem_unit, so the product gives bytes.
        if (sysinfo(&info) == 0) memoryTotalMB = ToMB(std::uint64_t{info.totalram} * info.mem_unit);
    }

    const GpuInfo gpu = ReadPrimaryGpu(root, DefaultPciIdsPath());
    gpuName = gpu.name;
    videoMemoryMB = gpu.videoMemoryMB;
    // Without a kernel display driver there is no adapter to ask; this also keeps the probe
    // from loading software renderers on servers and in containers.
    supportDX11 = gpu.present && ProbeModernGraphics();

    isLaptop = HasSystemBattery(root);

    macBytes = ReadFirstHardwareAddress(root);
    macText = FormatMacText(macBytes);

    std::u16string executable = GetProcessPaths().executablePath;
    // Disk figures describe the file system holding the executable's folder. f_bfree also counts
    // blocks reserved for the superuser.
    if (executable.empty()) executable = CurrentExecutablePath();
    const std::u16string folder = SplitPath(ToNativeSeparators(executable)).folder;
    struct statvfs disk {};
    if (!folder.empty() && statvfs(NativePath(folder).c_str(), &disk) == 0) {
        diskTotalMB = ToMB(std::uint64_t{disk.f_blocks} * disk.f_frsize);
        diskFreeMB = ToMB(std::uint64_t{disk.f_bfree} * disk.f_frsize);
    }

    computerName = ComputerName();
    userName = UserName();
}

std::string HardwareSpec::WriteReport() const {
    ReportMoment moment;
    // Free memory is read now rather than at Collect time. It prefers MemAvailable from
    // /proc/meminfo and falls back to sysinfo's freeram when that gives 0.
    moment.freeMemoryMB = ToMB(survey::ReadMemInfo("").availableBytes);
    if (moment.freeMemoryMB == 0) {
        struct sysinfo info {};
        if (sysinfo(&info) == 0) moment.freeMemoryMB = ToMB(std::uint64_t{info.freeram} * info.mem_unit);
    }
    const survey::ScreenSize screen = survey::ReadScreenSize();
    moment.screenWidth = screen.width;
    moment.screenHeight = screen.height;
    return FormatHardwareReport(*this, moment);
}
