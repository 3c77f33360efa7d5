// The report thread as the start-up sequence starts it, once per process.
#include <mutex>

#include "LauncherModule/Report/ReportThread.h"
#include "LauncherModule/Survey/HardwareSpec.h"

SurveyText CollectHardwareSurvey() {
    HardwareSpec spec;
    spec.Collect();
    return SurveyText{spec.macText, spec.WriteReport()};
}

void StartChannelReportThread(ReportOptions options) {
    static std::once_flag once;
    static std::unique_ptr<ReportThread> thread;  // joined when the process ends
    std::call_once(once, [&options] { thread = StartReportThread(std::move(options)); });
}
