/*
 * Runs the launcher task on a background thread, with one run per accepted version, and `mutex_`
 * guards the thread, version, settings and package set. Start accepts a version. A different
 * version first stops and joins the running thread, while the same version is ignored once
 * started. StartRun resets the report, sets the connecting phase and composes the package set. It
 * then hands the thread copies of the settings, the set and the shared state pointer, so the
 * thread reads no runner field. Retry and Repair restart only after a run has ended. Phase,
 * Progress and Report read the shared state without the lock.
 */
#include "LauncherModule/Task/TaskRunner.h"

#include <pthread.h>

#include <algorithm>

#include "Common/Log.h"
#include "Common/ThreadStart.h"

LauncherTaskRunner::~LauncherTaskRunner() { Stop(); }

void LauncherTaskRunner::Start(const std::u16string& version, const TaskSettings& settings) {
    std::lock_guard lock(mutex_);
    // Stopping and joining before anything else means at most one thread ever writes `state_`.
    if (started_ && version != lastVersion_ && thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
        thread_ = std::jthread();
        started_ = false;
    }
    // A new version clears `started_` even when no thread was joinable, for example after
    // StartThread failed.
    if (version != lastVersion_) started_ = false;
    lastVersion_ = version;
    // For the same version, Start("5") twice returns here the second time and its settings are
    // dropped; Stop does not clear `started_` either.
    if (started_) return;
    settings_ = settings;
    StartRun(settings);
}

void LauncherTaskRunner::StartRun(const TaskSettings& settings) {
    started_ = true;

    // Counters keep their values across runs; phase and report start afresh.
    state_->UpdateReport([](TaskRunReport& report) { report = TaskRunReport{}; });
    state_->SetPhase(PhaseConnecting);
    set_ = ComposePackageSet(lastVersion_, settings.arch, settings.resourceBaseUrl);

    // The lambda gets its own copies, so the shared pointer keeps the state alive for as long as
    // the thread runs.
    const std::shared_ptr<TaskState> state = state_;
    const PackageSet set = set_;
    const bool running = StartThread(thread_, "download", [settings, set, state](std::stop_token stop) {
        // The name debuggers and `top -H` show for this thread.
        ::pthread_setname_np(::pthread_self(), "LauncherTask");
        RunLauncherTask(settings, set, *state, stop);
    });
    // The phase stays at connecting; the report tells the windows that nothing will follow.
    if (!running) state_->UpdateReport([](TaskRunReport& report) { report.end = RunEnd::NoThread; });
}

bool LauncherTaskRunner::Again(bool deepCheck) {
    std::lock_guard lock(mutex_);
    if (!started_) return false;
    const RunEnd end = state_->End().end;
    // NotRun together with a joinable thread is read as a run still in progress.
    if (end == RunEnd::NotRun && thread_.joinable()) return false;  // still running
    // The thread has already stored its end, so this join only waits for it to return.
    if (thread_.joinable()) thread_.join();
    thread_ = std::jthread();
    TaskSettings settings = settings_;
    settings.deepCheck = deepCheck;
    StartRun(settings);
    return true;
}

bool LauncherTaskRunner::Retry() { return Again(false); }

bool LauncherTaskRunner::Repair() { return Again(true); }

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
    // `done` is read before `arrived`; the max keeps arrived at or above done even when the two
    // loads see different moments.
    const std::uint64_t done = state_->done.load();
    return TaskProgressValues{state_->total.load(),        done,
                              std::max(done, state_->arrived.load()), state_->setBytes.load(),
                              state_->reusedBytes.load(), state_->rebuiltBytes.load()};
}

TaskRunReport LauncherTaskRunner::Report() const { return state_->Report(); }

PackageSet LauncherTaskRunner::Set() const {
    // `set_` is rewritten by StartRun under this lock.
    std::lock_guard lock(mutex_);
    return set_;
}
