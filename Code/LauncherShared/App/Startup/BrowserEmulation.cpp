#include "App/Startup/BrowserEmulation.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "LauncherModule/Files/FileUtil.h"

unsigned BrowserEmulationValue(int engineMajorVersion) {
    switch (engineMajorVersion) {
        case 8: return 8888;
        case 10: return 10001;
        case 11: return 11000;
        default: return 9999;
    }
}

std::string BrowserEmulationSettingsPath() {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = std::string(home) + "/.config";
    } else {
        return {};
    }
    return config + "/brightvale/FEATURE_BROWSER_EMULATION";
}

namespace {
bool IsDword(const std::string& value) {
    const std::string prefix = "dword:";
    if (value.rfind(prefix, 0) != 0 || value.size() == prefix.size()) return false;
    for (std::size_t i = prefix.size(); i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return false;
    }
    return true;
}
}  // namespace

EmulationResult ApplyBrowserEmulation(const std::string& settingsPath, const std::string& valueName,
                                      int engineMajorVersion) {
    if (settingsPath.empty()) return EmulationResult::NotWritable;
    std::vector<std::string> kept;
    {
        std::ifstream in(settingsPath);
        for (std::string line; std::getline(in, line);) {
            std::size_t equals = line.find('=');
            if (equals != std::string::npos && line.substr(0, equals) == valueName) {
                if (IsDword(line.substr(equals + 1))) return EmulationResult::KeptExisting;
                continue;  // a value of another kind under this name is replaced
            }
            kept.push_back(line);
        }
    }
    kept.push_back(valueName + "=dword:" + std::to_string(BrowserEmulationValue(engineMajorVersion)));

    MakeFolderTree(SplitPath(Utf8ToWide(settingsPath)).folder);
    const std::string temporary = settingsPath + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : kept) out << line << '\n';
        if (!out) return EmulationResult::NotWritable;
    }
    if (std::rename(temporary.c_str(), settingsPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return EmulationResult::NotWritable;
    }
    return EmulationResult::Written;
}
