#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Game/Launch/GameLaunch.h"
#include "LauncherModule/Files/FileUtil.h"
#include "TempDir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

TEST(GameCommandLine, QuotesTheExecutableAndKeepsTheArgumentsWhole) {
    struct Case {
        std::u16string gameArguments, text;
    } cases[] = {
        {u"PLATFORM=PX,", u"\"/g/ZIVare\" 4194305 PLATFORM=PX,"},
        {u"PLATFORM=PX,puid=7,sid=3", u"\"/g/ZIVare\" 4194305 PLATFORM=PX,puid=7,sid=3"},
        {u"PLATFORM=PX,net=a b", u"\"/g/ZIVare\" 4194305 PLATFORM=PX,net=a b"},
    };
    for (const auto& c : cases) {
        GameCommandLine line = BuildGameCommandLine(u"/g/ZIVare", 4194305, c.gameArguments);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.arguments, (std::vector<std::u16string>{u"4194305", c.gameArguments}));
    }
}

TEST(GameExecutable, ThirtyTwoBitUnlessTheChannelAllowsSixtyFour) {
    EXPECT_EQ(ChooseGameBitness(false), GameBitness::Bits32);
    EXPECT_EQ(ChooseGameBitness(true), Is64BitSystem() ? GameBitness::Bits64 : GameBitness::Bits32);
    EXPECT_EQ(GameExecutablePath(u"/opt/l/", GameBitness::Bits32), u"/opt/l/Publish/Bin/Win32/ReleaseStatic/ZIVare");
    EXPECT_EQ(GameExecutablePath(u"/opt/l", GameBitness::Bits64), u"/opt/l/Publish/Bin/x64/ReleaseStatic/ZIVare");
}

// Waits for a file the child writes; the test fails, not hangs, when it never comes.
bool WaitForFile(const std::filesystem::path& path) {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(GameLauncher, StartsOnceUntilRearmedAndLogsTheCommandLineAsText) {
    TempDir dir;
    const auto game = dir / "Publish/Bin/Win32/ReleaseStatic/ZIVare";
    // A stand-in game without execute permission, as a package installs it.
    WriteFile(game, "#!/bin/sh\nn=1; while [ -e \"started.$n\" ]; do n=$((n+1)); done\n"
                    "printf '%s\\n' \"$PWD\" \"$#\" \"$@\" > \"started.$n.tmp\"; mv \"started.$n.tmp\" \"started.$n\"\n");
    ::chmod(game.c_str(), 0644);
    const std::u16string folder = Utf8ToWide(dir.str()) + u"/";

    GameLauncher launcher;
    ::testing::internal::CaptureStderr();
    auto first = launcher.Launch(folder, 77, false, u"PLATFORM=PX,puid=7,sid=%41");
    auto second = launcher.Launch(folder, 77, false, u"PLATFORM=PX,");
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(first.attempted);
    EXPECT_TRUE(first.started);
    EXPECT_FALSE(second.attempted) << "two requests start the game once";
    EXPECT_NE(log.find("\"" + game.string() + "\" 77 PLATFORM=PX,puid=7,sid=%41\n"), std::string::npos) << log;

    ASSERT_TRUE(WaitForFile(dir / "started.1"));
    EXPECT_EQ(ReadFile(dir / "started.1"), dir.str() + "\n2\n77\nPLATFORM=PX,puid=7,sid=%41\n");

    launcher.Rearm();
    EXPECT_TRUE(launcher.Launch(folder, 78, false, u"PLATFORM=PX,").started);
    ASSERT_TRUE(WaitForFile(dir / "started.2"));
    EXPECT_EQ(ReadFile(dir / "started.2"), dir.str() + "\n2\n78\nPLATFORM=PX,\n");
}

TEST(GameLauncher, AMissingGameIsLoggedAndNotRetried) {
    TempDir dir;
    GameLauncher launcher;
    ::testing::internal::CaptureStderr();
    auto result = launcher.Launch(Utf8ToWide(dir.str()), 5, false, u"PLATFORM=PX,");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.attempted);
    EXPECT_FALSE(result.started);
    EXPECT_TRUE(launcher.IsStarted());
    EXPECT_NE(log.find("ZIVare\" 5 PLATFORM=PX,\n"), std::string::npos);
    EXPECT_NE(log.find("Failed to start the game"), std::string::npos);
    EXPECT_FALSE(launcher.Launch(Utf8ToWide(dir.str()), 5, false, u"").attempted);
}

}  // namespace
