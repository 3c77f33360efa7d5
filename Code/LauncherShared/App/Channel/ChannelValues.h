// The channel's settings and the running process's paths, read once by the application and
// handed to the core as values: the core's task, report, self-update and per-user steps
// never read the edition's settings themselves.
#pragma once

#include "LauncherModule/Report/ReportThread.h"
#include "LauncherModule/Task/TaskRun.h"
#include "LauncherModule/Update/PerUserInstall.h"
#include "LauncherModule/Update/SelfUpdate.h"

// Every run of the launcher task: the launcher folder, the channel's resource server, the
// game's bitness, the content key and the download limits.
TaskSettings ChannelTaskSettings();

// The report thread: the channel's report server, password and name, the launcher folder
// and the hardware survey.
ReportOptions ChannelReportOptions();

// The self-update of the running process: its paths, the channel's version number and
// resource server, the content key and the channel's per-user data folder.
SelfUpdateContext CurrentSelfUpdateContext();

// The per-user install of the running process: its paths, the documents folder and the
// channel's data folder and redirect arguments.
PerUserInstallRequest CurrentPerUserInstallRequest();
