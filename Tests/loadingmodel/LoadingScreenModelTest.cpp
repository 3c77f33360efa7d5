#include <gtest/gtest.h>

#include "Windows/Model/LoadingScreenModel.h"
#include "Windows/Model/TransferRate.h"

namespace {

TEST(LoadingFrame, BarAndTextFollowThePhaseAndProgress) {
    struct Case {
        const char* what;
        int phase;
        std::uint64_t toFetch, fetched;
        int bar;
        std::u16string text;
    } cases[] = {
        {"idle", 0, 0, 0, 1, u"正在与服务器连接"},
        {"connecting", 1, 100, 50, 1, u"正在与服务器连接"},
        {"checking", 2, 0, 0, 462, u"检查当前版本"},
        {"fetching, nothing yet", 3, 1000, 0, 1, u"正在搭建场景，平整土地"},
        // 0.55 of the way: 462 x sin(0.55 x pi/2) = 351.7
        {"fetching at 0.55", 3, 1999, 1100, 351, u"正在给植物浇水"},
        {"fetching, counts equal stay below 1", 3, 1000, 1000, 461, u"正在招募守卫士兵"},
        {"fetching, more than expected", 3, 10, 500, 462, u"正在修建酒馆"},
        {"fetching, nothing to fetch", 3, 0, 0, 1, u"正在搭建场景，平整土地"},
        {"done", 6, 0, 0, 462, u"加载完成，愉快的玩耍吧！"},
        {"unused phase", 4, 0, 0, 462, u""},
    };
    for (const auto& c : cases) {
        LoadingFrame frame = ComputeLoadingFrame(c.phase, c.toFetch, c.fetched, 462);
        EXPECT_EQ(frame.barPixels, c.bar) << c.what;
        EXPECT_EQ(frame.text, c.text) << c.what;
    }
    EXPECT_EQ(ComputeLoadingFrame(3, 0, 0, 0).barPixels, 1) << "no bar picture still clamps";
}

TEST(TransferRate, MeasuresOverAWindowAndRestartsWhenTheCounterGoesBack) {
    TransferRateMeter meter(5.0);
    EXPECT_FALSE(meter.BytesPerSecond());
    meter.AddSample(0.0, 0);
    meter.AddSample(1.0, 1024 * 1024);
    meter.AddSample(2.0, 2 * 1024 * 1024);
    ASSERT_TRUE(meter.BytesPerSecond());
    EXPECT_DOUBLE_EQ(*meter.BytesPerSecond(), 1024.0 * 1024.0);
    EXPECT_DOUBLE_EQ(*meter.SecondsRemaining(12 * 1024 * 1024), 10.0);
    EXPECT_EQ(FormatTransferStatus(meter.BytesPerSecond(), meter.SecondsRemaining(12 * 1024 * 1024)),
              u"1.0 MB/s · 剩余 10秒");
    EXPECT_EQ(FormatTransferStatus(512.0 * 1024, 125.0), u"512 KB/s · 剩余 2分05秒");

    meter.AddSample(3.0, 10);  // a new fetch began
    EXPECT_FALSE(meter.BytesPerSecond());
    EXPECT_EQ(FormatTransferStatus(std::nullopt, std::nullopt), u"");
}

}  // namespace
