/*
 * Maps a task phase and its byte counters to the loading screen's bar width and caption, easing
 * the fetch progress through a quarter sine.
 */
#include "Windows/Model/LoadingScreenModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const std::array<std::u16string_view, 20> kFlavourTexts = {
    u"正在搭建场景，平整土地", u"正在建筑民居，清扫地面", u"正在规划规划绿化带", u"正在移植高大树林",
    u"正在种植鲜花果木",       u"正在给植物浇水",         u"正在组织居民入住",   u"正在平整道路",
    u"正在搭建守卫营地",       u"正在招募守卫士兵",       u"正在修建酒馆",       u"正在招募酒馆服务生",
    u"正在修建休息区",         u"正在招募工作人员",       u"正在摆放桌椅板凳",   u"正在擦洗柜台桌子",
    u"正在布置装饰物",         u"正在修建传送阵",         u"正在驱逐小怪兽",     u"正在悬挂欢迎标语",
};

float LoadingProgress(std::uint64_t toFetch, std::uint64_t fetched) {
    // The +1 keeps a zero total from dividing by zero: toFetch 99 with fetched 50 gives 0.5, and
    // toFetch 0 with fetched 0 gives 0.
    float progress = static_cast<float>(fetched) / (static_cast<float>(toFetch) + 1.0f);
    return std::clamp(progress, 0.0f, 1.0f);
}

LoadingFrame ComputeLoadingFrame(int phase, std::uint64_t toFetch, std::uint64_t fetched, int barWidth) {
    LoadingFrame frame;
    float fraction = 1.0f;
    switch (phase) {
        case 0:
        case 1:
            fraction = 0.0f;
            frame.text = u"正在与服务器连接";
            break;
        case 2:
            frame.text = u"检查当前版本";
            break;
        case 3: {
            float progress = LoadingProgress(toFetch, fetched);
            // Progress 0.5 gives sin(π/4) ≈ 0.707, so a 200-pixel bar draws 141 columns, with
            // caption index 5.
            fraction = std::sin(progress * std::numbers::pi_v<float> * 0.5f);
            int index = std::clamp(static_cast<int>(progress * 10.0f), 0, 10);
            frame.text = kFlavourTexts[static_cast<std::size_t>(index)];
            break;
        }
        case 6:
            frame.text = u"加载完成，愉快的玩耍吧！";
            break;
        default:
            break;
    }
    // Phases not listed keep fraction 1, a full bar with no caption; the bar never drops below one
    // column, even for a width of 0.
    frame.barPixels = std::clamp(static_cast<int>(static_cast<float>(barWidth) * fraction), 1, std::max(barWidth, 1));
    return frame;
}
