// What the loading screen shows and offers, as a small state machine over what the launcher
// task reports: while a run goes on (or has reached PhaseDone) the bar and phase text of
// LoadingFrame; once a run has ended without reaching PhaseDone, the cause in plain words,
// what the player can do about it, and the actions the screen offers (try again, repair,
// quit). The window turns the chosen action into a call of the task or the main frame and
// reports back when the task did not take it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LauncherModule/Task/TaskRun.h"
#include "Windows/Model/LoadingScreenModel.h"

enum class LoadingAction {
    Retry,   // "重试": the same version again
    Repair,  // "修复": a deep check of the installed files, then a fetch of what is wrong
    Quit,    // "退出": the launcher ends
};

// A run's end as the player reads it.
struct LoadingFailure {
    std::u16string cause;                // what went wrong, one line
    std::u16string advice;               // what the player can do, one line
    std::vector<LoadingAction> actions;  // offered, left to right; Quit always last
};

// The failure shown for a run end; nothing for ends that are not failures (not run yet or
// still running, done, local game).
std::optional<LoadingFailure> FailureOfRunEnd(RunEnd end, int httpStatus);

// The caption of an action's button.
std::u16string_view ActionCaption(LoadingAction action);

struct LoadingView {
    LoadingFrame progress;                  // used while failure is empty
    std::optional<LoadingFailure> failure;  // the failure state
};

// What the window does for a chosen action.
enum class LoadingCommand {
    None,       // the action is not offered now: nothing to do
    RetryRun,   // start the same version again
    RepairRun,  // start it again with a deep check
    Quit,       // quit the launcher
};

class LoadingScreenMachine {
public:
    // The view for the task's phase, byte counters (total, bytes shown as fetched) and run
    // end. A failure is shown from the first observation of a failed end until a new run
    // starts (the end reads NotRun again) or the player quits.
    LoadingView Observe(int phase, std::uint64_t toFetch, std::uint64_t fetched, RunEnd end, int httpStatus,
                        int barWidth);

    // The player chose an action on the failure screen.
    LoadingCommand Choose(LoadingAction action);
    // The task refused the retry or repair asked for (a run still going, nothing started):
    // the failure stays on screen with its actions.
    void RestartRefused();

    // The actions the screen offers right now (empty unless a failure is shown).
    const std::vector<LoadingAction>& OfferedActions() const { return offered_; }
    bool ShowsFailure() const { return state_ == State::Failed || state_ == State::Quitting; }

private:
    enum class State {
        Following,   // the run's phases
        Failed,      // a failure with its actions
        Restarting,  // a retry or repair was asked of the task; no action until it answers
        Quitting,    // the player chose to quit: the failure stays, no action is offered any more
    };
    State state_ = State::Following;
    std::optional<LoadingFailure> failure_;
    std::vector<LoadingAction> offered_;
};
