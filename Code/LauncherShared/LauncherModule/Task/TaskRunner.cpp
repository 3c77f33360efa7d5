#include "LauncherModule/Task/TaskRunner.h"

#include <pthread.h>

#include <system_error>

#include "App/Log/Log.h"

LauncherTaskRunner::~LauncherTaskRunner() { Stop(); }

void LauncherTaskRunner::Start(const std::u16string& version, const TaskSettings& settings) {
    std::lock_guard lock(mutex_);
    if (started_ && version != lastVersion_ && thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
        thread_ = std::jthread();
        started_ = false;
    }
    if (version != lastVersion_) started_ = false;
    lastVersion_ = version;
    if (started_) return;
    started_ = true;

    // Counters keep their values across runs; phase and report start afresh.
    state_->UpdateReport([](TaskRunReport& report) { report = TaskRunReport{}; });
    state_->SetPhase(PhaseConnecting);
    set_ = ComposePackageSet(version, settings.arch, settings.resourceBaseUrl);

    const std::shared_ptr<TaskState> state = state_;
    const PackageSet set = set_;
    try {
        thread_ = std::jthread([settings, set, state](std::stop_token stop) {
            // The name debuggers and `top -H` show for this thread.
            ::pthread_setname_np(::pthread_self(), "LauncherTask");
            RunLauncherTask(settings, set, *state, stop);
        });
    } catch (const std::system_error&) {
        LogMessage("Cannot start download thread");
    }
}

void LauncherTaskRunner::Stop() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void LauncherTaskRunner::Wait() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

int LauncherTaskRunner::Phase() const { return state_->Phase(); }

TaskProgressValues LauncherTaskRunner::Progress() const {
    return TaskProgressValues{state_->total.load(), state_->done.load(), state_->arrived.load()};
}

TaskRunReport LauncherTaskRunner::Report() const { return state_->Report(); }

PackageSet LauncherTaskRunner::Set() const {
    std::lock_guard lock(mutex_);
    return set_;
}
