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

    // Asks the running run to stop and waits for its thread.
    void Stop();
    // Waits until the current run has ended (for the command-line tool and tests).
    void Wait();

    int Phase() const;  // the stored phase (0 before any start)
    TaskProgressValues Progress() const;
    // What the last run did (a copy; safe while it runs).
    TaskRunReport Report() const;
    // The package set of the last accepted start.
    PackageSet Set() const;

private:
    mutable std::mutex mutex_;  // guards everything below against concurrent starts
    std::jthread thread_;
    bool started_ = false;
    std::u16string lastVersion_;
    PackageSet set_;
    std::shared_ptr<TaskState> state_ = std::make_shared<TaskState>();
};
