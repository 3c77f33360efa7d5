/*
 * Thin accessors that copy the build's compiled-in channel_settings constants into the types
 * callers use. Only the mirror list is parsed, by ParseMirrorList. Only the download limits and
 * the update budget are assembled or converted.
 */
#include "LauncherPX/ChannelSettingsAccess.h"

#include "ChannelSettings.h"
#include "LauncherModule/Download/Mirrors.h"

std::vector<std::string> ChannelResourceMirrors() { return ParseMirrorList(channel_settings::kResourceMirrors); }
std::string ChannelTelemetryHost() { return channel_settings::kTelemetryHost; }
std::string ChannelReportHost() { return channel_settings::kReportHost; }
std::string ChannelReportPassword() { return channel_settings::kReportPassword; }
std::string ChannelContentPublicKeyHex() { return channel_settings::kContentPublicKeyHex; }
std::string ChannelAllowedOrigins() { return channel_settings::kAllowedOrigins; }

DownloadLimits ChannelDownloadLimits() {
    DownloadLimits limits;
    limits.lowSpeedBytesPerSecond = channel_settings::kDownloadMinimumRate;
    limits.lowSpeedSeconds = channel_settings::kDownloadStallSeconds;
    return limits;
}

// The setting counts minutes, and the conversion to seconds is exact, so 3 minutes becomes 180 s.
std::chrono::seconds ChannelUpdateBudget() { return std::chrono::minutes(channel_settings::kUpdateBudgetMinutes); }
