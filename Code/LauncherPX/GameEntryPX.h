// The channel object of the PX edition: identity, addresses, pack names, the handling of
// the start page's login query, the game's arguments and the launch-step telemetry.
#pragma once

#include <string>
#include <vector>

#include "Channel/GameEntry.h"
#include "LauncherPX/GameEntryPX_PluginWatch.h"

class GameEntryPX final : public GameEntry {
public:
    GameEntryPX() = default;
    ~GameEntryPX() override = default;

    bool ManagesInstallation() override { return true; }
    // Version, title, channel name and start page come from the build's channel settings
    // (cmake/ChannelSettings.cmake).
    std::u16string GetVersionText() override;
    int GetVersion() override;
    std::u16string GetTitle() override;
    void RegisterResources() override;
    bool ParseCommandLine(const std::vector<std::u16string>& arguments) override;
    bool OnLogin(const std::u16string& query) override;
    std::u16string GetHomeQuery() override { return u""; }
    std::u16string GetGameArguments() override;
    void ReportResourcesReady() override;
    void StartGameIfReady() override;
    bool StartsGameDirectly() override { return false; }
    bool InstallsToUserFolder() override { return false; }
    std::u16string GetUserDataFolder() override { return u"brightvale/tovaPX"; }
    std::string GetResourceBaseUrl() override;
    std::string GetChannelName() override;
    std::u16string GetHomeUrl() override;

    // State kept for the telemetry and for inspection.
    const std::u16string& LoginQuery() const { return loginQuery_; }
    PluginWatchFields LoginFields() const { return watch_.Fields(); }
    bool IsReadyReported() const { return readyReported_; }
    bool IsStartAllowed() const { return startAllowed_; }

    // The launch-step telemetry of this object (endpoint and test hooks).
    PluginWatch& Telemetry() { return watch_; }

private:
    std::u16string loginQuery_;
    bool readyReported_ = false;
    bool startAllowed_ = false;
    // puid, sid, ip, net and the logged-in flag live in the telemetry's lock-guarded copy:
    // OnLogin writes them on the main thread, the telemetry thread reads them.
    PluginWatch watch_;
};

// theGameEntry as its concrete class, for the PX-specific parts (telemetry settings).
GameEntryPX& TheGameEntryPX();
