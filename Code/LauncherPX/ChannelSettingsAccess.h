// The channel's settings that other parts of the core need beyond the channel object:
// the report server and the key that signs the channel's content. The values are
// compiled in from the build's channel settings.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "LauncherModule/Download/HttpConnection.h"

// Mirrors of the resource server (theGameEntry.GetResourceBaseUrl()), base URLs ending
// with "/", in the order they are tried after it; empty when there are none.
std::vector<std::string> ChannelResourceMirrors();
// Host of the launch-step telemetry server (requests go to its port 8082).
std::string ChannelTelemetryHost();
// Host of the report server (UDP port 34344).
std::string ChannelReportHost();
// Connection password of the report server. A secret: never log it.
std::string ChannelReportPassword();
// Hex Ed25519 public key that signs manifests and launcher updates; empty when the
// channel's content is unsigned.
std::string ChannelContentPublicKeyHex();
// The limits every content download runs under: a transfer whose average rate stays below
// the channel's minimum for its stall window ends, and is tried again.
DownloadLimits ChannelDownloadLimits();
// How long one update run may spend on its transfers, retries included.
std::chrono::seconds ChannelUpdateBudget();
// Origins besides the start page's own that the browser pane obeys (a start page that
// moves to https, a login on a sister host), as the channel lists them: separated by
// spaces; empty when there are none.
std::string ChannelAllowedOrigins();
