// The survey's probes fed with a fake /sys and /proc tree, the report format, and one
// collection on the machine running the tests.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Survey/HardwareSpec.h"
#include "LauncherModule/Survey/SurveyProbes.h"

namespace fs = std::filesystem;
using namespace survey;

namespace {

// A temporary folder standing for "/"; files are written with their folders.
class FakeRoot {
public:
    FakeRoot() {
        std::string pattern = (fs::temp_directory_path() / "survey-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~FakeRoot() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void Write(const std::string& relative, const std::string& text) const {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void WriteAll(const std::map<std::string, std::string>& files) const {
        for (const auto& [path, text] : files) Write(path, text);
    }
    const std::string& root() const { return root_; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One CPU's topology entry in sysfs.
std::map<std::string, std::string> Cpu(int cpu, const std::string& siblings) {
    const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    return {{base + "core_cpus_list", siblings + "\n"}};
}

std::map<std::string, std::string> CpuByIds(int cpu, int package, int core) {
    const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    return {{base + "physical_package_id", std::to_string(package) + "\n"},
            {base + "core_id", std::to_string(core) + "\n"}};
}

std::map<std::string, std::string> Merge(std::initializer_list<std::map<std::string, std::string>> parts) {
    std::map<std::string, std::string> all;
    for (const auto& part : parts) all.insert(part.begin(), part.end());
    return all;
}

}  // namespace

// Each case pairs a raw brand string with its tidied form. The cases show that runs of spaces
// collapse to one, the ends are trimmed, trailing NUL bytes go, and the result is cut to 63
// characters before trimming. For example, two spaces plus 70 'y' is cut to 2 spaces plus 61 'y',
// and trimming then leaves 61 'y'.
TEST(SurveyBrandString, TidiesSpaces) {
    const struct {
        std::string raw;
        std::string tidy;
    } cases[] = {
        {"  Intel(R)  Core(TM)  i7-4770 CPU @ 3.40GHz ", "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz"},
        {"AMD Ryzen 7 5800X 8-Core Processor             ", "AMD Ryzen 7 5800X 8-Core Processor"},
        {std::string("Genuine CPU  \0\0\0\0", 17), "Genuine CPU"},
        {"     ", ""},
        {"", ""},
        {"plain", "plain"},
        {std::string(80, 'x'), std::string(63, 'x')},
        // Cut to 63 characters first: a space there must not survive as the last one.
        {std::string(62, 'x') + "  yz", std::string(62, 'x')},
        {"  " + std::string(70, 'y'), std::string(61, 'y')},
    };
    // The raw input is printed in quotes on failure, so leading and trailing spaces show in the
    // log.
    for (const auto& c : cases) EXPECT_EQ(TidyBrandString(c.raw), c.tidy) << '"' << c.raw << '"';
}

// With no proc/cpuinfo the probe gives an empty string. With one, the first "model name" entry
// wins and its inner double space is kept, so tidying is left to TidyBrandString.
TEST(SurveyCpuInfo, ModelNameFromProcCpuinfo) {
    FakeRoot fake;
    EXPECT_EQ(ReadCpuInfoModelName(fake.root()), "");
    fake.Write("proc/cpuinfo",
               "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R)  Xeon(R) CPU\n\n"
               "processor\t: 1\nmodel name\t: something else\n");
    EXPECT_EQ(ReadCpuInfoModelName(fake.root()), "Intel(R)  Xeon(R) CPU");
}

// The expected lists are sorted and free of duplicates. Overlapping ranges merge, a reversed range
// like "3-1" and a token like "x" are dropped while the good "2" survives, and a range too large
// to expand gives no processors.
TEST(SurveyCpuList, ParsesRangesAndSkipsJunk) {
    const struct {
        std::string text;
        std::vector<int> cpus;
    } cases[] = {
        {"0-3", {0, 1, 2, 3}},
        {"0,2,4-5\n", {0, 2, 4, 5}},
        {"7", {7}},
        {"", {}},
        {"3-1,x,2", {2}},
        {"0-1,1-2", {0, 1, 2}},
        {"0-999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCpuList(c.text), c.cpus) << c.text;
}

// In the hyper-threaded tree cpu0 and cpu2 share one core and cpu1 and cpu3 share another, so the
// system has 2 physical cores.
TEST(SurveyTopology, CountsPhysicalCoresAndAffinity) {
    const auto hyperThreaded = Merge({{{"sys/devices/system/cpu/online", "0-3\n"}},
                                      Cpu(0, "0,2"), Cpu(1, "1,3"), Cpu(2, "0,2"), Cpu(3, "1,3")});
    const auto plain = Merge({{{"sys/devices/system/cpu/online", "0-3\n"}},
                              Cpu(0, "0"), Cpu(1, "1"), Cpu(2, "2"), Cpu(3, "3")});
    // Two packages whose cores carry the same core ids: the package tells them apart.
    const auto twoPackages = Merge({{{"sys/devices/system/cpu/online", "0-3\n"}},
                                    CpuByIds(0, 0, 0), CpuByIds(1, 0, 1), CpuByIds(2, 1, 0),
                                    CpuByIds(3, 1, 1)});
    // cpu3 is offline: its stale entry must not count.
    const auto oneOffline = Merge({{{"sys/devices/system/cpu/online", "0-2\n"}},
                                   Cpu(0, "0"), Cpu(1, "1"), Cpu(2, "2"), Cpu(3, "3")});
    // Without an online list the cpuN folders are the processors.
    const auto noOnlineList = Merge({Cpu(0, "0-1"), Cpu(1, "0-1"), Cpu(2, "2-3"), Cpu(3, "2-3")});
    // With no sysfs topology files the cores come from the "physical id" and "core id" pairs in
    // proc/cpuinfo. Processors 0 and 1 are core 0 and processors 2 and 3 are core 1, so affinity
    // {2, 3} touches 1 core.
    const std::map<std::string, std::string> cpuinfoOnly = {
        {"sys/devices/system/cpu/online", "0-3\n"},
        {"proc/cpuinfo",
         "processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\n\n"
         "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 0\n\n"
         "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 1\n\n"
         "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n\n"}};

    // affinity lists the processors the process may run on. system is the expected physical core
    // count of the machine, and process is the count of distinct physical cores among the allowed
    // processors.
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<int> affinity;
        int system;
        int process;
    } cases[] = {
        {"hyper-threads, all allowed", hyperThreaded, {0, 1, 2, 3}, 2, 2},
        {"hyper-threads, both threads of one core", hyperThreaded, {0, 2}, 2, 1},
        {"hyper-threads, one thread of each core", hyperThreaded, {0, 1}, 2, 2},
        {"no hyper-threads, all allowed", plain, {0, 1, 2, 3}, 4, 4},
        {"no hyper-threads, pinned to one", plain, {1}, 4, 1},
        {"affinity names an absent processor", plain, {1, 9}, 4, 1},
        {"two packages", twoPackages, {0, 1, 2, 3}, 4, 4},
        {"offline processor", oneOffline, {0, 1, 2, 3}, 3, 3},
        {"no online list", noOnlineList, {0, 1, 2, 3}, 2, 2},
        {"cpuinfo fallback", cpuinfoOnly, {2, 3}, 2, 1},
        {"nothing readable", {}, {0, 1}, 0, 0},
    };
    // A fresh FakeRoot per case keeps one case's files out of the next; each tree is removed when
    // the loop body ends.
    for (const auto& c : cases) {
        FakeRoot fake;
        fake.WriteAll(c.files);
        // In "affinity names an absent processor" processor 9 is not online and adds nothing, so
        // {1, 9} gives 1.
        const CoreCount count = CountPhysicalCores(fake.root(), c.affinity);
        EXPECT_EQ(count.system, c.system) << c.name;
        EXPECT_EQ(count.process, c.process) << c.name;
    }
}

// With no online list the set is empty; "0-5,8" expands to 0 through 5 plus 8, which is 7
// processors.
TEST(SurveyTopology, OnlineProcessors) {
    FakeRoot fake;
    EXPECT_TRUE(ReadOnlineProcessors(fake.root()).empty());
    fake.Write("sys/devices/system/cpu/online", "0-5,8\n");
    EXPECT_EQ(ReadOnlineProcessors(fake.root()).size(), 7u);
}

// meminfo reports kB, so the expected byte counts shift left by 10, which multiplies by 1024.
// Without MemAvailable the available figure falls back to MemFree, and an empty file gives zero
// for both.
TEST(SurveyMemory, ReadsMeminfo) {
    const struct {
        const char* name;
        std::string meminfo;
        std::uint64_t total;
        std::uint64_t available;
    } cases[] = {
        {"current kernel", "MemTotal:       16318176 kB\nMemFree:         1000000 kB\n"
                           "MemAvailable:   12000000 kB\n",
         16318176ull << 10, 12000000ull << 10},
        {"kernel without MemAvailable", "MemTotal: 2048 kB\nMemFree: 1024 kB\n", 2048ull << 10,
         1024ull << 10},
        {"empty file", "", 0, 0},
    };
    for (const auto& c : cases) {
        FakeRoot fake;
        fake.Write("proc/meminfo", c.meminfo);
        const MemoryInfo info = ReadMemInfo(fake.root());
        EXPECT_EQ(info.totalBytes, c.total) << c.name;
        EXPECT_EQ(info.availableBytes, c.available) << c.name;
    }
    // A tree with no proc/meminfo at all must also give a total of 0 rather than fail.
    FakeRoot missing;
    EXPECT_EQ(ReadMemInfo(missing.root()).totalBytes, 0u);
}

TEST(SurveyNetwork, FirstHardwareAddressInIndexOrder) {
    // Each interface gets ifindex, address and type files; type defaults to 1, and the lo entries
    // in the cases use 772.
    const auto net = [](const std::string& name, int index, const std::string& address, int type = 1) {
        const std::string base = "sys/class/net/" + name + "/";
        return std::map<std::string, std::string>{{base + "ifindex", std::to_string(index) + "\n"},
                                                  {base + "address", address + "\n"},
                                                  {base + "type", std::to_string(type) + "\n"}};
    };
    // The cases fix the selection rules. Interfaces are walked by ifindex, not by name. Empty and
    // all-zero addresses are skipped, lo is skipped even with a real address, and an interface
    // with a device/vendor file wins over a lower-indexed one without. A malformed address is
    // skipped, while an 8-byte address is kept whole.
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        std::string mac;
    } cases[] = {
        {"loopback only", net("lo", 1, "00:00:00:00:00:00", 772), ""},
        {"no interfaces", {}, ""},
        {"index order, not name order",
         Merge({net("lo", 1, "00:00:00:00:00:00", 772), net("aaa0", 5, "02:00:00:00:00:05"),
                net("zzz0", 2, "0A:1B:2C:3D:4E:5F")}),
         "0a1b2c3d4e5f"},
        {"address-less tunnel skipped",
         Merge({net("tun0", 2, ""), net("wg0", 3, "00:00:00:00:00:00", 65534),
                net("eth0", 4, "de:ad:be:ef:00:01")}),
         "deadbeef0001"},
        {"loopback with an address skipped",
         Merge({net("lo", 1, "01:02:03:04:05:06", 772), net("eth0", 2, "aa:bb:cc:dd:ee:ff")}),
         "aabbccddeeff"},
        {"network card before virtual interfaces of lower index",
         Merge({net("ifb0", 2, "4e:e5:d4:0d:6f:7b"), net("eth0", 4, "02:fc:00:00:00:01"),
                net("eth1", 5, "02:fc:00:00:00:02"),
                {{"sys/class/net/eth0/device/vendor", "0x1af4\n"},
                 {"sys/class/net/eth1/device/vendor", "0x1af4\n"}}}),
         "02fc00000001"},
        {"malformed address skipped",
         Merge({net("eth0", 2, "zz:bb"), net("eth1", 3, "12:34:56:78:9a:bc:de:f0")}),
         "123456789abcdef0"},
    };
    // The same bytes are checked twice: as FormatMacText output (lower-case hex, no colons) and as
    // the first report line. An empty address must give the bare "MAC:".
    for (const auto& c : cases) {
        FakeRoot fake;
        fake.WriteAll(c.files);
        const auto bytes = ReadFirstHardwareAddress(fake.root());
        EXPECT_EQ(FormatMacText(bytes), c.mac) << c.name;
        HardwareSpec spec;
        spec.macBytes = bytes;
        spec.macText = FormatMacText(bytes);
        EXPECT_EQ(Lines(FormatHardwareReport(spec, {})).at(0), "MAC:" + c.mac) << c.name;
    }
}

// A power supply of type Battery counts when its scope is absent or "System". A "Device" scope, as
// on the mouse, and mains-only trees do not make a laptop.
TEST(SurveyBattery, SystemBatteryMakesALaptop) {
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        bool laptop;
    } cases[] = {
        {"battery", {{"sys/class/power_supply/BAT0/type", "Battery\n"}}, true},
        {"battery with system scope",
         {{"sys/class/power_supply/BAT1/type", "Battery\n"},
          {"sys/class/power_supply/BAT1/scope", "System\n"}},
         true},
        {"mains only", {{"sys/class/power_supply/AC/type", "Mains\n"}}, false},
        {"mouse battery",
         {{"sys/class/power_supply/hid-mouse/type", "Battery\n"},
          {"sys/class/power_supply/hid-mouse/scope", "Device\n"},
          {"sys/class/power_supply/AC/type", "Mains\n"}},
         false},
        {"no power supplies", {}, false},
    };
    for (const auto& c : cases) {
        FakeRoot fake;
        fake.WriteAll(c.files);
        EXPECT_EQ(HasSystemBattery(fake.root()), c.laptop) << c.name;
    }
}

TEST(SurveyGpu, PrimaryAdapterNameAndMemory) {
    // The database follows the pci.ids layout: vendor lines at the margin, device lines behind one
    // tab, subsystem lines behind two, and "C" lines opening the class section. Comment lines
    // start with '#'.
    const std::string pciIds =
        "# comment\n"
        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
        "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
        "\t\t1002 0e3a  Radeon RX 6900 XT\n"
        "10de  NVIDIA Corporation\n"
        "\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
        "8086  Intel Corporation\n"
        "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
        "C 03  Display controller\n";
    // boot_vga is written only when a value is given, so the cases can leave the flag out
    // entirely.
    const auto card = [](int n, const std::string& vendor, const std::string& device,
                         const std::string& bootVga = "") {
        const std::string base = "sys/class/drm/card" + std::to_string(n) + "/device/";
        std::map<std::string, std::string> files{{base + "vendor", vendor + "\n"},
                                                 {base + "device", device + "\n"}};
        if (!bootVga.empty()) files[base + "boot_vga"] = bootVga + "\n";
        return files;
    };
    // The name is vendor and device joined by a space, cut to 63 characters. mem_info_vram_total
    // is in bytes: 17163091968 / 1048576 = 16368 MB. Without a boot flag the lowest card number
    // wins, so card1 beats card2. An unknown device, or a subsystem id that is only under a
    // device, falls back to "PCI vendor:device" in lower-case hex without "0x". Entries with no
    // device/vendor files, such as connectors and render nodes, give no adapter.
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        bool present;
        std::string gpu;
        int videoMemoryMB;
    } cases[] = {
        {"no drm", {}, false, "", 0},
        {"one nvidia card", card(0, "0x10de", "0x1c03"), true,
         "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]", 0},
        {"boot adapter wins over lower number",
         Merge({card(0, "0x8086", "0x3e92", "0"), card(1, "0x1002", "0x73bf", "1"),
                {{"sys/class/drm/card1/device/mem_info_vram_total", "17163091968\n"}}}),
         true,
         std::string("Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]")
             .substr(0, 63),
         16368},
        {"lowest card without boot flag",
         Merge({card(2, "0x10de", "0x1c03"), card(1, "0x8086", "0x3e92")}), true,
         "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", 0},
        {"device missing from database", card(0, "0x10de", "0xffff"), true, "PCI 10de:ffff", 0},
        {"subsystem ids are not devices", card(0, "0x1002", "0x0e3a"), true, "PCI 1002:0e3a", 0},
        {"connectors and firmware buffers ignored",
         {{"sys/class/drm/card0-HDMI-A-1/status", "connected\n"},
          {"sys/class/drm/card0/dev", "226:0\n"},
          {"sys/class/drm/renderD128/dev", "226:128\n"}},
         false, "", 0},
    };
    for (const auto& c : cases) {
        FakeRoot fake;
        fake.WriteAll(c.files);
        // The database lives inside the fake tree but is passed as its own path, separately from
        // the root.
        fake.Write("pci.ids", pciIds);
        const GpuInfo gpu = ReadPrimaryGpu(fake.root(), fake.Path("pci.ids"));
        EXPECT_EQ(gpu.present, c.present) << c.name;
        EXPECT_EQ(gpu.name, c.gpu) << c.name;
        EXPECT_EQ(gpu.videoMemoryMB, c.videoMemoryMB) << c.name;
    }
}

// Both an empty database path and a path to a file that does not exist give the hex-id fallback
// name.
TEST(SurveyGpu, NoDatabaseGivesHexIds) {
    FakeRoot fake;
    fake.Write("sys/class/drm/card0/device/vendor", "0x10de\n");
    fake.Write("sys/class/drm/card0/device/device", "0x1c03\n");
    EXPECT_EQ(ReadPrimaryGpu(fake.root(), "").name, "PCI 10de:1c03");
    EXPECT_EQ(ReadPrimaryGpu(fake.root(), fake.Path("missing.ids")).name, "PCI 10de:1c03");
}

// The steps run in order on one tree. First, usr/lib/os-release alone supplies its NAME. Next,
// etc/os-release is preferred and its PRETTY_NAME beats NAME, while a commented PRETTY_NAME is
// ignored. Last, etc with only a single-quoted NAME yields that NAME with its quotes removed and
// its backslash escapes resolved.
TEST(SurveyOs, PrettyNameAndVersionText) {
    FakeRoot fake;
    EXPECT_EQ(ReadOsPrettyName(fake.root()), "");
    fake.Write("usr/lib/os-release", "NAME=\"Fallback Linux\"\n");
    EXPECT_EQ(ReadOsPrettyName(fake.root()), "Fallback Linux");
    fake.Write("etc/os-release", "NAME=Debian\n# PRETTY_NAME=\"commented\"\n"
                                 "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    EXPECT_EQ(ReadOsPrettyName(fake.root()), "Debian GNU/Linux 12 (bookworm)");
    fake.Write("etc/os-release", "NAME='Quoted \\\"One\\\"'\n");
    EXPECT_EQ(ReadOsPrettyName(fake.root()), "Quoted \"One\"");

    const struct {
        std::string release;
        int major, minor, build;
    } kernels[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
        {"4.9", 4, 9, 0},
        {"garbage", 0, 0, 0},
    };
    for (const auto& k : kernels) {
        const KernelVersion v = ParseKernelRelease(k.release);
        EXPECT_EQ(v.major, k.major) << k.release;
        EXPECT_EQ(v.minor, k.minor) << k.release;
        EXPECT_EQ(v.build, k.build) << k.release;
    }

    // An empty pretty name becomes "Linux", the bit width follows the flag, and the kernel numbers
    // follow "build". The 70-character name shows the cut to 63 comes after the suffix is
    // appended, so no suffix remains.
    EXPECT_EQ(FormatOsName("Debian GNU/Linux 12 (bookworm)", true, {6, 1, 0}),
              "Debian GNU/Linux 12 (bookworm) 64 bit (build 6.1.0)");
    EXPECT_EQ(FormatOsName("", false, {5, 4, 3}), "Linux 32 bit (build 5.4.3)");
    const std::string longName = FormatOsName(std::string(70, 'n'), true, {1, 2, 3});
    EXPECT_EQ(longName, std::string(63, 'n'));

    // The argument is a machine string as uname reports it; x86_64 and aarch64 are 64-bit, while
    // i686 and armv7l are not.
    EXPECT_TRUE(IsMachine64Bit("x86_64"));
    EXPECT_TRUE(IsMachine64Bit("aarch64"));
    EXPECT_FALSE(IsMachine64Bit("i686"));
    EXPECT_FALSE(IsMachine64Bit("armv7l"));
}

TEST(SurveyReport, LinesInOrder) {
    HardwareSpec spec;
    spec.macBytes = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    spec.macText = FormatMacText(spec.macBytes);
    spec.computerName = u"rig";
    spec.userName = u"Jos\u00e9";
    spec.osName = "Debian GNU/Linux 12 (bookworm) 64 bit (build 6.1.0)";
    spec.cpuName = "Intel(R) Core(TM) i7";
    spec.numCoreSys = 4;
    spec.numCoreProcess = 2;
    spec.numHwThread = 8;
    spec.gpuName = "NVIDIA Corporation GP106";
    spec.supportDX11 = true;
    spec.isLaptop = false;
    spec.memoryTotalMB = 16000;
    spec.videoMemoryMB = 6144;
    spec.diskTotalMB = 500000;
    spec.diskFreeMB = 12345;
    EXPECT_EQ(FormatHardwareReport(spec, {7000, 1920, 1080}),
              "MAC:001a2b3c4d5e\n"
              "ComputerName: rig\n"
              "UserName: Jos\xc3\xa9\n"
              "OsName: Debian GNU/Linux 12 (bookworm) 64 bit (build 6.1.0)\n"
              "CPU: Intel(R) Core(TM) i7\n"
              "CPU,NumCoreSys: 4\n"
              "CPU,NumCoreProcess: 2\n"
              "CPU,NumHwThread: 8\n"
              "GPU: NVIDIA Corporation GP106\n"
              "SupportDX11: true\n"
              "IsLaptop: false\n"
              "SystemMemoryTotal: 16000 MB\n"
              "SystemMemoryFree: 7000 MB\n"
              "VideoMemory: 6144 MB\n"
              "DiskSpaceTotal: 500000 MB\n"
              "DiskSpaceFree: 12345 MB\n"
              "Screen : 1920x1080\n");
}

// An empty DISPLAY and one naming a display nothing serves must both give 0 x 0 instead of
// failing.
TEST(SurveyScreen, NoReachableDisplayGivesZero) {
    for (const char* display : {"", ":4711"}) {
        setenv("DISPLAY", display, 1);
        const ScreenSize size = ReadScreenSize();
        EXPECT_EQ(size.width, 0) << display;
        EXPECT_EQ(size.height, 0) << display;
    }
}

TEST(SurveyScreen, TheMonitorOfTheLaunchersWindow) {
    // Two monitors side by side on one X screen 2880 x 1080: a primary 1920 x 1080 on the
    // left, a 960 x 720 one on the right.
    const std::vector<MonitorArea> twoMonitors = {{0, 0, 1920, 1080, true}, {1920, 0, 960, 720, false}};
    const ScreenSize whole{2880, 1080};
    const ScreenSize left{1920, 1080}, right{960, 720};
    // The cases show that a centre inside a monitor picks it, with the right and bottom edges
    // belonging to the next monitor. A centre outside every monitor picks the nearest one: at
    // (2400, 1000) the right monitor is 281 pixels below, against 481 to the left one. With no
    // centre the primary is picked, or the first monitor if none is marked. Zero-sized entries are
    // ignored, and an empty list gives the whole screen.
    struct Case {
        const char* what;
        std::vector<MonitorArea> monitors;
        std::optional<WindowCentre> centre;
        ScreenSize expected;
    } cases[] = {
        {"no window yet: the primary", twoMonitors, std::nullopt, left},
        {"window on the left", twoMonitors, WindowCentre{960, 540}, left},
        {"window on the right", twoMonitors, WindowCentre{2400, 300}, right},
        {"first pixel of the right", twoMonitors, WindowCentre{1920, 0}, right},
        {"last pixel of the left", twoMonitors, WindowCentre{1919, 1079}, left},
        {"below the right one, where no monitor is: the nearest", twoMonitors, WindowCentre{2400, 1000}, right},
        {"far off to the left: the nearest", twoMonitors, WindowCentre{-5000, 100}, left},
        {"primary listed second", {{0, 0, 800, 600, false}, {800, 0, 1024, 768, true}}, std::nullopt, {1024, 768}},
        {"no primary marked: the first", {{0, 0, 800, 600, false}, {800, 0, 1024, 768, false}}, std::nullopt, {800, 600}},
        {"empty monitors are no monitors", {{0, 0, 0, 0, true}, {0, 0, 640, 480, false}}, std::nullopt, {640, 480}},
        {"no monitor list: the whole screen", {}, WindowCentre{10, 10}, whole},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseScreen(c.monitors, c.centre, whole), c.expected) << c.what;
}

// The centre is kept process-wide. Negative and zero coordinates must come back exactly, and the
// test clears it at both ends so that other tests start without one.
TEST(SurveyScreen, TheWindowCentreIsKeptWhole) {
    ClearLauncherWindowCentre();
    EXPECT_FALSE(LauncherWindowCentre().has_value());
    for (WindowCentre centre : {WindowCentre{2400, 300}, WindowCentre{-1920, -5}, WindowCentre{0, 0}}) {
        SetLauncherWindowCentre(centre);
        ASSERT_TRUE(LauncherWindowCentre().has_value());
        EXPECT_EQ(*LauncherWindowCentre(), centre);
    }
    ClearLauncherWindowCentre();
    EXPECT_FALSE(LauncherWindowCentre().has_value());
}

TEST(SurveyScreen, OnTheTestDisplayTheMonitorIsReported) {
    // The test runner's display: one monitor as large as the screen, found through RandR
    // wherever the window is.
    const char* display = std::getenv("DISPLAY");
    // GTEST_SKIP returns from the test body, so nothing below runs without a display.
    if (!display || !*display) GTEST_SKIP() << "no X display";
    // A busy shared display may refuse one connection now and then: a read that found no
    // display at all is asked again, a read that found one is compared.
    auto read = [] {
        ScreenSize size = ReadScreenSize();
        // The loop makes at most five reads and stops at the first one with a non-zero width.
        for (int attempt = 1; attempt < 5 && size.width == 0; ++attempt) size = ReadScreenSize();
        return size;
    };
    ClearLauncherWindowCentre();
    const ScreenSize none = read();
    EXPECT_GT(none.width, 0);
    EXPECT_GT(none.height, 0);
    // A centre far off the single monitor falls back to the nearest monitor, which is the same
    // one, so the size must match the read made with no centre.
    SetLauncherWindowCentre({-4000, -4000});
    EXPECT_EQ(read(), none);
    ClearLauncherWindowCentre();
}

// The real machine: every probe runs and the report keeps its shape.
TEST(SurveyCollect, RealMachineReportShape) {
    // Collect runs every probe on this machine, so only relations are checked. The process core
    // count is at most the system's, which in turn is at most the thread count. Tidying the CPU
    // name again leaves it unchanged, and the MAC text has two hex digits per byte.
    HardwareSpec spec;
    spec.Collect();
    EXPECT_GE(spec.numHwThread, 1);
    EXPECT_GE(spec.numCoreSys, 1);
    EXPECT_GE(spec.numCoreProcess, 1);
    EXPECT_LE(spec.numCoreProcess, spec.numCoreSys);
    EXPECT_LE(spec.numCoreSys, spec.numHwThread);
    EXPECT_GT(spec.memoryTotalMB, 0);
    EXPECT_GT(spec.diskTotalMB, 0);
    EXPECT_LE(spec.diskFreeMB, spec.diskTotalMB);
    EXPECT_FALSE(spec.cpuName.empty());
    EXPECT_LE(spec.cpuName.size(), 63u);
    EXPECT_EQ(spec.cpuName, TidyBrandString(spec.cpuName));
    EXPECT_NE(spec.osName.find("bit (build "), std::string::npos) << spec.osName;
    EXPECT_LE(spec.osName.size(), 63u);
    EXPECT_FALSE(spec.computerName.empty());
    EXPECT_FALSE(spec.userName.empty());
    EXPECT_EQ(spec.macText.size(), spec.macBytes.size() * 2);
    // An empty root and the default pci.ids path point the GPU probe at this machine. Without an
    // adapter both the direct probe and the collected flag must say no.
    if (!ReadPrimaryGpu("", DefaultPciIdsPath()).present) {
        // No adapter: the probe itself must answer quickly and say no, too.
        EXPECT_FALSE(ProbeModernGraphics());
        EXPECT_FALSE(spec.supportDX11);
    }

    const std::string report = spec.WriteReport();
    std::printf("%s", report.c_str());  // for the reader of the test log
    const auto lines = Lines(report);
    const char* prefixes[] = {"MAC:", "ComputerName: ", "UserName: ", "OsName: ", "CPU: ",
                              "CPU,NumCoreSys: ", "CPU,NumCoreProcess: ", "CPU,NumHwThread: ",
                              "GPU: ", "SupportDX11: ", "IsLaptop: ", "SystemMemoryTotal: ",
                              "SystemMemoryFree: ", "VideoMemory: ", "DiskSpaceTotal: ",
                              "DiskSpaceFree: ", "Screen : "};
    ASSERT_EQ(lines.size(), std::size(prefixes));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind with a start position of 0 only looks at the very beginning, so a result of 0
        // means the line starts with the prefix.
        EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
    }
    // Indexes 11 through 15 are the five size lines, SystemMemoryTotal through DiskSpaceFree, and
    // each must end in " MB". Index 16 is the screen line, whose size is written as width x
    // height.
    for (std::size_t i = 11; i <= 15; ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].size() - 3), " MB") << lines[i];
    }
    EXPECT_NE(lines[16].find('x'), std::string::npos);
}

#ifdef LAUNCHER_CLI_PATH
// "launcher-cli survey" prints the same report: every line, in order.
TEST(SurveyCommand, PrintsTheReport) {
    // The macro is a string literal joined at compile time. popen runs the command through the
    // shell, with stderr dropped so that only the report is read.
    std::FILE* pipe = popen(LAUNCHER_CLI_PATH " survey 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // fread returns 0 at end of output, which ends the loop; each chunk is appended with its exact
    // length.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // pclose returns the child's wait status, which is 0 only when the command exited with code 0.
    ASSERT_EQ(pclose(pipe), 0);
    const auto lines = Lines(output);
    ASSERT_EQ(lines.size(), 17u) << output;
    EXPECT_EQ(lines[0].rfind("MAC:", 0), 0u);
    // The text after "CPU: " (5 characters) must already be tidy: tidying it again changes
    // nothing.
    EXPECT_EQ(lines[4], "CPU: " + TidyBrandString(lines[4].substr(5)));
    EXPECT_EQ(lines[16].rfind("Screen : ", 0), 0u);

    // An extra argument must make the command exit normally with code 2; WIFEXITED guards the
    // WEXITSTATUS read.
    std::FILE* wrong = popen(LAUNCHER_CLI_PATH " survey extra 2>/dev/null", "r");
    ASSERT_NE(wrong, nullptr);
    const int status = pclose(wrong);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}
#endif
