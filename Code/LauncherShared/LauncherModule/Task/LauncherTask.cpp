// The process-wide launcher task that the windows start and poll.
#include "LauncherModule/Task/LauncherTask.h"

#include <mutex>

#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Task/TaskRunner.h"

namespace {

LauncherTaskRunner& ProcessTask() {
    // Built on first use and kept for the process; every function below acts on this one runner.
    static LauncherTaskRunner task;
    return task;
}

std::mutex gSettingsMutex;
// Read and replaced only under gSettingsMutex.
std::function<TaskSettings()>& SettingsSource() {
    static std::function<TaskSettings()> source;
    return source;
}

}  // namespace

void SetLauncherTaskSettings(std::function<TaskSettings()> settings) {
    std::lock_guard lock(gSettingsMutex);
    SettingsSource() = std::move(settings);
}

void StartLauncherTask(const std::u16string& version) {
    // The source is copied under the lock and called after it is released, so a slow source never
    // blocks SetLauncherTaskSettings.
    std::function<TaskSettings()> source;
    {
        std::lock_guard lock(gSettingsMutex);
        source = SettingsSource();
    }
    TaskSettings settings = source ? source() : TaskSettings{};
    // Local-game mode is taken from the process, overriding whatever the source set.
    settings.localGame = IsLocalGameMode();
    ProcessTask().Start(version, settings);
}

int ReadTaskPhase() { return IsLocalGameMode() ? PhaseDone : ProcessTask().Phase(); }

TaskProgressValues ReadTaskProgress() { return ProcessTask().Progress(); }

TaskEndValues ReadTaskEnd() { return ProcessTask().End(); }

bool RetryLauncherTask() { return ProcessTask().Retry(); }

bool RepairLauncherTask() { return ProcessTask().Repair(); }

void StopLauncherTask() { ProcessTask().Stop(); }
