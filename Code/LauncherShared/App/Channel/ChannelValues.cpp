/*
 * Gathers channel settings, theGameEntry's answers and the process paths into plain value structs
 * for the task, report, self-update and per-user install steps. It also builds the per-start log
 * file name. Each call reads everything afresh, and ChannelLogFilePath also creates the log
 * folder.
 */
#include "App/Channel/ChannelValues.h"

#include <cstdio>
#include <ctime>

#include "Channel/GameEntry.h"
#include "Common/Log.h"
#include "Game/Launch/GameLaunch.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherPX/ChannelSettingsAccess.h"

TaskSettings ChannelTaskSettings() {
    TaskSettings settings;
    settings.launcherFolder = LauncherFolder();
    settings.resourceBaseUrl = theGameEntry.GetResourceBaseUrl();
    settings.resourceMirrors = ChannelResourceMirrors();
    // Only a 64-bit choice maps to X64; anything else uses the default package architecture.
    settings.arch = ChooseGameBitness(theGameEntry.Allows64BitGame()) == GameBitness::Bits64
                        ? PackageArch::X64
                        : PackageArch::Default;
    settings.publicKeyHex = ChannelContentPublicKeyHex();
    settings.limits = ChannelDownloadLimits();
    settings.runBudget = ChannelUpdateBudget();
    return settings;
}

ReportOptions ChannelReportOptions() {
    ReportOptions options;
    options.host = ChannelReportHost();
    options.password = ChannelReportPassword();
    // The channel object belongs to the start-up thread: its name is read here.
    options.channelName = theGameEntry.GetChannelName();
    options.launcherFolder = WideToUtf8(LauncherFolder());
    // A function stored for later calls, not a survey taken now.
    options.survey = CollectHardwareSurvey;
    return options;
}

SelfUpdateContext CurrentSelfUpdateContext() {
    const ProcessPaths& paths = GetProcessPaths();
    SelfUpdateContext context;
    context.executablePath = paths.executablePath;
    context.launcherFolder = paths.launcherFolder;
    context.baseName = paths.baseName;
    context.extension = paths.extension;
    context.version = theGameEntry.GetVersion();
    context.resourceBaseUrl = theGameEntry.GetResourceBaseUrl();
    context.resourceMirrors = ChannelResourceMirrors();
    context.publicKeyHex = ChannelContentPublicKeyHex();
    // The channel's per-user data folder, where the launcher log lives too.
    context.dataFolder = ToNativeFolder(PerUserBaseFolder() + theGameEntry.GetUserDataFolder() + u"/");
    return context;
}

PerUserInstallRequest CurrentPerUserInstallRequest() {
    const ProcessPaths& paths = GetProcessPaths();
    PerUserInstallRequest request;
    request.executablePath = paths.executablePath;
    request.baseName = paths.baseName;
    request.extension = paths.extension;
    request.perUserBase = PerUserBaseFolder();
    request.userDataFolder = theGameEntry.GetUserDataFolder();
    request.redirectArguments = theGameEntry.GetRedirectArguments();
    return request;
}

std::string ChannelLogFilePath() {
    const std::time_t seconds = std::time(nullptr);
    std::tm now{};
    // localtime_r fills a local tm, so concurrent calls don't share the static buffer of
    // std::localtime.
    localtime_r(&seconds, &now);
    const std::u16string folder = ToNativeFolder(PerUserBaseFolder() + theGameEntry.GetUserDataFolder() + u"/");
    MakeFolderTree(folder);
    char name[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; fields are not zero-padded,
    // so five minutes past the hour prints as 5.
    std::snprintf(name, sizeof name, "%s_%d_%d_%d_%d_%d_%d.log",
                  IsRunningFromPerUserBase() ? "RedirectLauncher" : "Launcher", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    return NativePath(folder) + name;
}

// Passes the function itself, so the path and its timestamp are computed when the logger calls it,
// not now.
void UseChannelLogFile() { SetLogFileLocation(ChannelLogFilePath); }
