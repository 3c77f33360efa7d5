// The channel's settings and the running process's paths, read once by the application and
// handed to the core as values: the core's task, report, self-update and per-user steps
// never read the edition's settings themselves.
#pragma once

#include <string>

#include "LauncherModule/Report/ReportThread.h"
#include "LauncherModule/Task/TaskRun.h"
#include "LauncherModule/Update/PerUserInstall.h"
#include "LauncherModule/Update/SelfUpdate.h"

// Every run of the launcher task: the launcher folder, the channel's resource server and
// its mirrors, the game's bitness, the content key and the download limits.
TaskSettings ChannelTaskSettings();

// The report thread: the channel's report server, password and name, the launcher folder
// and the hardware survey.
ReportOptions ChannelReportOptions();

// The self-update of the running process: its paths, the channel's version number and
// resource server and its mirrors, the content key and the channel's per-user data folder.
SelfUpdateContext CurrentSelfUpdateContext();

// The launcher log's place: the channel's per-user data folder, a name that tells the
// launcher from its per-user copy ("RedirectLauncher") and the start's time, e.g.
// "~/Documents/brightvale/tovaPX/Launcher_2026_12_13_9_5_7.log". Makes the folder.
std::string ChannelLogFilePath();
// Sends the diagnostic log of this process there (SetLogFileLocation).
void UseChannelLogFile();

// The per-user install of the running process: its paths, the documents folder and the
// channel's data folder and redirect arguments.
PerUserInstallRequest CurrentPerUserInstallRequest();
