#include "Browser/Policy/NavigationPolicy.h"

#include <optional>

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct Origin {
    std::string scheme, host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};

// scheme://[userinfo@]host[:port][/...]; nothing for addresses without an authority.
std::optional<Origin> ParseOrigin(std::string_view address) {
    std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    Origin origin;
    origin.scheme = AsciiLower(address.substr(0, schemeEnd));
    std::string_view rest = address.substr(schemeEnd + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {  // [v6 address]:port
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    origin.host = AsciiLower(host);
    if (port.empty()) {
        if (origin.scheme == "http") origin.port = 80;
        else if (origin.scheme == "https") origin.port = 443;
    } else {
        if (port.size() > 5) return std::nullopt;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            origin.port = origin.port * 10 + (c - '0');
        }
    }
    return origin;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

NavigationAction DecideTopLevelNavigation(std::string_view address, const NavigationContext& context) {
    const std::string lower = AsciiLower(address);
    if (context.mainWindowExists && Contains(lower, "app://minimize|")) return NavigationAction::HideMainWindow;
    if (context.mainWindowExists && Contains(lower, "app://exitgame|")) return NavigationAction::HideAndQuit;
    return DecideNewWindow(address, context);
}

NavigationAction DecideNewWindow(std::string_view address, const NavigationContext& context) {
    // The game-check value is searched as stored, in the lower-cased address.
    if (context.mainFrameExists && Contains(AsciiLower(address), context.gameCheck)) {
        return NavigationAction::EnterGameMode;
    }
    return NavigationAction::Proceed;
}

bool IsSameOrigin(std::string_view address, std::string_view homeUrl) {
    auto a = ParseOrigin(address);
    auto b = ParseOrigin(homeUrl);
    return a && b && *a == *b;
}
