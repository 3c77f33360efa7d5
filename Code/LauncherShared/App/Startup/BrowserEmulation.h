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

enum class EmulationResult { KeptExisting, Written, NotWritable };

// valueName: the configuration's userClientAbout + ".exe". A line of that name whose value
// is not a dword is replaced.
EmulationResult ApplyBrowserEmulation(const std::string& settingsPath, const std::string& valueName,
                                      int engineMajorVersion);
