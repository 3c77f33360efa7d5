// The client configuration: config.xml from the resource pack, one element whose
// attributes are the client's settings. Every value is text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The pack id the channel binds to config.xml.
inline constexpr int kConfigPackId = 0;

class ClientConfig {
public:
    // Parses a configuration document. Never fails: bytes that are missing or do not
    // parse give a document in which every lookup finds nothing.
    static std::unique_ptr<ClientConfig> FromBytes(const std::uint8_t* data, std::size_t size);
    ~ClientConfig();

    // The attribute of that exact (case-sensitive) name on the first child element of
    // the document's first element, whatever the two elements are called; decoded with
    // the document's encoding. Empty when any of them is missing.
    std::u16string GetValue(std::string_view name) const;

private:
    ClientConfig();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide configuration, loaded from pack entry kConfigPackId on first use and
// kept until the process ends. User-interface thread only.
const ClientConfig& TheClientConfig();
// Replaces the process-wide configuration by one parsed from bytes (tools and tests).
void LoadClientConfigFromBytes(const std::uint8_t* data, std::size_t size);

// GetValue on the process-wide configuration.
std::u16string GetConfigValue(const char* name);

// The three settings the launcher reads.
std::u16string GetConfigUserClientAbout();  // userClientAbout: the client's name
std::u16string GetConfigHomeUrl();          // homeUrl: base of the start page
// The start page's address without its query: the channel's GetHomeUrl when the edition's
// build set one (LAUNCHER_HOME_URL), else the configuration's homeUrl. The main frame
// opens it; the browser bridge answers pages of its origin.
std::u16string StartPageHomeUrl();
std::u16string GetConfigGameCheck();        // gameCheck: an address holding it starts the game
