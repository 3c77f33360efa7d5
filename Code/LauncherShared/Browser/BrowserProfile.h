// The browser storage of this process. Two launchers may run at once; each keeps its
// cache and local storage in a folder of its own below the temporary folder, removed when
// the process ends, so neither can lock the other's storage; its cookies stay in memory. The folder's
// name carries the process number ("launcher-browser-<pid>-XXXXXX").
#pragma once

class QWebEngineProfile;

// Created on first use (user-interface thread, QApplication running); lives until the
// application object goes.
QWebEngineProfile* LauncherBrowserProfile();

// A launcher that was killed could not remove its folder: removes the folders of
// processes that no longer run. A folder whose process still runs (or whose number was
// taken by another process since) is left alone. The profile runs it on a worker thread when it
// is made; it never touches this process's folder.
void RemoveStaleBrowserStorage();
