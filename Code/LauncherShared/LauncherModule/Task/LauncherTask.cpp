// The process-wide launcher task that the windows start and poll.
#include "LauncherModule/Task/LauncherTask.h"

#include "Channel/GameEntry.h"
#include "Game/Launch/GameLaunch.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Task/TaskRunner.h"
#include "LauncherPX/ChannelSettingsAccess.h"

namespace {

LauncherTaskRunner& ProcessTask() {
    static LauncherTaskRunner task;
    return task;
}

}  // namespace

void StartLauncherTask(const std::u16string& version) {
    TaskSettings settings;
    settings.launcherFolder = LauncherFolder();
    settings.resourceBaseUrl = theGameEntry.GetResourceBaseUrl();
    settings.arch = ChooseGameBitness(theGameEntry.Allows64BitGame()) == GameBitness::Bits64
                        ? PackageArch::X64
                        : PackageArch::Default;
    settings.publicKeyHex = ChannelContentPublicKeyHex();
    settings.limits = ChannelDownloadLimits();
    settings.runBudget = ChannelUpdateBudget();
    settings.localGame = IsLocalGameMode();
    ProcessTask().Start(version, settings);
}

int ReadTaskPhase() { return IsLocalGameMode() ? PhaseDone : ProcessTask().Phase(); }

TaskProgressValues ReadTaskProgress() { return ProcessTask().Progress(); }

TaskEndValues ReadTaskEnd() { return ProcessTask().End(); }

bool RetryLauncherTask() { return ProcessTask().Retry(); }

bool RepairLauncherTask() { return ProcessTask().Repair(); }

void StopLauncherTask() { ProcessTask().Stop(); }
