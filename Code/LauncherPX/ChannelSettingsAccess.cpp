#include "LauncherPX/ChannelSettingsAccess.h"

#include "ChannelSettings.h"

std::string ChannelTelemetryHost() { return channel_settings::kTelemetryHost; }
std::string ChannelReportHost() { return channel_settings::kReportHost; }
std::string ChannelReportPassword() { return channel_settings::kReportPassword; }
std::string ChannelContentPublicKeyHex() { return channel_settings::kContentPublicKeyHex; }
std::string ChannelAllowedOrigins() { return channel_settings::kAllowedOrigins; }
