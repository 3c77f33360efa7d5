// How the documents folder is found; PerUserBaseFolder() asks this once per process.
#pragma once

#include <string>

// home: the user's home folder; configHome: XDG_CONFIG_HOME or empty for ~/.config.
// Returns the documents folder ending with "/".
std::u16string FindDocumentsFolder(const std::string& home, const std::string& configHome);
