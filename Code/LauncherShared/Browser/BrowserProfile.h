// The browser storage of this process. Two launchers may run at once; each keeps its
// cookies, cache and local storage in a folder of its own below the temporary folder,
// removed when the process ends, so neither can lock the other's storage.
#pragma once

class QWebEngineProfile;

// Created on first use (user-interface thread, QApplication running); lives until the
// application object goes.
QWebEngineProfile* LauncherBrowserProfile();
