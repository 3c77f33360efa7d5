// The launcher task's thread: starts a run for a version, at most once per version, and
// stops a running one safely when another version is asked for or the owner quits.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LauncherModule/Task/TaskRun.h"

class LauncherTaskRunner {
public:
    LauncherTaskRunner() = default;
    ~LauncherTaskRunner();  // stops and waits
    LauncherTaskRunner(const LauncherTaskRunner&) = delete;
    LauncherTaskRunner& operator=(const LauncherTaskRunner&) = delete;

    // A run of the same version as the last accepted start (running or finished) makes
    // this do nothing; another version stops the running run, waits for it and starts anew.
    // The settings are taken only when a run is started.
    void Start(const std::u16string& version, const TaskSettings& settings);

    // Starts the last accepted version again with the settings it was started with, once its
    // run has ended: what "try again" on a failed run does. False (nothing done) when no
    // version was started or a run is still going.
    bool Retry();
    // Retry with TaskSettings::deepCheck set: every installed file is read whole and, where
    // the manifest carries one, compared by SHA-256, then what is wrong is fetched.
    bool Repair();

    // Asks the running run to stop and waits for its thread.
    void Stop();
    // Waits until the current run has ended (for the command-line tool and tests).
    void Wait();

    int Phase() const;  // the stored phase (0 before any start)
    // arrived is never below done: the whole-package fetch raises done byte by byte.
    TaskProgressValues Progress() const;
    // What the last run did (a copy; safe while it runs).
    TaskRunReport Report() const;
    TaskEndValues End() const { return state_->End(); }
    // The package set of the last accepted start.
    PackageSet Set() const;

private:
    // Starts a run of the last accepted version; called with mutex_ held.
    void StartRun(const TaskSettings& settings);
    bool Again(bool deepCheck);

    mutable std::mutex mutex_;  // guards everything below against concurrent starts
    std::jthread thread_;
    bool started_ = false;
    std::u16string lastVersion_;
    PackageSet set_;
    TaskSettings settings_;  // of the last accepted start
    std::shared_ptr<TaskState> state_ = std::make_shared<TaskState>();
};
