// The report thread as the start-up sequence starts it, with this channel's settings.
#include <mutex>

#include "Channel/GameEntry.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Report/ReportThread.h"
#include "LauncherModule/Survey/HardwareSpec.h"
#include "LauncherPX/ChannelSettingsAccess.h"

SurveyText CollectHardwareSurvey() {
    HardwareSpec spec;
    spec.Collect();
    return SurveyText{spec.macText, spec.WriteReport()};
}

void StartChannelReportThread() {
    static std::once_flag once;
    static std::unique_ptr<ReportThread> thread;  // joined when the process ends
    std::call_once(once, [] {
        ReportOptions options;
        options.host = ChannelReportHost();
        options.password = ChannelReportPassword();
        // The channel object belongs to the start-up thread: its name is read here.
        options.channelName = theGameEntry.GetChannelName();
        options.launcherFolder = WideToUtf8(LauncherFolder());
        options.survey = CollectHardwareSurvey;
        thread = StartReportThread(std::move(options));
    });
}
