// The channel object: everything that differs between the distribution channels an
// edition is built for. Every other part asks theGameEntry and never tests which channel
// it runs for. Operations are in the interface's fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One link of the row along the bottom edge of the game window.
struct TitleLink {
    std::u16string text;
    std::u16string command;          // handed to NotifyButtonClick when clicked
    std::uint32_t colour = 0;        // 0x00BBGGRR
    std::uint32_t hoverColour = 0;   // 0x00BBGGRR
    int enabled = 0;                 // 0: no hover colour, no clicks
};

class GameEntry {
public:
    virtual ~GameEntry() = default;

    virtual bool ManagesInstallation() = 0;
    virtual std::u16string GetVersionText() = 0;
    virtual int GetVersion() = 0;
    virtual std::u16string GetTitle() = 0;
    virtual void RegisterResources() = 0;
    virtual bool ParseCommandLine(const std::vector<std::u16string>& arguments) = 0;
    virtual bool OnLogin(const std::u16string& query) = 0;
    virtual std::u16string GetHomeQuery() { return u""; }
    virtual std::u16string GetGameArguments() = 0;
    virtual void ReportResourcesReady() = 0;
    virtual void StartGameIfReady() = 0;
    virtual bool StartsGameDirectly() = 0;
    virtual bool InstallsToUserFolder() { return false; }
    virtual void ReservedHook() {}
    virtual bool ReservedFlagA() { return false; }
    virtual std::u16string GetRedirectArguments() { return u""; }
    virtual bool Allows64BitGame() { return false; }
    virtual bool ReservedFlagB() { return false; }
    virtual std::u16string GetUserDataFolder() { return u"OrinGame"; }
    virtual std::string GetResourceBaseUrl() = 0;
    virtual std::string GetChannelName() = 0;
    virtual void NotifyButtonClick(const std::u16string& /*name*/) {}
    virtual bool HasTitleLinks() { return false; }
    virtual bool GetTitleLinks(std::vector<TitleLink>& /*links*/) { return false; }
    // The start page's address, fixed by the edition's build; empty leaves it to the
    // skin's homeUrl (StartPageHomeUrl in Skin/Model/ClientConfig.h).
    virtual std::u16string GetHomeUrl() { return u""; }
};


// The one process-wide channel object (a GameEntryPX in this edition).
extern GameEntry& theGameEntry;
