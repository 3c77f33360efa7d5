#include "Browser/Policy/NavigationPolicy.h"

#include <optional>

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Equal only when scheme, host and port all match; port stays 0 when none is given and the scheme
// is neither http nor https.
struct Origin {
    std::string scheme, host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};

// scheme://[userinfo@]host[:port][/...]; nothing for addresses without an authority.
std::optional<Origin> ParseOrigin(std::string_view address) {
    std::size_t schemeEnd = address.find("://");
    // Requires "://" after a non-empty scheme, so "about:blank" and "://x" give nothing.
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    Origin origin;
    origin.scheme = AsciiLower(address.substr(0, schemeEnd));
    std::string_view rest = address.substr(schemeEnd + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // The brackets stay in the host, and a colon inside them is not taken for the port separator.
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
        // Five digits at most and digits only, so the value fits an int; OriginOf applies the
        // 65535 limit. A bare trailing ":" leaves the port empty, so the default is used.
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
    // If either address fails to parse, they count as different, even when the two texts are
    // equal.
    return a && b && *a == *b;
}

std::string OriginOf(std::string_view address) {
    // A backslash ends the authority for web addresses in a browser: an address holding one
    // there names another host than it seems to, so it names none here.
    if (std::size_t schemeEnd = address.find("://"); schemeEnd != std::string_view::npos) {
        std::string_view rest = address.substr(schemeEnd + 3);
        if (rest.substr(0, rest.find_first_of("/?#")).find('\\') != std::string_view::npos) return {};
    }
    auto origin = ParseOrigin(address);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return {};
    // Hosts that a URL parser would refuse name no origin.
    for (char c : origin->host) {
        if (static_cast<unsigned char>(c) <= ' ' || std::string_view("<>\\^`{|}\"%").find(c) != std::string_view::npos)
            return {};
    }
    const bool defaultPort = (origin->scheme == "http" && origin->port == 80) ||
                             (origin->scheme == "https" && origin->port == 443);
    // An explicit ":0", or a port above 65535 such as ":70000", names no origin.
    if (origin->port <= 0 || origin->port > 65535) return {};
    std::string text = origin->scheme + "://" + origin->host;
    if (!defaultPort) text += ":" + std::to_string(origin->port);
    return text;
}

std::vector<std::string> TrustedOrigins(std::string_view homeUrl, std::string_view allowedOrigins) {
    std::vector<std::string> origins;
    // Skips empty and already listed origins; the linear search keeps the order in which origins
    // were first seen.
    auto add = [&](std::string_view address) {
        std::string origin = OriginOf(address);
        if (origin.empty()) return;
        for (const std::string& known : origins) {
            if (known == origin) return;
        }
        origins.push_back(std::move(origin));
    };
    // Added first, so the start page's origin leads even when the channel lists it again.
    add(homeUrl);
    constexpr std::string_view kSeparators = " \t\r\n,;";
    std::size_t at = 0;
    while (at < allowedOrigins.size()) {
        const std::size_t start = allowedOrigins.find_first_not_of(kSeparators, at);
        if (start == std::string_view::npos) break;
        std::size_t end = allowedOrigins.find_first_of(kSeparators, start);
        if (end == std::string_view::npos) end = allowedOrigins.size();
        add(allowedOrigins.substr(start, end - start));
        at = end;
    }
    return origins;
}

bool IsTrustedOrigin(std::string_view address, const std::vector<std::string>& trustedOrigins) {
    const std::string origin = OriginOf(address);
    // An address with no origin, such as about:blank, is never trusted.
    if (origin.empty()) return false;
    for (const std::string& trusted : trustedOrigins) {
        if (trusted == origin) return true;
    }
    return false;
}
