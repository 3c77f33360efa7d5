// The launcher task: brings the game's installed files up to date for one version, on a
// thread of its own named "LauncherTask". Windows poll its phase and byte counters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum TaskPhase : int {
    PhaseIdle = 0,         // no task started
    PhaseConnecting = 1,   // a start was accepted
    PhaseChecking = 2,     // checking installed files; again while unpacking a package
    PhaseDownloading = 3,  // fetching
    PhaseDone = 6,         // the run ended normally
};

struct TaskProgressValues {
    std::uint64_t total = 0;  // bytes the current fetch is expected to move
    std::uint64_t done = 0;   // bytes moved so far
    // Bytes of the current fetch received so far, raised as they arrive. In the per-entry
    // fetch done moves by whole entries; displays read this finer count for the bar and
    // the transfer rate.
    std::uint64_t arrived = 0;
    // In a delta update (only the chunks no installed file holds are fetched): the bytes of
    // the whole set and the bytes of the updated entries found locally; both 0 otherwise.
    std::uint64_t setBytes = 0;
    std::uint64_t reusedBytes = 0;
    std::uint64_t rebuiltBytes = 0;  // bytes of the entries being updated
};

enum class RunEnd;      // TaskRun.h
struct TaskSettings;    // TaskRun.h

// How the last run ended: RunEnd::NotRun before any run and while one is going.
struct TaskEndValues {
    RunEnd end;
    int httpStatus = 0;  // with RunEnd::HttpStatus
};

// Where every run of the process-wide task gets its settings from (folder, resource server,
// key, limits): the application gives this once at start-up; it is asked at each start,
// when the process's paths are known. Without one a run has no resource server.
void SetLauncherTaskSettings(std::function<TaskSettings()> settings);

// Starts the task for a version (from the start page's "version" command). The same
// version runs at most once per process; another version stops the running run first.
void StartLauncherTask(const std::u16string& version);

// 6 in local-game mode, whatever the stored value.
int ReadTaskPhase();
TaskProgressValues ReadTaskProgress();

TaskEndValues ReadTaskEnd();

// After a run that ended without reaching PhaseDone: runs the same version again (retry), or
// again with every installed file checked in depth (repair). False when there is nothing to
// run again (no version started yet, or a run still going).
bool RetryLauncherTask();
bool RepairLauncherTask();

// Asks a running task to stop and waits for it: it ends between chunks and entries, so
// files, resume records and lists stay consistent. Used when the launcher quits.
void StopLauncherTask();
