// launcher-cli survey
// Collects the hardware survey of this machine and prints the report exactly as the
// launcher sends it to the report server.
#include <cstdio>
#include <string>

#include "CommandTable.h"
#include "LauncherModule/Survey/HardwareSpec.h"

namespace {

int RunSurvey(std::span<const std::string_view> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: launcher-cli survey\n");
        return kExitUsage;
    }
    HardwareSpec spec;
    spec.Collect();
    const std::string report = spec.WriteReport();
    std::fwrite(report.data(), 1, report.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

const CommandRegistrar kSurvey{{"survey", "survey", "prints the hardware survey of this machine", RunSurvey}};

}  // namespace
