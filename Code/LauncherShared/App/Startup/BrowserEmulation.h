// The browser-emulation setting: a per-user number that names the browser engine
// generation the launcher's page is rendered for. An existing value is never changed;
// otherwise the engine's major version is mapped and written. It lives in a small
// settings file under the XDG config folder, one "name=dword:number" line per program.
#pragma once

#include <string>

// 8 -> 8888, 10 -> 10001, 11 -> 11000, anything else (9 and unknown included) -> 9999.
unsigned BrowserEmulationValue(int engineMajorVersion);

// The settings file: $XDG_CONFIG_HOME (or ~/.config) + "/brightvale/FEATURE_BROWSER_EMULATION".
std::string BrowserEmulationSettingsPath();

enum class EmulationResult {
    KeptExisting,
    Written,
    NotWritable,
    NoSettings,  // the settings file does not exist: it is not created, nothing is written
};

// valueName: the configuration's userClientAbout + ".exe". A line of that name whose value
// is not a dword is replaced. The settings file is only ever changed, never created: a
// fresh account, which has none, gets nothing written that no one would read.
EmulationResult ApplyBrowserEmulation(const std::string& settingsPath, const std::string& valueName,
                                      int engineMajorVersion);
