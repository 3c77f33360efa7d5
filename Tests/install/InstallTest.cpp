// The per-user installation and redirect, played by real processes in a temporary home.
#include <gtest/gtest.h>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Update/PerUserInstall.h"
#include "UpdateTestSupport.h"

using namespace updatetest;

namespace {

// The channel's user-data path; Run passes it as PLAYER_USER_DATA, and installed() expects the
// copy at the same path under Documents.
constexpr const char* kUserData = "brightvale/tovaPX";

// Each test gets a fresh temporary home with a Documents folder, and an app folder beside it.
class InstallScenario : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home() / "Documents");
        fs::create_directories(temp_ / "app");
    }
    fs::path home() const { return temp_ / "home"; }
    fs::path installed() const { return home() / "Documents" / "brightvale" / "tovaPX" / "Launcher"; }

    // Runs the program with HOME pointed at the temporary home and the record, user-data and
    // redirect settings in its environment, with log.txt given as its log, which Log() reads back;
    // the tests expect a result of 0.
    int Run(const fs::path& program, const std::string& redirect = "") {
        return RunProgram(program, {},
                          {{"HOME", home().string()},
                           {"PLAYER_RECORD", (temp_ / "record.txt").string()},
                           {"PLAYER_USER_DATA", kUserData},
                           {"PLAYER_REDIRECT", redirect}},
                          temp_ / "log.txt");
    }
    std::string Log() const { return ReadFile(temp_ / "log.txt"); }

    TempDir temp_;
};

// Only these log lines are compared; the expected lists repeat one when it is logged twice, as
// when both the original and the installed copy try the user folder.
const std::vector<std::string> kStepLines{"Launcher:TryUserDir", "RedirectUserDirLaunch",
                                          "Failed RedirectUserLaunch",
                                          "Cannot Install Launcher To User Dir"};

}  // namespace

TEST_F(InstallScenario, RedirectsIntoThePerUserFolder) {
    const struct {
        std::string redirect;
        std::string arguments;  // as the installed copy sees them
        bool linkedDocuments;   // ~/Documents is a symbolic link to another folder
    } cases[] = {{"", "", false}, {"-from-redirect  -x", "-from-redirect,-x", false}, {"", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect + (c.linkedDocuments ? " linked documents" : ""));
        // Each case rebuilds Documents and deletes the record and log, so one case's installed
        // copy or lines do not carry into the next.
        fs::remove_all(home() / "Documents");
        fs::remove_all(home() / "elsewhere");
        if (c.linkedDocuments) {
            fs::create_directories(home() / "elsewhere" / "docs");
            fs::create_directory_symlink(home() / "elsewhere" / "docs", home() / "Documents");
        } else {
            fs::create_directories(home() / "Documents");
        }
        fs::remove(temp_ / "record.txt");
        fs::remove(temp_ / "log.txt");
        const fs::path launcher = temp_ / "app" / "Launcher";
        WriteExecutable(launcher, PlayerImage(100006, 0));

        ASSERT_EQ(Run(launcher, c.redirect), 0);
        // The installed copy writes its line after the first process has ended, so the test waits
        // for the normal-start line instead of reading the record at once.
        const auto record = WaitForRecord(temp_ / "record.txt", "normal-start");
        // The system names the running copy by its resolved path.
        const fs::path running = c.linkedDocuments ? fs::canonical(installed()) : installed();
        // The original records that it ended after redirecting, with no arguments, and the
        // installed copy then records a normal start with the forwarded arguments.
        const std::vector<std::string> expected{
            "ended-after redirect " + launcher.string() + " version=100006 session-leader=0 inherited-fds=0 args=",
            "normal-start " + running.string() + " version=100006 session-leader=0 inherited-fds=0 args=" + c.arguments,
        };
        EXPECT_EQ(record, expected);
        // The installed file is a byte-for-byte copy of the launcher that ran.
        EXPECT_TRUE(ReadFile(installed()) == ReadFile(launcher));
        // The first start redirects; the installed copy is already at home and stays.
        EXPECT_EQ(LinesAmong(Log(), kStepLines),
                  (std::vector<std::string>{"Launcher:TryUserDir", "RedirectUserDirLaunch",
                                            "Launcher:TryUserDir"}))
            << Log();
    }
}

TEST_F(InstallScenario, StaysWhereItIsWhenItCannotInstall) {
    // A file where the channel's folder should be: the folder tree cannot be made.
    WriteFile(home() / "Documents" / "brightvale", "in the way");
    const fs::path launcher = temp_ / "app" / "Launcher";
    WriteExecutable(launcher, PlayerImage(100006, 0));

    // Installing fails, so the launcher runs where it is: one normal-start record from its own
    // path and no redirect line in the log.
    ASSERT_EQ(Run(launcher), 0);
    EXPECT_EQ(Lines(ReadFile(temp_ / "record.txt")),
              std::vector<std::string>{"normal-start " + launcher.string() +
                                       " version=100006 session-leader=0 inherited-fds=0 args="});
    EXPECT_EQ(LinesAmong(Log(), kStepLines),
              (std::vector<std::string>{"Launcher:TryUserDir", "Cannot Install Launcher To User Dir"}));
}

// A launcher already anywhere under Documents, here Documents/games, neither redirects nor creates
// the per-user copy.
TEST_F(InstallScenario, AnyFolderUnderDocumentsCountsAsHome) {
    const fs::path launcher = home() / "Documents" / "games" / "Launcher";
    WriteExecutable(launcher, PlayerImage(100006, 0));
    ASSERT_EQ(Run(launcher), 0);
    EXPECT_EQ(Lines(ReadFile(temp_ / "record.txt")),
              std::vector<std::string>{"normal-start " + launcher.string() +
                                       " version=100006 session-leader=0 inherited-fds=0 args="});
    EXPECT_EQ(LinesAmong(Log(), kStepLines), std::vector<std::string>{"Launcher:TryUserDir"});
    EXPECT_FALSE(fs::exists(installed()));
}

TEST(PerUserInstall, TargetAndCommandLine) {
    // Backslashes in the user-data path become slashes, and the suffix is appended to the file
    // name.
    EXPECT_EQ(PerUserInstallTarget(u"/home/p/Documents/", u"brightvale/tovaPX", u"Launcher", u""),
              u"/home/p/Documents/brightvale/tovaPX/Launcher");
    EXPECT_EQ(PerUserInstallTarget(u"/home/p/Documents/", u"brightvale\\tovaPX", u"Launcher", u".bin"),
              u"/home/p/Documents/brightvale/tovaPX/Launcher.bin");
    // The command line keeps a space after the path even when there are no arguments.
    EXPECT_EQ(RedirectCommandLine(u"/d/Launcher", u""), u"/d/Launcher ");
    EXPECT_EQ(RedirectCommandLine(u"/d/Launcher", u"-a"), u"/d/Launcher -a");
    // The path stays one entry even with a space in it; the arguments split on spaces and tabs,
    // with leading and trailing whitespace dropped.
    EXPECT_EQ(RedirectArgumentList(u"/my docs/Launcher", u""),
              std::vector<std::u16string>{u"/my docs/Launcher"});
    EXPECT_EQ(RedirectArgumentList(u"/d/L", u" -a\t b "), (std::vector<std::u16string>{u"/d/L", u"-a", u"b"}));
}

TEST(PerUserInstall, InstallKeepsAnOlderCopyAndReportsStartFailures) {
    TempDir temp;
    const fs::path source = temp / "Launcher";
    WriteExecutable(source, "#!/bin/sh\nexit 0\n");
    const std::u16string target = Utf8ToWide((temp / "docs" / "a" / "b" / "Launcher").string());
    // The missing parent folders docs/a/b are created, and the copy has the source's content.
    EXPECT_TRUE(InstallToPerUserFolder(Utf8ToWide(source.string()), target));
    EXPECT_EQ(ReadFile(temp / "docs" / "a" / "b" / "Launcher"), "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(StartPerUserCopy(target, u""));

    // The source is gone but an older copy is in place: that counts as installed.
    fs::remove(source);
    EXPECT_TRUE(InstallToPerUserFolder(Utf8ToWide(source.string()), target));
    // Without a source, a target that does not exist yet cannot be installed.
    EXPECT_FALSE(InstallToPerUserFolder(Utf8ToWide(source.string()),
                                        Utf8ToWide((temp / "docs" / "other").string())));

    // A copy that is not executable cannot be started.
    WriteFile(temp / "plain", "not a program");
    // Both a file that is not executable and a path that does not exist report false.
    EXPECT_FALSE(StartPerUserCopy(Utf8ToWide((temp / "plain").string()), u""));
    EXPECT_FALSE(StartPerUserCopy(Utf8ToWide((temp / "absent").string()), u""));
}
