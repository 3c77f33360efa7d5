// launcher-cli edition
// Prints the channel settings this build was made with (cmake/ChannelSettings.cmake), one
// "name: value" line each, so that an operator (or a script) can check an edition before
// shipping it. The report server's password is never printed.
#include <cstdio>
#include <string>
#include <vector>

#include "Channel/GameEntry.h"
#include "CommandTable.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherPX/ChannelSettingsAccess.h"

namespace {

int RunEdition(std::span<const std::string_view> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: launcher-cli edition\n");
        return kExitUsage;
    }
    const std::string home = WideToUtf8(theGameEntry.GetHomeUrl());
    const std::string key = ChannelContentPublicKeyHex();
    std::printf("channel: %s\n", theGameEntry.GetChannelName().c_str());
    std::printf("title: %s\n", WideToUtf8(theGameEntry.GetTitle()).c_str());
    std::printf("version: %d\n", theGameEntry.GetVersion());
    std::printf("next update: Launcher%lld (for a launcher file named Launcher)\n",
                static_cast<long long>(theGameEntry.GetVersion()) + 1);
    std::printf("resource base: %s\n", theGameEntry.GetResourceBaseUrl().c_str());
    const std::vector<std::string> mirrors = ChannelResourceMirrors();
    std::string mirrorList;
    for (const std::string& mirror : mirrors) mirrorList += (mirrorList.empty() ? "" : " ") + mirror;
    std::printf("resource mirrors: %s\n", mirrors.empty() ? "(none)" : mirrorList.c_str());
    std::printf("start page: %s\n", home.empty() ? "(the skin's homeUrl)" : home.c_str());
    std::printf("telemetry host: %s\n", ChannelTelemetryHost().c_str());
    std::printf("report host: %s\n", ChannelReportHost().c_str());
    std::printf("content key: %s\n", key.empty() ? "(none: content is unsigned, no self-update)" : key.c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

const CommandRegistrar kEdition{
    {"edition", "edition", "prints the channel settings this build was made with", RunEdition}};

}  // namespace
