/*
 * Checks how the launcher starts the game: the command line it builds and logs, the bitness and
 * build folder it picks, and a GameLauncher that starts the game at most once until Rearm. The
 * launch tests put a shell script at the 32-bit path in a TempDir, capture stderr around Launch to
 * read the log, and poll with WaitForFile for the files the script writes.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "App/Channel/ChannelValues.h"
#include "Common/Log.h"
#include "Game/Launch/GameLaunch.h"
#include "LauncherModule/Files/FileUtil.h"
#include "TempDir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Arguments with commas, equals signs or a space, as in net=a b, stay one entry and appear
// unquoted in the text; only the executable path is quoted.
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
    // Without the channel's permission the result is 32-bit on any system; with it, 64-bit only
    // where Is64BitSystem says so.
    EXPECT_EQ(ChooseGameBitness(false), GameBitness::Bits32);
    EXPECT_EQ(ChooseGameBitness(true), Is64BitSystem() ? GameBitness::Bits64 : GameBitness::Bits32);
    // A trailing slash on the folder is not doubled: "/opt/l/" and "/opt/l" both join with one
    // separator.
    EXPECT_EQ(GameExecutablePath(u"/opt/l/", GameBitness::Bits32), u"/opt/l/Publish/Bin/Win32/ReleaseStatic/ZIVare");
    EXPECT_EQ(GameExecutablePath(u"/opt/l", GameBitness::Bits64), u"/opt/l/Publish/Bin/x64/ReleaseStatic/ZIVare");
}

// Waits for a file the child writes; the test fails, not hangs, when it never comes.
bool WaitForFile(const std::filesystem::path& path) {
    // 500 tries 20 ms apart give the child about ten seconds; an empty file counts as not there
    // yet.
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

    // The script was left at mode 0644, so started being true shows the launcher runs it without
    // its execute bit; each run writes to started.N, taking the first N not yet used.
    GameLauncher launcher;
    ::testing::internal::CaptureStderr();
    auto first = launcher.Launch(folder, 77, false, u"PLATFORM=PX,puid=7,sid=%41");
    auto second = launcher.Launch(folder, 77, false, u"PLATFORM=PX,");
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(first.attempted);
    EXPECT_TRUE(first.started);
    EXPECT_FALSE(second.attempted) << "two requests start the game once";
    // The logged line holds the quoted path, the number and the arguments as given; %41 stays
    // literal and is not decoded.
    EXPECT_NE(log.find("\"" + game.string() + "\" 77 PLATFORM=PX,puid=7,sid=%41\n"), std::string::npos) << log;

    ASSERT_TRUE(WaitForFile(dir / "started.1"));
    // The script writes its working directory, the argument count (2: the number and the argument
    // string) and each argument on its own line.
    EXPECT_EQ(ReadFile(dir / "started.1"), dir.str() + "\n2\n77\nPLATFORM=PX,puid=7,sid=%41\n");

    // After Rearm, Launch starts again; this run writes started.2 because started.1 exists.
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
    // A failed start still marks the launcher started, so the later Launch with other arguments is
    // not even attempted.
    EXPECT_TRUE(launcher.IsStarted());
    EXPECT_NE(log.find("ZIVare\" 5 PLATFORM=PX,\n"), std::string::npos);
    EXPECT_NE(log.find("Failed to start the game"), std::string::npos);
    EXPECT_FALSE(launcher.Launch(Utf8ToWide(dir.str()), 5, false, u"").attempted);
}

TEST(GameLauncher, TheGameInheritsNoDescriptorOfTheLauncher) {
    TempDir dir;
    const auto game = dir / "Publish/Bin/Win32/ReleaseStatic/ZIVare";
    // The stand-in game lists its open descriptors with their targets.
    WriteFile(game, "#!/bin/sh\nls -l /proc/self/fd > fds.tmp && mv fds.tmp fds\n");
    const std::u16string folder = Utf8ToWide(dir.str()) + u"/";

    // The launcher's log is open, and so are descriptors that someone opened without
    // close-on-exec: a file, a pipe and a socket.
    UseChannelLogFile();
    LogMessage("the launcher log is open");
    const int file = ::open(game.c_str(), O_RDONLY);
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(socket, 0);

    GameLauncher launcher;
    ASSERT_TRUE(launcher.Launch(folder, 9, false, u"PLATFORM=PX,").started);
    // The descriptors are closed before asserting, so a failed wait does not leave them open for
    // later tests.
    const bool listed = WaitForFile(dir / "fds");
    for (int fd : {file, pipeEnds[0], pipeEnds[1], socket}) ::close(fd);
    ASSERT_TRUE(listed);
    const std::string listing = ReadFile(dir / "fds");
    ASSERT_NE(listing.find(" 1 -> "), std::string::npos) << listing;

    // Standard input, output and error, and the directory ls itself reads; nothing else.
    std::istringstream lines(listing);
    int entries = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;  // the "total" line
        ++entries;
        const std::string before = line.substr(0, arrow);
        // The descriptor number is the last space-separated field before the arrow; the target
        // follows the four characters of " -> ".
        const std::string fd = before.substr(before.rfind(' ') + 1);
        const std::string target = line.substr(arrow + 4);
        if (fd == "0" || fd == "1" || fd == "2") continue;
        // Any descriptor past the standard three must point into /proc, as the one ls opens to
        // read /proc/self/fd does.
        EXPECT_EQ(target.rfind("/proc/", 0), 0u) << "inherited: " << line;
    }
    // More than four entries means something was inherited even if its target happened to lie
    // under /proc.
    EXPECT_EQ(entries, 4) << listing;
    const std::string logPath = LogFilePath();
    ASSERT_FALSE(logPath.empty());
    EXPECT_EQ(listing.find(logPath), std::string::npos) << listing;
}

}  // namespace
