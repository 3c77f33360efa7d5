/*
 * Turns the task's run end into the failure screen's texts and actions, and keeps a small state
 * machine that decides which view the window shows and which chosen actions it may act on. Observe
 * is called with each fresh reading of the task, Choose when a button is pressed, and
 * RestartRefused when the task turns down the restart that Choose asked for.
 */
#include "Windows/Model/LoadingScreenState.h"

#include <algorithm>
#include <string>

namespace {

// Widens each byte to one unit; here it carries the digits of an HTTP status.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

using A = LoadingAction;

}  // namespace

std::optional<LoadingFailure> FailureOfRunEnd(RunEnd end, int httpStatus) {
    switch (end) {
        case RunEnd::NotRun:
        case RunEnd::Done:
        case RunEnd::LocalGame:
            return std::nullopt;
        case RunEnd::ManifestUndecodable:
            return LoadingFailure{u"版本信息文件已损坏，无法读取", u"请重试，或修复游戏文件", {A::Retry, A::Repair, A::Quit}};
        case RunEnd::ManifestRefused:
            return LoadingFailure{u"版本信息未通过安全校验，已拒绝使用", u"请稍后重试；若问题持续，请联系客服",
                                  {A::Retry, A::Quit}};
        case RunEnd::ContentRefused:
            return LoadingFailure{u"游戏文件未通过安全校验，已拒绝使用", u"请重试，或修复游戏文件",
                                  {A::Retry, A::Repair, A::Quit}};
        case RunEnd::NoSpace:
            return LoadingFailure{u"磁盘空间不足，无法下载游戏文件", u"请清理磁盘空间后重试", {A::Retry, A::Quit}};
        case RunEnd::Stopped:
            return LoadingFailure{u"更新已中止", u"请重试", {A::Retry, A::Quit}};
        case RunEnd::ServerUnreachable:
            return LoadingFailure{u"无法连接到资源服务器", u"请检查网络连接后重试", {A::Retry, A::Quit}};
        case RunEnd::HttpStatus: {
            std::u16string cause = u"资源服务器返回错误";
            // A status of 0 or less is left out; 404 appends "（HTTP 404）".
            if (httpStatus > 0) cause += u"（HTTP " + Ascii(std::to_string(httpStatus)) + u"）";
            return LoadingFailure{cause, u"请稍后重试", {A::Retry, A::Quit}};
        }
        case RunEnd::Stalled:
            return LoadingFailure{u"下载速度过慢或已中断", u"请检查网络连接后重试", {A::Retry, A::Quit}};
        case RunEnd::DiskFull:
            return LoadingFailure{u"写入游戏文件失败，磁盘可能已满", u"请清理磁盘空间后重试，或修复游戏文件",
                                  {A::Retry, A::Repair, A::Quit}};
        case RunEnd::SetRefused:
            return LoadingFailure{u"服务器提供的版本无效或比已安装的版本旧", u"请稍后重试；若问题持续，请联系客服",
                                  {A::Retry, A::Quit}};
        case RunEnd::NoThread:
            return LoadingFailure{u"无法启动更新任务", u"请关闭其他程序后重试", {A::Retry, A::Quit}};
    }
    // A value this table does not know yet is still a failure the player must see.
    return LoadingFailure{u"更新未能完成", u"请重试，或修复游戏文件", {A::Retry, A::Repair, A::Quit}};
}

std::u16string_view ActionCaption(LoadingAction action) {
    switch (action) {
        case LoadingAction::Retry: return u"重试";
        case LoadingAction::Repair: return u"修复";
        case LoadingAction::Quit: return u"退出";
    }
    // A value outside the enumeration gets an empty caption.
    return u"";
}

LoadingView LoadingScreenMachine::Observe(int phase, std::uint64_t toFetch, std::uint64_t fetched, RunEnd end,
                                          int httpStatus, int barWidth) {
    LoadingView view;
    view.progress = ComputeLoadingFrame(phase, toFetch, fetched, barWidth);
    // PhaseDone (always so in local-game mode) is never a failure.
    const std::optional<LoadingFailure> failure =
        phase == PhaseDone ? std::nullopt : FailureOfRunEnd(end, httpStatus);
    switch (state_) {
        case State::Quitting:
            // After Quit the stored failure stays on screen whatever the task reports, and no
            // action is offered again.
            view.failure = failure_;
            return view;
        case State::Restarting:
            // The task resets the end as it accepts the new run, before the window looks
            // again: an end seen now is the new run's.
        case State::Following:
        case State::Failed:
            break;
    }
    // Each observation of a failed end stores the failure afresh and offers its actions again, so
    // a Restarting machine that sees a failed end returns to Failed. Any end that is not a failure
    // returns to Following and clears both.
    if (failure) {
        state_ = State::Failed;
        failure_ = failure;
        offered_ = failure->actions;
        view.failure = failure;
    } else {
        state_ = State::Following;
        failure_.reset();
        offered_.clear();
    }
    return view;
}

LoadingCommand LoadingScreenMachine::Choose(LoadingAction action) {
    // Choose acts only in Failed and only on an offered action; anything else, including a second
    // press after a choice, gives None.
    if (state_ != State::Failed || std::find(offered_.begin(), offered_.end(), action) == offered_.end())
        return LoadingCommand::None;
    switch (action) {
        case LoadingAction::Retry:
        case LoadingAction::Repair:
            // Clearing the offers at once keeps a second action from being chosen while the task
            // answers.
            state_ = State::Restarting;
            offered_.clear();
            return action == LoadingAction::Retry ? LoadingCommand::RetryRun : LoadingCommand::RepairRun;
        case LoadingAction::Quit:
            state_ = State::Quitting;
            offered_.clear();
            return LoadingCommand::Quit;
    }
    return LoadingCommand::None;
}

void LoadingScreenMachine::RestartRefused() {
    // Ignored unless a restart is pending and a failure is stored; then that failure's actions are
    // offered again without waiting for another observation.
    if (state_ != State::Restarting || !failure_) return;
    state_ = State::Failed;
    offered_ = failure_->actions;
}
