// The desktop shortcut: a freedesktop.org desktop entry named after the channel's title in
// the user's desktop folder, pointing at the launcher's own executable. It is rewritten at
// every start so that it follows the launcher wherever it now lies.
#pragma once

#include <string>

// The desktop folder as the desktop names it (XDG_DESKTOP_DIR in user-dirs.dirs under
// `configHome`, or ~/.config when that is empty), else home + "/Desktop"; ends with "/".
std::u16string FindDesktopFolder(const std::string& home, const std::string& configHome);
// The same for the running user (HOME, XDG_CONFIG_HOME).
std::u16string UserDesktopFolder();

// The text of the desktop entry that starts `executablePath`.
std::string DesktopEntryText(const std::u16string& title, const std::u16string& executablePath);

// Writes "<desktopFolder><title>.desktop", replacing an existing one, and marks it
// executable (desktops only start trusted entries). The folder is not created. False when
// the title is no usable file name (empty, ".", "..", or holding "/" or a control
// character) or the file cannot be written; nothing is logged.
bool WriteDesktopShortcut(const std::u16string& desktopFolder, const std::u16string& title,
                          const std::u16string& executablePath);

// The start-up step: the shortcut for this user's desktop. The result is only informative.
bool RunDesktopShortcutStep(const std::u16string& title, const std::u16string& executablePath);
