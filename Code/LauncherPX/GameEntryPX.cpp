/*
 * The PX channel object, bound to the process-wide theGameEntry. Identity and addresses come from
 * channel_settings, and RegisterResources passes each pack file name and id to RegisterPackName.
 * OnLogin stores the start page's query, copies its login values into the telemetry, opens the
 * start gate and queues a step. GetGameArguments reuses the stored query, and ReportResourcesReady
 * and StartGameIfReady act only after that login.
 */
#include "LauncherPX/GameEntryPX.h"

#include <array>
#include <string_view>
#include <utility>

#include "App/ResPack/ResPack.h"
#include "Channel/GameHost.h"
#include "LauncherModule/Files/FileUtil.h"
#include "ChannelSettings.h"

namespace {

// The only instance; theGameEntry and TheGameEntryPX both refer to it, so both see the same login
// state.
GameEntryPX thePXEntry;

// Only A-Z is folded; other characters must match exactly and the lengths must agree, so u"PUID"
// equals u"puid" but not u"puid ".
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The skin files of the embedded pack and the ids the skin refers to them by.
constexpr std::array<std::pair<std::u16string_view, int>, 36> kPackNames{{
    {u"config.xml", 0},
    {u"skin.xml", 1},
    {u"bg.png", 100},
    {u"close01.png", 200},
    {u"close02.png", 201},
    {u"minimize01.png", 400},
    {u"minimize02.png", 401},
    {u"游戏官网01.png", 700},
    {u"游戏官网02.png", 701},
    {u"充值中心01.png", 710},
    {u"充值中心02.png", 711},
    {u"官方客服01.png", 720},
    {u"官方客服02.png", 721},
    {u"游戏论坛01.png", 730},
    {u"游戏论坛02.png", 731},
    {u"gameclose01.png", 800},
    {u"gameclose02.png", 801},
    {u"gameclose03.png", 802},
    {u"hide01.png", 900},
    {u"hide02.png", 901},
    {u"hide03.png", 902},
    {u"max01.png", 1000},
    {u"max02.png", 1001},
    {u"max03.png", 1002},
    {u"mini01.png", 1100},
    {u"mini02.png", 1101},
    {u"mini03.png", 1102},
    {u"restore01.png", 1200},
    {u"restore02.png", 1201},
    {u"restore03.png", 1202},
    {u"top.jpg", 1300},
    {u"bottom.png", 1400},
    {u"left.png", 1500},
    {u"logo.png", 1600},
    {u"loading_bg.png", 1700},
    {u"loading_bar.png", 1800},
}};

}  // namespace

GameEntry& theGameEntry = thePXEntry;

GameEntryPX& TheGameEntryPX() { return thePXEntry; }

std::u16string GameEntryPX::GetVersionText() {
    const std::string text = std::to_string(channel_settings::kLauncherVersion);
    return std::u16string(text.begin(), text.end());
}

int GameEntryPX::GetVersion() { return channel_settings::kLauncherVersion; }

std::u16string GameEntryPX::GetTitle() { return channel_settings::kTitle; }

std::string GameEntryPX::GetChannelName() { return channel_settings::kChannelName; }

std::u16string GameEntryPX::GetHomeUrl() { return Utf8ToWide(channel_settings::kHomeUrl); }

void GameEntryPX::RegisterResources() {
    for (const auto& [name, id] : kPackNames) {
        RegisterPackName(std::u16string(name), id);
    }
}

bool GameEntryPX::ParseCommandLine(const std::vector<std::u16string>& /*arguments*/) {
    return true;
}

bool GameEntryPX::OnLogin(const std::u16string& query) {
    // The query is stored before the empty check, so an empty query still replaces the old one but
    // leaves the fields, the start gate and the telemetry untouched.
    loginQuery_ = query;
    if (query.empty()) {
        return true;
    }
    // Starts from the current fields, so keys missing from this query keep their earlier values.
    PluginWatchFields fields = watch_.Fields();
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find(u'&', start);
        if (end == std::u16string::npos) {
            end = query.size();
        }
        const std::u16string_view piece(query.data() + start, end - start);
        const std::size_t eq = piece.find(u'=');
        // Pieces without '=' or with an empty key are skipped, a later duplicate key wins, and
        // only the first '=' splits: "PUID=7&x&sid=a=b" gives puid "7" and sid "a=b".
        if (eq != std::u16string_view::npos && eq != 0) {
            const std::u16string_view key = piece.substr(0, eq);
            const std::u16string value(piece.substr(eq + 1));
            if (EqualsIgnoringAsciiCase(key, u"puid")) {
                fields.puid = value;
            } else if (EqualsIgnoringAsciiCase(key, u"ip")) {
                fields.ip = value;
            } else if (EqualsIgnoringAsciiCase(key, u"sid")) {
                fields.sid = value;
            } else if (EqualsIgnoringAsciiCase(key, u"net")) {
                fields.net = value;
            }
        }
        // After the last piece, start passes the end (size+1, or size after a trailing '&'), which
        // ends the loop.
        start = end + 1;
    }
    fields.loggedIn = true;
    watch_.StoreLogin(fields);
    // Nothing in this object clears the gate again.
    startAllowed_ = true;
    watch_.QueueLaunchStep("1030");
    return true;
}

std::u16string GameEntryPX::GetGameArguments() {
    std::u16string arguments = u"PLATFORM=PX,";
    for (char16_t c : loginQuery_) {
        // Only '&' is rewritten: "puid=7&sid=a" becomes "PLATFORM=PX,puid=7,sid=a", and an empty
        // query leaves just the prefix.
        arguments += (c == u'&') ? u',' : c;
    }
    return arguments;
}

void GameEntryPX::ReportResourcesReady() {
    // Reports at most once; a call before login does nothing, so a later call can still report.
    if (readyReported_) {
        return;
    }
    if (watch_.Fields().loggedIn) {
        watch_.QueueLaunchStep("1100");
        readyReported_ = true;
    }
}

void GameEntryPX::StartGameIfReady() {
    GameHost* host = InstalledGameHost();
    if (host == nullptr || !host->FrameExists() || !startAllowed_) {
        return;
    }
    host->EnterGameMode();
    // Game mode is entered first; the view is made only if missing, and the game starts only when
    // the window exists.
    if (host->GameWindowExists()) {
        if (!host->GameWindowHasView()) {
            host->CreateGameView();
        }
        host->StartGame();
    }
}

std::string GameEntryPX::GetResourceBaseUrl() { return channel_settings::kResourceBaseUrl; }
