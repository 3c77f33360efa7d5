/*
 * Parses configuration bytes into a SkinXml held behind Impl and answers lookups from the
 * attributes of the root's first child element. One process-wide instance lives in a
 * function-local slot. TheClientConfig fills the slot on first use from pack entry kConfigPackId,
 * and LoadClientConfigFromBytes replaces it, which destroys the object that earlier references
 * point at.
 */
#include "Skin/Model/ClientConfig.h"

#include <string>

#include "Channel/GameEntry.h"
#include "Skin/Model/SkinSeams.h"
#include "Skin/Model/SkinXml.h"

struct ClientConfig::Impl {
    SkinXml xml;
};

ClientConfig::ClientConfig() : impl_(std::make_unique<Impl>()) {}
ClientConfig::~ClientConfig() = default;

std::unique_ptr<ClientConfig> ClientConfig::FromBytes(const std::uint8_t* data, std::size_t size) {
    // Plain new is used because the constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<ClientConfig> config(new ClientConfig());
    // The loader's outcome is not checked; a document without elements makes GetValue return empty
    // at its first test.
    LoadSkinXml(data, size, config->impl_->xml);
    return config;
}

std::u16string ClientConfig::GetValue(std::string_view name) const {
    const tinyxml2::XMLElement* root = impl_->xml.document.FirstChildElement();
    if (!root) return {};
    const tinyxml2::XMLElement* settings = root->FirstChildElement();
    if (!settings) return {};
    // A string_view need not end in a null, so the name is copied to get a terminated string for
    // tinyxml2.
    const char* value = settings->Attribute(std::string(name).c_str());
    if (!value) return {};
    return impl_->xml.codec->Decode(value);
}

namespace {

std::unique_ptr<ClientConfig>& ConfigSlot() {
    static std::unique_ptr<ClientConfig> config;
    return config;
}

}  // namespace

const ClientConfig& TheClientConfig() {
    std::unique_ptr<ClientConfig>& config = ConfigSlot();
    // Loaded once only: a pack entry that is absent still gives a stored, empty document, and it
    // is never read again.
    if (!config) {
        SkinPackBytes bytes = GetSkinPackBytes(kConfigPackId);
        config = ClientConfig::FromBytes(bytes.data, bytes.size);
    }
    return *config;
}

void LoadClientConfigFromBytes(const std::uint8_t* data, std::size_t size) {
    ConfigSlot() = ClientConfig::FromBytes(data, size);
}

std::u16string GetConfigValue(const char* name) {
    // A null name returns empty without loading the configuration.
    return name ? TheClientConfig().GetValue(name) : std::u16string();
}

std::u16string GetConfigUserClientAbout() { return GetConfigValue("userClientAbout"); }
std::u16string GetConfigHomeUrl() { return GetConfigValue("homeUrl"); }
std::u16string StartPageHomeUrl() {
    std::u16string home = theGameEntry.GetHomeUrl();
    // When the channel's address is empty, the configuration's homeUrl is used instead.
    return home.empty() ? GetConfigHomeUrl() : home;
}
std::u16string GetConfigGameCheck() { return GetConfigValue("gameCheck"); }
