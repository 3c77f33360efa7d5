// Which monitor the survey reports: the one the launcher's window is on.
#include <atomic>
#include <cstdint>
#include <limits>

#include "LauncherModule/Survey/SurveyProbes.h"

namespace survey {
namespace {

// Both coordinates in one word, so the report thread never reads half of a move.
constexpr std::uint64_t kNoCentre = std::numeric_limits<std::uint64_t>::max();
// Holds the packed centre, x in the high 32 bits and y in the low; kNoCentre means no window has
// been placed or it was cleared.
std::atomic<std::uint64_t> windowCentre{kNoCentre};

// Per axis, the gap from the centre to the monitor's nearest pixel, zero when inside; a monitor at
// x 0 with width 1920 and a centre at x 2000 give dx = 2000 - 1919 = 81.
std::int64_t DistanceSquared(const MonitorArea& m, const WindowCentre& c) {
    auto axis = [](std::int64_t value, std::int64_t low, std::int64_t length) -> std::int64_t {
        if (value < low) return low - value;
        if (value >= low + length) return value - (low + length - 1);
        return 0;
    };
    const std::int64_t dx = axis(c.x, m.x, m.width), dy = axis(c.y, m.y, m.height);
    return dx * dx + dy * dy;
}

}  // namespace

// Each coordinate goes through uint32 so a negative one keeps its bits and does not spill into the
// other half: x = -2 puts 0xFFFFFFFE in the high word, and LauncherWindowCentre casts it back to
// -2.
void SetLauncherWindowCentre(WindowCentre centre) {
    const std::uint64_t packed = (std::uint64_t{static_cast<std::uint32_t>(centre.x)} << 32) |
                                 std::uint64_t{static_cast<std::uint32_t>(centre.y)};
    // (-1, -1) packs to the "none" word; one pixel off does not change the monitor.
    windowCentre.store(packed == kNoCentre ? packed - 1 : packed);
}

void ClearLauncherWindowCentre() { windowCentre.store(kNoCentre); }

std::optional<WindowCentre> LauncherWindowCentre() {
    const std::uint64_t packed = windowCentre.load();
    if (packed == kNoCentre) return std::nullopt;
    return WindowCentre{static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32)),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(packed))};
}

// Strict < keeps the earlier monitor on a tie, so a centre on the seam of two monitors, both at
// distance zero, picks the one listed first; a monitor without a positive width and height never
// counts in either branch.
ScreenSize ChooseScreen(const std::vector<MonitorArea>& monitors, const std::optional<WindowCentre>& centre,
                        ScreenSize wholeScreen) {
    const MonitorArea* chosen = nullptr;
    if (centre) {
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (const MonitorArea& monitor : monitors) {
            if (monitor.width <= 0 || monitor.height <= 0) continue;
            const std::int64_t distance = DistanceSquared(monitor, *centre);
            if (distance < best) {
                best = distance;
                chosen = &monitor;
            }
        }
    } else {
        for (const MonitorArea& monitor : monitors) {
            if (monitor.width <= 0 || monitor.height <= 0) continue;
            if (monitor.primary) {
                chosen = &monitor;
                break;
            }
            if (!chosen) chosen = &monitor;
        }
    }
    if (!chosen) return wholeScreen;
    return ScreenSize{chosen->width, chosen->height};
}

}  // namespace survey
