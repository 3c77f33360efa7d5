/*
 * Checks the browser emulation step against a settings file in a temporary folder. The engine's
 * major version maps to a fixed number, a number already stored for the executable is kept, and a
 * value of another kind is replaced. A missing settings file, a missing folder or an unwritable
 * path writes nothing.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "App/Startup/BrowserEmulation.h"
#include "TempDir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

TEST(BrowserEmulation, MapsTheEngineGeneration) {
    // Unknown major versions such as 0 or 108 fall back to 9999.
    const std::pair<int, unsigned> cases[] = {{8, 8888}, {9, 9999}, {10, 10001}, {11, 11000}, {0, 9999}, {108, 9999}};
    for (auto [major, value] : cases) EXPECT_EQ(BrowserEmulationValue(major), value) << major;
}

TEST(BrowserEmulation, WritesOnceAndNeverChangesAnExistingNumber) {
    TempDir dir;
    const std::string path = (dir / "cfg" / "FEATURE_BROWSER_EMULATION").string();
    WriteFile(path, "");  // the settings exist, with no value yet
    EXPECT_EQ(ApplyBrowserEmulation(path, "星海纪元.exe", 11), EmulationResult::Written);
    EXPECT_EQ(ReadFile(path), "星海纪元.exe=dword:11000\n");
    // A second call with another version keeps the 11000 already written.
    EXPECT_EQ(ApplyBrowserEmulation(path, "星海纪元.exe", 8), EmulationResult::KeptExisting);
    EXPECT_EQ(ReadFile(path), "星海纪元.exe=dword:11000\n");

    // A name that is only .exe is still written as its own line after the existing one.
    EXPECT_EQ(ApplyBrowserEmulation(path, ".exe", 10), EmulationResult::Written) << "empty userClientAbout";
    EXPECT_EQ(ReadFile(path), "星海纪元.exe=dword:11000\n.exe=dword:10001\n");
}

TEST(BrowserEmulation, AValueOfAnotherKindIsReplaced) {
    TempDir dir;
    const auto path = dir / "FEATURE_BROWSER_EMULATION";
    WriteFile(path, "other.exe=dword:1\ngame.exe=text\n");
    EXPECT_EQ(ApplyBrowserEmulation(path.string(), "game.exe", 9), EmulationResult::Written);
    // The non-dword line for game.exe is rewritten in place, and the line for other.exe is kept.
    EXPECT_EQ(ReadFile(path), "other.exe=dword:1\ngame.exe=dword:9999\n");
}

TEST(BrowserEmulation, AFreshAccountGetsNothingWritten) {
    // The settings are opened without creating them: with no settings file, neither the
    // file nor its folder appears.
    TempDir dir;
    const auto folder = dir / "config" / "brightvale";
    const auto path = folder / "FEATURE_BROWSER_EMULATION";
    EXPECT_EQ(ApplyBrowserEmulation(path.string(), "g.exe", 11), EmulationResult::NoSettings);
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
    std::filesystem::create_directories(folder);
    EXPECT_EQ(ApplyBrowserEmulation(path.string(), "g.exe", 11), EmulationResult::NoSettings);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // An empty path also counts as having no settings.
    EXPECT_EQ(ApplyBrowserEmulation("", "g.exe", 11), EmulationResult::NoSettings);
}

TEST(BrowserEmulation, AnUnwritableFolderWritesNothing) {
    TempDir dir;
    // A file where the folder should be makes the path unwritable.
    WriteFile(dir / "blocked", "a file where the folder should be");
    EXPECT_EQ(ApplyBrowserEmulation((dir / "blocked" / "FEATURE_BROWSER_EMULATION").string(), "g.exe", 11),
              EmulationResult::NotWritable);
}

}  // namespace
