/*
 * Checks the loading screen's models without a window. The frame model turns a phase and byte
 * counts into a bar length and phase text. The rate meter and the delta formatter build the status
 * line. Every run end maps to a failure with a cause, advice and offered actions. The state
 * machine turns task reports and player choices into commands. Most checks compare exact pixel
 * counts and exact strings, so any change to wording or rounding shows up here.
 */
#include <gtest/gtest.h>

#include "Windows/Model/LoadingScreenModel.h"
#include "Windows/Model/TransferRate.h"

namespace {

// Each row fixes a phase and counts against a 462-pixel bar. The bar is full in phases 2, 4 and 6,
// and when more was fetched than expected. Fetching with equal counts stops one pixel short, at
// 461. Fetching with nothing to fetch shows the 1-pixel minimum.
TEST(LoadingFrame, BarAndTextFollowThePhaseAndProgress) {
    struct Case {
        const char* what;
        int phase;
        std::uint64_t toFetch, fetched;
        int bar;
        std::u16string text;
    } cases[] = {
        {"idle", 0, 0, 0, 1, u"正在与服务器连接"},
        {"connecting", 1, 100, 50, 1, u"正在与服务器连接"},
        {"checking", 2, 0, 0, 462, u"检查当前版本"},
        {"fetching, nothing yet", 3, 1000, 0, 1, u"正在搭建场景，平整土地"},
        // 0.55 of the way: 462 x sin(0.55 x pi/2) = 351.7
        {"fetching at 0.55", 3, 1999, 1100, 351, u"正在给植物浇水"},
        {"fetching, counts equal stay below 1", 3, 1000, 1000, 461, u"正在招募守卫士兵"},
        {"fetching, more than expected", 3, 10, 500, 462, u"正在修建酒馆"},
        {"fetching, nothing to fetch", 3, 0, 0, 1, u"正在搭建场景，平整土地"},
        {"done", 6, 0, 0, 462, u"加载完成，愉快的玩耍吧！"},
        {"unused phase", 4, 0, 0, 462, u""},
    };
    // Each expectation carries the row's name, so a failing row is named in the output.
    for (const auto& c : cases) {
        LoadingFrame frame = ComputeLoadingFrame(c.phase, c.toFetch, c.fetched, 462);
        EXPECT_EQ(frame.barPixels, c.bar) << c.what;
        EXPECT_EQ(frame.text, c.text) << c.what;
    }
    // With a total width of 0 the bar still reports 1 pixel, so the minimum holds even when there
    // is no bar picture.
    EXPECT_EQ(ComputeLoadingFrame(3, 0, 0, 0).barPixels, 1) << "no bar picture still clamps";
}

TEST(TransferRate, MeasuresOverAWindowAndRestartsWhenTheCounterGoesBack) {
    // A meter with no samples has no rate, so BytesPerSecond is an empty optional until samples
    // arrive.
    TransferRateMeter meter(5.0);
    EXPECT_FALSE(meter.BytesPerSecond());
    meter.AddSample(0.0, 0);
    meter.AddSample(1.0, 1024 * 1024);
    meter.AddSample(2.0, 2 * 1024 * 1024);
    ASSERT_TRUE(meter.BytesPerSecond());
    // The samples are 1 MiB apart at one-second steps, so the rate is exactly 1 MiB/s.
    EXPECT_DOUBLE_EQ(*meter.BytesPerSecond(), 1024.0 * 1024.0);
    // With 2 MiB fetched of 12 MiB, 10 MiB remain; at 1 MiB/s that is 10 seconds.
    EXPECT_DOUBLE_EQ(*meter.SecondsRemaining(12 * 1024 * 1024), 10.0);
    EXPECT_EQ(FormatTransferStatus(meter.BytesPerSecond(), meter.SecondsRemaining(12 * 1024 * 1024)),
              u"1.0 MB/s · 剩余 10秒");
    // 125 seconds is shown as 2 minutes and 05 seconds, with the seconds padded to two digits; 512
    // KiB/s is shown without a decimal.
    EXPECT_EQ(FormatTransferStatus(512.0 * 1024, 125.0), u"512 KB/s · 剩余 2分05秒");

    // The byte counter drops from 2 MiB to 10, so the meter starts over and again has no rate.
    meter.AddSample(3.0, 10);  // a new fetch began
    EXPECT_FALSE(meter.BytesPerSecond());
    // With neither a rate nor a time left, the status line is empty rather than a placeholder.
    EXPECT_EQ(FormatTransferStatus(std::nullopt, std::nullopt), u"");
}

}  // namespace

#include "Windows/Model/LoadingScreenState.h"

namespace {

using A = LoadingAction;

// Every way a run can end, what the player reads and what the screen offers.
TEST(LoadingFailure, EveryRunEndIsAFailureWithACauseOrNoneAtAll) {
    const struct {
        RunEnd end;
        int httpStatus;
        std::u16string cause;  // empty: not a failure
        std::vector<LoadingAction> actions;
    } cases[] = {
        {RunEnd::NotRun, 0, u"", {}},
        {RunEnd::Done, 0, u"", {}},
        {RunEnd::LocalGame, 0, u"", {}},
        {RunEnd::ManifestUndecodable, 0, u"版本信息文件已损坏，无法读取", {A::Retry, A::Repair, A::Quit}},
        {RunEnd::ManifestRefused, 0, u"版本信息未通过安全校验，已拒绝使用", {A::Retry, A::Quit}},
        {RunEnd::ContentRefused, 0, u"游戏文件未通过安全校验，已拒绝使用", {A::Retry, A::Repair, A::Quit}},
        {RunEnd::NoSpace, 0, u"磁盘空间不足，无法下载游戏文件", {A::Retry, A::Quit}},
        {RunEnd::Stopped, 0, u"更新已中止", {A::Retry, A::Quit}},
        {RunEnd::ServerUnreachable, 0, u"无法连接到资源服务器", {A::Retry, A::Quit}},
        {RunEnd::HttpStatus, 404, u"资源服务器返回错误（HTTP 404）", {A::Retry, A::Quit}},
        {RunEnd::HttpStatus, 0, u"资源服务器返回错误", {A::Retry, A::Quit}},
        {RunEnd::Stalled, 0, u"下载速度过慢或已中断", {A::Retry, A::Quit}},
        {RunEnd::DiskFull, 0, u"写入游戏文件失败，磁盘可能已满", {A::Retry, A::Repair, A::Quit}},
        {RunEnd::SetRefused, 0, u"服务器提供的版本无效或比已安装的版本旧", {A::Retry, A::Quit}},
        {RunEnd::NoThread, 0, u"无法启动更新任务", {A::Retry, A::Quit}},
    };
    for (const auto& c : cases) {
        // The run end is traced as its number, so a failing row is identifiable.
        SCOPED_TRACE(static_cast<int>(c.end));
        const std::optional<LoadingFailure> failure = FailureOfRunEnd(c.end, c.httpStatus);
        if (c.cause.empty()) {
            EXPECT_FALSE(failure);
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->cause, c.cause);
        // Every failure must carry some advice, but the advice wording is not pinned here.
        EXPECT_FALSE(failure->advice.empty());
        EXPECT_EQ(failure->actions, c.actions);
    }
    EXPECT_EQ(ActionCaption(A::Retry), u"重试");
    EXPECT_EQ(ActionCaption(A::Repair), u"修复");
    EXPECT_EQ(ActionCaption(A::Quit), u"退出");
}

// The machine through a sequence of observations and choices: each step is what the task
// reports or what the player does, and what the screen then shows and offers.
TEST(LoadingScreenMachine, FollowsTheRunShowsItsFailureAndTurnsChoicesIntoCommands) {
    // Observe feeds a task report, Choose is a player action, and Refused is the task declining a
    // restart.
    enum Kind { Observe, Choose, Refused };
    // The defaults let short rows leave out the fields their kind does not use.
    const struct Step {
        const char* what;
        Kind kind;
        int phase = 0;
        RunEnd end = RunEnd::NotRun;
        LoadingAction action = A::Retry;
        LoadingCommand command = LoadingCommand::None;  // expected, for Choose
        std::u16string text = u"";                     // the phase text, or the failure's cause
        std::vector<LoadingAction> offered = {};
    } steps[] = {
        {"connecting", Observe, PhaseConnecting, RunEnd::NotRun, A::Retry, {}, u"正在与服务器连接"},
        {"nothing to choose while running", Choose, 0, {}, A::Retry, LoadingCommand::None},
        {"checking", Observe, PhaseChecking, RunEnd::NotRun, A::Retry, {}, u"检查当前版本"},
        {"no space: the run ended at checking", Observe, PhaseChecking, RunEnd::NoSpace, A::Retry, {},
         u"磁盘空间不足，无法下载游戏文件", {A::Retry, A::Quit}},
        {"repair is not offered for it", Choose, 0, {}, A::Repair, LoadingCommand::None, u"", {A::Retry, A::Quit}},
        {"retry", Choose, 0, {}, A::Retry, LoadingCommand::RetryRun},
        {"no second command before the task answers", Choose, 0, {}, A::Retry, LoadingCommand::None},
        {"the task refused: the failure is back", Refused},
        {"still shown", Observe, PhaseChecking, RunEnd::NoSpace, A::Retry, {}, u"磁盘空间不足，无法下载游戏文件",
         {A::Retry, A::Quit}},
        {"retry again", Choose, 0, {}, A::Retry, LoadingCommand::RetryRun},
        {"the new run connects", Observe, PhaseConnecting, RunEnd::NotRun, A::Retry, {}, u"正在与服务器连接"},
        {"and is refused its content", Observe, PhaseDownloading, RunEnd::ContentRefused, A::Retry, {},
         u"游戏文件未通过安全校验，已拒绝使用", {A::Retry, A::Repair, A::Quit}},
        {"repair", Choose, 0, {}, A::Repair, LoadingCommand::RepairRun},
        {"the repair checks", Observe, PhaseChecking, RunEnd::NotRun, A::Retry, {}, u"检查当前版本"},
        {"and fails at once again", Observe, PhaseConnecting, RunEnd::ServerUnreachable, A::Retry, {},
         u"无法连接到资源服务器", {A::Retry, A::Quit}},
        {"another version started by the page", Observe, PhaseConnecting, RunEnd::NotRun, A::Retry, {},
         u"正在与服务器连接"},
        {"done", Observe, PhaseDone, RunEnd::Done, A::Retry, {}, u"加载完成，愉快的玩耍吧！"},
        {"done wins over an old end (local game)", Observe, PhaseDone, RunEnd::Stopped, A::Retry, {},
         u"加载完成，愉快的玩耍吧！"},
        {"a stalled run", Observe, PhaseDownloading, RunEnd::Stalled, A::Retry, {}, u"下载速度过慢或已中断",
         {A::Retry, A::Quit}},
        {"quit", Choose, 0, {}, A::Quit, LoadingCommand::Quit},
        {"quitting: the failure stays, nothing offered", Observe, PhaseConnecting, RunEnd::NotRun, A::Retry, {},
         u"下载速度过慢或已中断"},
        {"nothing more to choose", Choose, 0, {}, A::Retry, LoadingCommand::None},
    };
    // One machine runs through all steps, so each row depends on the state the rows before it
    // left. For example, a second Retry yields None until the task reports again or refuses.
    LoadingScreenMachine machine;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.kind) {
            case Observe: {
                const LoadingView view = machine.Observe(step.phase, 100, 0, step.end, 0, 462);
                // While a failure is shown its cause replaces the phase text, so each row needs
                // only one expected string.
                const std::u16string shown = view.failure ? view.failure->cause : view.progress.text;
                EXPECT_EQ(shown, step.text);
                // ShowsFailure must agree with the view returned by Observe.
                EXPECT_EQ(machine.ShowsFailure(), view.failure.has_value());
                EXPECT_EQ(machine.OfferedActions(), step.offered);
                break;
            }
            case Choose:
                // An action that is not offered, or any choice while a command is outstanding or
                // after Quit, yields LoadingCommand::None.
                EXPECT_EQ(machine.Choose(step.action), step.command);
                EXPECT_EQ(machine.OfferedActions(), step.offered);
                break;
            case Refused:
                // A refused restart brings the failure back with Retry and Quit offered.
                machine.RestartRefused();
                EXPECT_EQ(machine.OfferedActions(), (std::vector<LoadingAction>{A::Retry, A::Quit}));
                break;
        }
    }
}

}  // namespace

// The delta line and the rate line share one slot. At times 1.0 and 9.0 the rate shows, at 5.0 the
// delta shows, and an empty line gives way to the other.
TEST(TransferRate, DeltaUpdateShowsWhatIsFetchedOfTheSetAndTakesTurnsWithTheRate) {
    constexpr std::uint64_t MiB = 1u << 20;
    // 12 MiB plus 419431 bytes is 12.4 MiB; 1024 MiB is shown as 1,024 with a thousands separator;
    // 988 of 1000 reused is 98.8%.
    EXPECT_EQ(FormatDeltaStatus(12 * MiB + 419431, 1024 * MiB, 988, 1000), u"待下载 12.4 / 1,024 MiB · 已复用 98.8%");
    // A zero set size means the update is not a delta one, so the line is empty.
    EXPECT_EQ(FormatDeltaStatus(5 * MiB, 0, 0, 0), u"");  // not a delta update
    const std::u16string rate = u"2.0 MB/s · 剩余 5秒";
    const std::u16string delta = u"待下载 1.0 / 10.0 MiB · 已复用 90.0%";
    EXPECT_EQ(ChooseStatusLine(1.0, rate, delta), rate);
    EXPECT_EQ(ChooseStatusLine(5.0, rate, delta), delta);
    EXPECT_EQ(ChooseStatusLine(9.0, rate, delta), rate);
    EXPECT_EQ(ChooseStatusLine(5.0, rate, u""), rate);
    EXPECT_EQ(ChooseStatusLine(1.0, u"", delta), delta);
}
