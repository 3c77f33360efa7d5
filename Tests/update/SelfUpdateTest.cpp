// The self-update played by real processes against a real HTTP server, and its pieces.
#include <gtest/gtest.h>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Update/DesktopShortcut.h"
#include "LauncherModule/Update/SelfUpdate.h"
#include "LauncherModule/Update/UpdateSignature.h"
#include "LauncherModule/Update/VersionStamp.h"
#include "UpdateTestSupport.h"

using namespace updatetest;

namespace {

// The version every scenario installs as "Launcher". Its update's name is the base name plus
// kVersion + 1, so 100006 gives "Launcher100007", the name that the tests publish and expect in
// the logs.
constexpr int kVersion = 100006;

// A launcher folder with the stand-in launcher installed as "Launcher" at kVersion, a home
// folder with a desktop, and a resource server.
class UpdateScenario : public ::testing::Test {
protected:
    // Runs before each test of the fixture. Each test therefore starts with an app folder holding
    // only an executable "Launcher" image stamped kVersion, and an empty Desktop folder under
    // home. Tests that loop over cases restore what they change themselves.
    void SetUp() override {
        fs::create_directories(app());
        // The Desktop folder must exist beforehand: WriteDesktopShortcut refuses a folder that is
        // missing and does not create it (see WritesAndRewritesTheEntry).
        fs::create_directories(home() / "Desktop");
        WriteExecutable(app() / "Launcher", PlayerImage(kVersion));
    }

    // Both paths are derived from temp_ on each call, so every file a test touches lies under its
    // own temporary folder.
    fs::path app() const { return temp_ / "app"; }
    fs::path home() const { return temp_ / "home"; }
    std::string AppPath(const std::string& name) const { return (app() / name).string(); }
    // Joins the base URL and the name with no separator, so BaseUrl() must end in a slash. The
    // logs are expected to show exactly this text after "Try Download ".
    std::string Url(const std::string& name) const { return server_.BaseUrl() + name; }

    // Publishes an update under its name, with a signature by `signer` (none when null).
    void Publish(const std::string& name, const std::string& content, const KeyPair* signer) {
        // The signature goes beside the update under name + ".sig", the same detached-signature
        // naming that CheckDetachedSignature is tested with. A null signer leaves it out, which
        // drives the "signature missing" path.
        server_.Put(name, content);
        if (signer) server_.Put(name + ".sig", signer->Sign(content));
    }

    // Starts a program from the app folder with a fresh environment and sends its output to
    // log.txt. Entries in `extra` replace defaults of the same key, so a case can blank PLAYER_KEY
    // or move PLAYER_URL. The return value is the exit status of the first process only; later
    // generations go on after it returns.
    int Run(const std::string& program, const std::vector<std::string>& arguments,
            std::map<std::string, std::string> extra = {}) {
        // HOME points at the fixture's home so the shortcut lands in home/Desktop. PLAYER_RECORD
        // is the file each generation writes its record line to, and PLAYER_KEY is key_'s public
        // half, against which signatures are checked.
        std::map<std::string, std::string> environment{
            {"HOME", home().string()},
            {"PLAYER_URL", server_.BaseUrl()},
            {"PLAYER_KEY", key_.PublicHex()},
            {"PLAYER_RECORD", (temp_ / "record.txt").string()},
            {"PLAYER_TITLE", "Brightvale Online"},
        };
        for (auto& [k, v] : extra) environment[k] = v;
        return RunProgram(app() / program, arguments, environment, temp_ / "log.txt");
    }

    std::string Log() const { return ReadFile(temp_ / "log.txt"); }
    // Splits the record file into one entry per line; each line names the step a generation ended
    // after or a normal start, plus its path, version and arguments.
    std::vector<std::string> Record() const { return Lines(ReadFile(temp_ / "record.txt")); }
    fs::path RecordPath() const { return temp_ / "record.txt"; }

    // Each test gets a fresh folder, server and key pair; key_ is the channel key every Run hands
    // over.
    TempDir temp_;
    FileServer server_;
    KeyPair key_;
};

}  // namespace

// Trace: Launcher at 100006, started with -localgame, downloads Launcher100007 and starts it with
// "updating". That copy deletes Launcher, copies itself there and starts it with "updated". The
// restarted Launcher deletes Launcher100007 and goes on as a normal start at 100007.
TEST_F(UpdateScenario, SignedUpdatePlaysThreeGenerations) {
    const std::string update = PlayerImage(kVersion + 1);
    Publish("Launcher100007", update, &key_);

    // Run returns once the first process exits. The later generations run as session leaders
    // (session-leader=1 in their lines), so the test waits for the final "normal-start" line.
    ASSERT_EQ(Run("Launcher", {"-localgame"}), 0);
    const auto record = WaitForRecord(RecordPath(), "normal-start");
    // Only the first line has session-leader=0, because only that process was started directly by
    // the test.
    const std::vector<std::string> expected{
        "ended-after check " + AppPath("Launcher") + " version=100006 session-leader=0 inherited-fds=0 args=-localgame",
        "ended-after take-over " + AppPath("Launcher100007") +
            " version=100007 session-leader=1 inherited-fds=0 args=updating",
        "normal-start " + AppPath("Launcher") + " version=100007 session-leader=1 inherited-fds=0 args=updated",
    };
    EXPECT_EQ(record, expected);

    // The usual name now holds the new build; the copy, its signature and every
    // temporary are gone.
    EXPECT_TRUE(ReadFile(app() / "Launcher") == update);
    // A single entry proves that Launcher100007, its .sig and any temporary copy were all removed.
    EXPECT_EQ(FolderNames(app()), std::vector<std::string>{"Launcher"});

    // The order carries the rules: the old Launcher is deleted before the copy takes its name, and
    // Launcher100007 is deleted only by the restarted Launcher's clean-up.
    const std::vector<std::string> steps{
        "Try Download " + Url("Launcher100007"),
        "Run updating",
        "Deleting file: " + AppPath("Launcher"),
        "Copying file: " + AppPath("Launcher100007") + " to " + AppPath("Launcher"),
        "Run " + AppPath("Launcher") + " updated",
        "Run Updated",
        "Deleting file: " + AppPath("Launcher100007"),
    };
    EXPECT_EQ(LinesAmong(Log(), steps), steps) << Log();

    // Every generation rewrote the shortcut; the last one points at the usual name again.
    const std::string shortcut = ReadFile(home() / "Desktop" / "Brightvale Online.desktop");
    EXPECT_TRUE(Contains(shortcut, "Exec=\"" + AppPath("Launcher") + "\"\n")) << shortcut;
}

// The check asks the channel's mirrors for what the resource server does not answer: the
// update, or its signature, comes from a mirror, and the update runs as from the server.
TEST_F(UpdateScenario, UpdateComesFromAMirrorWhenTheServerFails) {
    const std::string update = PlayerImage(kVersion + 1);
    // serverGone sends PLAYER_URL to a loopback address with no server, so both files must come
    // from the mirror. Otherwise the server holds the update but no .sig, and only the signature
    // can come from the mirror.
    struct Case {
        const char* what;
        bool serverGone;
        bool signatureOnServer;
    } cases[] = {
        {"server gone", true, false},
        {"signature only on the mirror", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left the new build in Launcher, so the folder, record and server are
        // reset to the first generation.
        fs::remove_all(app());
        fs::create_directories(app());
        WriteExecutable(app() / "Launcher", PlayerImage(kVersion));
        fs::remove(RecordPath());
        server_.Clear();
        // A separate server per case keeps the mirror's request list to this case alone.
        FileServer mirror;
        mirror.Put("Launcher100007", update);
        mirror.Put("Launcher100007.sig", key_.Sign(update));
        if (!c.serverGone) server_.Put("Launcher100007", update);
        std::map<std::string, std::string> extra{{"PLAYER_MIRRORS", mirror.BaseUrl()}};
        if (c.serverGone) extra["PLAYER_URL"] = "http://127.0.0.1:9/px/";

        ASSERT_EQ(Run("Launcher", {"-localgame"}, extra), 0);
        const auto record = WaitForRecord(RecordPath(), "normal-start");
        ASSERT_FALSE(record.empty());
        // rfind with position 0 tests for a prefix. The first line must start with "ended-after
        // check", showing the first generation handed over instead of starting normally.
        EXPECT_EQ(record.front().rfind("ended-after check", 0), 0u) << record.front();
        EXPECT_TRUE(ReadFile(app() / "Launcher") == update);
        EXPECT_EQ(FolderNames(app()), std::vector<std::string>{"Launcher"});
        const auto requests = mirror.Requests();
        // In both cases the signature exists only on the mirror, so a request for it there is
        // required.
        EXPECT_NE(std::find(requests.begin(), requests.end(), "GET /px/Launcher100007.sig"), requests.end());
    }
}

// Starts whose update must not run: each ends as a normal start of the first generation
// with nothing left behind.
TEST_F(UpdateScenario, UpdatesThatAreNotRun) {
    // A key pair other than key_, so signatures it makes fail against the channel's public key.
    KeyPair stranger;
    // Each case pins down one logged reason. For example, the 1,000,000-byte case only requires
    // that a download was tried and that nothing was run. serverAsked says whether any request may
    // reach the server.
    const struct {
        const char* name;
        std::string firstArgument;
        std::string content;        // empty: nothing published
        const KeyPair* signer;
        std::string channelKey;
        std::string leftover;       // a stale update copy lying in the folder
        std::string logLine;        // expected in the log
        bool serverAsked;
    } cases[] = {
        {"update missing", "-localgame", "", nullptr, key_.PublicHex(), "stale",
         "Try Download " + Url("Launcher100007"), true},
        {"exactly 1,000,000 bytes", "-localgame", std::string(1000000, 'u'), &key_, key_.PublicHex(), "",
         "Try Download " + Url("Launcher100007"), true},
        {"signed by another key", "-localgame", PlayerImage(kVersion + 1), &stranger, key_.PublicHex(),
         "", "Update " + AppPath("Launcher100007") + " not run: signature invalid", true},
        {"no signature published", "-localgame", PlayerImage(kVersion + 1), nullptr, key_.PublicHex(),
         "", "Update " + AppPath("Launcher100007") + " not run: signature missing", true},
        {"channel without key", "-localgame", PlayerImage(kVersion + 1), &key_, "", "",
         "Update check skipped: the channel has no update key", false},
        {"malformed channel key", "-localgame", PlayerImage(kVersion + 1), &key_, "abcd", "",
         "Update check skipped: the channel has no update key", false},
        {"capital Updating checks", "Updating", "", nullptr, key_.PublicHex(), "",
         "Try Download " + Url("Launcher100007"), true},
        // Published under the next name but built with the old number: its take-over would
        // not find its number in its name and nothing would be replaced.
        {"update built with the old version", "-localgame", PlayerImage(kVersion), &key_, key_.PublicHex(), "",
         "Update " + AppPath("Launcher100007") +
             " not run: it carries version 100006, but the update of version 100006 must carry version 100007"
             " (build the update with LAUNCHER_VERSION=100007)",
         true},
        {"update two versions ahead", "-localgame", PlayerImage(kVersion + 2), &key_, key_.PublicHex(), "",
         "Update " + AppPath("Launcher100007") +
             " not run: it carries version 100008, but the update of version 100006 must carry version 100007"
             " (build the update with LAUNCHER_VERSION=100007)",
         true},
        {"update without a version stamp", "-localgame", std::string(1200000, 'x'), &key_, key_.PublicHex(), "",
         "Update " + AppPath("Launcher100007") +
             " not run: it carries no version stamp, but the update of version 100006 must carry version 100007"
             " (build the update with LAUNCHER_VERSION=100007)",
         true},
    };
    // Record, log and publications are cleared per case, so each expectation sees only this run.
    // requestsBefore is taken after the clear, so serverAsked compares only this run's requests.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(RecordPath());
        fs::remove(temp_ / "log.txt");
        server_.Clear();
        if (!c.content.empty()) Publish("Launcher100007", c.content, c.signer);
        if (!c.leftover.empty()) WriteFile(app() / "Launcher100007", c.leftover);
        const std::size_t requestsBefore = server_.Requests().size();

        // A blank or four-character key must skip the check without contacting the server.
        ASSERT_EQ(Run("Launcher", {c.firstArgument}, {{"PLAYER_KEY", c.channelKey}}), 0);
        // Whatever the reason, the single record line is a normal start at 100006, with
        // session-leader=0 and the case's own argument, so the first generation went on by itself.
        EXPECT_EQ(Record(), std::vector<std::string>{"normal-start " + AppPath("Launcher") +
                                                     " version=100006 session-leader=0 inherited-fds=0 args=" +
                                                     c.firstArgument});
        EXPECT_EQ(FolderNames(app()), std::vector<std::string>{"Launcher"});
        EXPECT_TRUE(Contains(Log(), c.logLine + "\n")) << Log();
        // Without this line no take-over process was started.
        EXPECT_FALSE(Contains(Log(), "Run updating"));
        EXPECT_EQ(server_.Requests().size() > requestsBefore, c.serverAsked);
    }
}

// A copy started with "updating" must find its own version digits in its name to know which
// launcher to replace. "Other" has none and starts normally. "Game100007Copy100007" is cut at the
// first "100007", so it replaces "Game", which did not exist before.
TEST_F(UpdateScenario, TakeOverNeedsTheVersionDigitsInItsName) {
    const struct {
        const char* copyName;
        std::string target;  // empty: no take-over, the copy starts normally
    } cases[] = {
        {"Other", ""},
        {"Game100007Copy100007", "Game"},  // the first occurrence ends the plain name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copyName);
        fs::remove(RecordPath());
        // The copy is stamped kVersion + 1 = 100007, the digits looked for in its name.
        WriteExecutable(app() / c.copyName, PlayerImage(kVersion + 1));
        ASSERT_EQ(Run(c.copyName, {"updating"}), 0);
        if (c.target.empty()) {
            EXPECT_EQ(Record(), std::vector<std::string>{"normal-start " + AppPath(c.copyName) +
                                                         " version=100007 session-leader=0 inherited-fds=0 args=updating"});
            EXPECT_FALSE(Contains(Log(), "Copying file: " + AppPath(c.copyName)));
            EXPECT_TRUE(Contains(Log(), "Update not completed: the file name " + std::string(c.copyName) +
                                            " does not hold this launcher's version 100007, so the launcher to "
                                            "replace is unknown; going on as " + AppPath(c.copyName) + "\n"))
                << Log();
        } else {
            const auto record = WaitForRecord(RecordPath(), "normal-start");
            // Two lines: the copy ended after take-over, and Game started normally with "updated".
            ASSERT_EQ(record.size(), 2u);
            EXPECT_EQ(record[1], "normal-start " + AppPath(c.target) +
                                     " version=100007 session-leader=1 inherited-fds=0 args=updated");
            // Game now holds the copy's bytes.
            EXPECT_TRUE(ReadFile(app() / c.target) == ReadFile(app() / c.copyName));
        }
    }
}

// The copy cannot be written over the old launcher: the old launcher, untouched, is
// started without arguments (so it does not fetch the same update again at once) and the
// update copy ends; the log says why.
TEST_F(UpdateScenario, FailedTakeOverLeavesTheOldLauncherGoingOn) {
    // Kept to prove afterwards that the old launcher's bytes were not touched.
    const std::string old = ReadFile(app() / "Launcher");
    WriteExecutable(app() / "Launcher100007", PlayerImage(kVersion + 1));
    // The copy is written beside the target under "<target>.copy-<pid>" first: a folder of
    // that name makes it fail.
    fs::create_directories(app() / ("Launcher.copy-" + std::to_string(::getpid())));

    // The step is called inside this test process rather than through Run. The
    // "<target>.copy-<pid>" name therefore uses this process's pid, which is why the blocking
    // folder is named with getpid(). settlePause of zero skips any waiting.
    SelfUpdateContext context;
    context.executablePath = Utf8ToWide(AppPath("Launcher100007"));
    context.launcherFolder = Utf8ToWide(app().string() + "/");
    context.baseName = u"Launcher100007";
    context.version = kVersion + 1;
    context.settlePause = std::chrono::milliseconds(0);

    ::setenv("PLAYER_RECORD", RecordPath().c_str(), 1);
    ::setenv("PLAYER_URL", server_.BaseUrl().c_str(), 1);
    // The step logs to standard error (besides the log file): catch it in a file.
    const fs::path stepLog = temp_ / "step.txt";
    // Keeps the original standard error to restore after the step. O_CLOEXEC closes the log file
    // in any program the step executes.
    const int saved = ::dup(STDERR_FILENO);
    const int into = ::open(stepLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(into, 0);
    ::dup2(into, STDERR_FILENO);
    // true means the step tells its caller that this process should end.
    const bool ended = RunUpdatingStep(context);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(into);
    ::unsetenv("PLAYER_RECORD");
    ::unsetenv("PLAYER_URL");

    EXPECT_TRUE(ended) << "the copy must end once the old launcher goes on";
    const auto record = WaitForRecord(RecordPath(), "normal-start");
    // The old launcher, still at 100006, was started with no arguments at all ("args=").
    EXPECT_EQ(record, std::vector<std::string>{"normal-start " + AppPath("Launcher") +
                                               " version=100006 session-leader=1 inherited-fds=0 args="});
    EXPECT_TRUE(ReadFile(app() / "Launcher") == old) << "the old launcher was changed";
    const std::string log = ReadFile(stepLog);
    EXPECT_TRUE(Contains(log, "Update not completed: copying " + AppPath("Launcher100007") + " to " +
                                  AppPath("Launcher") + " failed (Is a directory); the old launcher goes on: Run " +
                                  AppPath("Launcher") + "\n"))
        << log;
    // The failed copy must never be started as the new launcher.
    EXPECT_FALSE(Contains(log, "Run " + AppPath("Launcher") + " updated")) << log;
}

// A server that takes the request and never answers must not hold up the start.
TEST_F(UpdateScenario, CheckGivesUpOnAServerThatDoesNotAnswer) {
    // The server takes requests and never answers. The one-second connect and low-speed limits and
    // the two-second whole-check limit bound how long the check can wait.
    server_.Stall();
    SelfUpdateContext context;
    context.executablePath = Utf8ToWide(AppPath("Launcher"));
    context.launcherFolder = Utf8ToWide(app().string() + "/");
    context.baseName = u"Launcher";
    context.version = kVersion;
    context.resourceBaseUrl = server_.BaseUrl();
    context.publicKeyHex = key_.PublicHex();
    context.limits.connectTimeoutSeconds = 1;
    context.limits.lowSpeedSeconds = 1;
    context.limits.wholeCheck = std::chrono::seconds(2);
    EXPECT_FALSE(RunUpdateCheck(context));
    // The request did arrive, so the limits, not a refused connection, ended the check; Release
    // then lets the stalled server go.
    EXPECT_FALSE(server_.Requests().empty());
    server_.Release();
    EXPECT_EQ(FolderNames(app()), std::vector<std::string>{"Launcher"});
}

// An update refused for its signature is remembered by its size and validator: while the
// server offers the same file, later checks ask with HEAD and fetch nothing; a new file (a
// new validator) is fetched again. Without a validator the file cannot be told apart and
// is fetched every time.
TEST_F(UpdateScenario, ARefusedUpdateIsNotFetchedAgainWhileTheServerOffersTheSameFile) {
    // A signature by a key other than the channel key makes the update refused on every check. The
    // refusal is kept as "<name>.refused" in the data folder, but only when the server sent a
    // validator.
    KeyPair stranger;
    const std::string name = "Launcher100007";
    const struct {
        const char* what;
        std::string header;  // empty: neither ETag nor Last-Modified
        std::string first, second;
    } cases[] = {
        {"ETag", "ETag", "\"v1\"", "\"v2\""},
        {"Last-Modified", "Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT", "Wed, 02 Dec 2026 10:00:00 GMT"},
        {"no validator", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Clear();
        // Removing the data folder forgets the previous case's refusal.
        fs::remove_all(temp_ / "data");
        Publish(name, PlayerImage(kVersion + 1), &stranger);
        if (!c.header.empty()) server_.SetHeader(name, c.header, c.first);
        SelfUpdateContext context;
        context.executablePath = Utf8ToWide(AppPath("Launcher"));
        context.launcherFolder = Utf8ToWide(app().string() + "/");
        context.baseName = u"Launcher";
        context.version = kVersion;
        context.resourceBaseUrl = server_.BaseUrl();
        context.publicKeyHex = key_.PublicHex();
        context.dataFolder = Utf8ToWide((temp_ / "data").string() + "/");
        // Counts exact request lines such as "GET /px/Launcher100007", so requests for the .sig
        // are not counted.
        auto count = [&](const std::string& method) {
            const auto requests = server_.Requests();
            return std::count(requests.begin(), requests.end(), method + " /px/" + name);
        };

        const auto getsBefore = count("GET");
        EXPECT_FALSE(RunUpdateCheck(context));
        EXPECT_GT(count("GET"), getsBefore) << "the first check fetches the update";
        EXPECT_EQ(FolderNames(app()), std::vector<std::string>{"Launcher"});
        EXPECT_EQ(fs::exists(temp_ / "data" / (name + ".refused")), !c.header.empty());

        // The same file again.
        const auto getsAfterFirst = count("GET");
        const auto headsAfterFirst = count("HEAD");
        // The second check asks with HEAD. With a known validator it stops there; without one it
        // fetches again.
        EXPECT_FALSE(RunUpdateCheck(context));
        EXPECT_GT(count("HEAD"), headsAfterFirst);
        if (c.header.empty()) {
            EXPECT_GT(count("GET"), getsAfterFirst) << "without a validator the file is fetched again";
            continue;
        }
        EXPECT_EQ(count("GET"), getsAfterFirst) << "the refused file was fetched again";
        EXPECT_EQ(FolderNames(app()), std::vector<std::string>{"Launcher"});

        // The server offers another file: it is fetched (and refused again).
        server_.SetHeader(name, c.header, c.second);
        EXPECT_FALSE(RunUpdateCheck(context));
        EXPECT_GT(count("GET"), getsAfterFirst);
        const auto getsAfterChange = count("GET");
        EXPECT_FALSE(RunUpdateCheck(context));
        EXPECT_EQ(count("GET"), getsAfterChange);
    }
}

// A stamp is "#LAUNCHER-VERSION=" plus one to ten digits at a line start, ended by a line feed.
// stamp100 is 23 bytes. With chunk − 22 filler bytes, its closing line feed lies at offset chunk,
// the first byte of the reader's second chunk.
TEST(VersionStampReading, FindsTheStampWhereverItLies) {
    const std::string stamp100 = "\n#LAUNCHER-VERSION=100\n";
    // 1 << 20 is 1,048,576 bytes. Padding of chunk − 5 puts the key across the edge; padding of
    // chunk − 20 puts the digits "100" at offsets chunk − 1 to chunk + 1.
    const std::size_t chunk = 1 << 20;  // the reader's chunk: stamps across its edges count
    const struct {
        const char* name;
        std::string content;
        VersionStampStatus status;
        long long version;
    } cases[] = {
        {"stamp in the middle", "ELF..." + stamp100 + "...", VersionStampStatus::Found, 100},
        {"stamp at the very end", std::string(100, 'a') + stamp100, VersionStampStatus::Found, 100},
        {"stamp at the start", stamp100.substr(1) + "rest", VersionStampStatus::Found, 100},
        {"key across a chunk edge", std::string(chunk - 5, 'a') + stamp100, VersionStampStatus::Found, 100},
        {"digits across a chunk edge", std::string(chunk - 20, 'a') + stamp100, VersionStampStatus::Found, 100},
        {"line feed right after a chunk edge", std::string(chunk - stamp100.size() + 1, 'a') + stamp100,
         VersionStampStatus::Found, 100},
        {"the same stamp twice", stamp100 + "x" + stamp100, VersionStampStatus::Found, 100},
        {"ten digits", "#LAUNCHER-VERSION=2147483647\n", VersionStampStatus::Found, 2147483647},
        {"two numbers", stamp100 + "\n#LAUNCHER-VERSION=101\n", VersionStampStatus::Conflicting, 100},
        {"the key alone, as the reader's own constant", std::string("#LAUNCHER-VERSION=\0x", 20),
         VersionStampStatus::Missing, 0},
        {"no line feed after the digits", "#LAUNCHER-VERSION=100", VersionStampStatus::Missing, 0},
        {"no digits", "#LAUNCHER-VERSION=\n", VersionStampStatus::Missing, 0},
        {"eleven digits", "#LAUNCHER-VERSION=12345678901\n", VersionStampStatus::Missing, 0},
        {"another key", "#PLAYER-VERSION=100\n", VersionStampStatus::Missing, 0},
        {"empty file", "", VersionStampStatus::Missing, 0},
    };
    TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(temp / "file", c.content);
        const VersionStamp stamp = ReadVersionStamp((temp / "file").string());
        EXPECT_EQ(stamp.status, c.status);
        // Conflicting still reports a version: the "two numbers" case expects the first one, 100.
        if (c.status != VersionStampStatus::Missing) {
            EXPECT_EQ(stamp.version, c.version);
        }
    }
    // A missing path and a folder both count as unreadable, unlike a readable file without a
    // stamp.
    EXPECT_EQ(ReadVersionStamp((temp / "missing").string()).status, VersionStampStatus::Unreadable);
    EXPECT_EQ(ReadVersionStamp(temp.str()).status, VersionStampStatus::Unreadable);
}

// The name is base, then version + 1, then extension. 2147483647 yields "2147483648", one past the
// largest 32-bit int, so the sum does not wrap.
TEST(SelfUpdateNames, UpdateFileNameAndSteps) {
    EXPECT_EQ(UpdateFileName(u"Launcher", 100006, u""), u"Launcher100007");
    EXPECT_EQ(UpdateFileName(u"Launcher", 100006, u".exe"), u"Launcher100007.exe");
    EXPECT_EQ(UpdateFileName(u"L", 2147483647, u""), u"L2147483648");

    // Only the exact lowercase words "updating" and "updated" choose take-over and clean-up. Other
    // capitalisation, a trailing space, any other argument or an empty one means a check.
    const struct {
        std::u16string word;
        SelfUpdateStep step;
    } words[] = {
        {u"updating", SelfUpdateStep::TakeOver},  {u"updated", SelfUpdateStep::CleanUp},
        {u"Updating", SelfUpdateStep::CheckForUpdate}, {u"UPDATED", SelfUpdateStep::CheckForUpdate},
        {u"updating ", SelfUpdateStep::CheckForUpdate}, {u"-localgame", SelfUpdateStep::CheckForUpdate},
        {u"", SelfUpdateStep::CheckForUpdate},
    };
    for (const auto& w : words) EXPECT_EQ(SelectSelfUpdateStep(w.word), w.step) << WideToUtf8(w.word);
}

// A key is accepted with surrounding whitespace but must have exact length and hex digits only.
// Two characters fewer, two more, or a 64-character text ending in "g" are all rejected.
TEST(UpdateSignatureCheck, KeysAndSignatures) {
    KeyPair key, other;
    const struct {
        std::string text;
        bool valid;
    } keys[] = {
        {key.PublicHex(), true},
        {" " + key.PublicHex() + "\n", true},
        {key.PublicHex().substr(2), false},
        {key.PublicHex() + "00", false},
        {std::string(63, 'a') + "g", false},
        {"", false},
    };
    for (const auto& k : keys) EXPECT_EQ(ParseUpdatePublicKey(k.text).has_value(), k.valid) << k.text;
    // This dereference holds because the first key case already expects a parsed value.
    const auto publicKey = *ParseUpdatePublicKey(key.PublicHex());

    TempDir temp;
    const std::string content = "launcher bytes";
    // Flipping one bit of byte 10 keeps the signature's length, so it reads as invalid. A
    // signature one byte short or long counts as missing, like no file at all.
    std::string flipped = key.Sign(content);
    flipped[10] ^= 1;
    const struct {
        const char* name;
        std::string file;
        std::optional<std::string> signature;
        SignatureCheck result;
    } cases[] = {
        {"valid", content, key.Sign(content), SignatureCheck::Valid},
        {"file changed", content + "!", key.Sign(content), SignatureCheck::SignatureInvalid},
        {"other signer", content, other.Sign(content), SignatureCheck::SignatureInvalid},
        {"signature bit flipped", content, flipped, SignatureCheck::SignatureInvalid},
        {"signature short", content, key.Sign(content).substr(1), SignatureCheck::SignatureMissing},
        {"signature long", content, key.Sign(content) + "x", SignatureCheck::SignatureMissing},
        {"no signature file", content, std::nullopt, SignatureCheck::SignatureMissing},
    };
    for (const auto& c : cases) {
        const fs::path file = temp / "Launcher100007";
        WriteFile(file, c.file);
        // The .sig is removed each time, so the "no signature file" case does not see the previous
        // case's file.
        fs::remove(temp / "Launcher100007.sig");
        if (c.signature) WriteFile(temp / "Launcher100007.sig", *c.signature);
        EXPECT_EQ(CheckDetachedSignature(Utf8ToWide(file.string()), Utf8ToWide(file.string() + ".sig"),
                                         publicKey),
                  c.result)
            << c.name;
    }
}

#ifdef PUBLISH_TOOL_PATH
// The publisher tool's keys and signatures are what the launcher checks.
TEST(UpdateSignatureCheck, SignedByThePublisherTool) {
    // The tool's "keygen" writes the secret and public files. Its "sign" writes file + ".sig",
    // which the check reads; rewriting the file's bytes afterwards must invalidate that signature.
    TempDir temp;
    const fs::path secret = temp / "update.key", pub = temp / "update.pub", file = temp / "Launcher100007";
    WriteFile(file, std::string(4096, 'p'));
    ASSERT_EQ(RunProgram(PUBLISH_TOOL_PATH, {"keygen", secret.string(), pub.string()}, {},
                         temp / "tool.log"), 0);
    ASSERT_EQ(RunProgram(PUBLISH_TOOL_PATH, {"sign", file.string(), "--key", secret.string()}, {},
                         temp / "tool.log"), 0)
        << ReadFile(temp / "tool.log");
    const auto key = ParseUpdatePublicKey(ReadFile(pub));
    ASSERT_TRUE(key.has_value()) << ReadFile(pub);
    EXPECT_EQ(CheckDetachedSignature(Utf8ToWide(file.string()), Utf8ToWide(file.string() + ".sig"), *key),
              SignatureCheck::Valid);
    WriteFile(file, std::string(4096, 'q'));
    EXPECT_EQ(CheckDetachedSignature(Utf8ToWide(file.string()), Utf8ToWide(file.string() + ".sig"), *key),
              SignatureCheck::SignatureInvalid);
}

// Runs a command line through the shell; its standard output, and its exit code in `code`.
std::string Output(const std::string& command, int& code) {
    // Runs the command through the shell and reads standard output until fread returns 0. A failed
    // popen, or a process that did not exit normally, gives code -1.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        code = -1;
        return out;
    }
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// The publisher names a built launcher's next update from the stamp the launcher carries.
TEST(UpdateSignatureCheck, PublisherNamesTheNextUpdate) {
    // The next name comes from the stamp: 41 gives Launcher42, and Game.bin stamped 2147483646
    // keeps its extension as Game2147483647.bin. An unstamped file, a missing path or a folder
    // without a Launcher exits with 1 and prints nothing.
    TempDir temp;
    fs::create_directories(temp / "build");
    WriteExecutable(temp / "build" / "Launcher", PlayerImage(41));
    WriteExecutable(temp / "Game.bin", PlayerImage(2147483646));
    WriteFile(temp / "plain", std::string(4096, 'p'));
    const struct {
        std::string argument;
        int code;
        std::string output;
    } cases[] = {
        {(temp / "build" / "Launcher").string(), 0, "Launcher42\n"},
        {(temp / "build").string(), 0, "Launcher42\n"},  // a build folder: its Launcher
        {(temp / "Game.bin").string(), 0, "Game2147483647.bin\n"},
        {(temp / "plain").string(), 1, ""},
        {(temp / "missing").string(), 1, ""},
        {temp.str(), 1, ""},  // a folder without a Launcher
    };
    for (const auto& c : cases) {
        int code = 0;
        // The argument is single-quoted for the shell, and standard error is discarded, so only
        // the printed name is compared.
        const std::string out =
            Output(std::string(PUBLISH_TOOL_PATH) + " next-update-name '" + c.argument + "' 2>/dev/null", code);
        EXPECT_EQ(code, c.code) << c.argument;
        EXPECT_EQ(out, c.output) << c.argument;
    }
}
#endif

// Without a user-dirs file the result is home + "/Desktop/". XDG_DESKTOP_DIR in
// home/.config/user-dirs.dirs is used with $HOME expanded, and a config folder passed as the
// second argument is read instead. Every result ends with "/".
TEST(DesktopShortcut, FolderFromUserDirs) {
    TempDir temp;
    const std::string home = temp.str();
    EXPECT_EQ(FindDesktopFolder(home, ""), Utf8ToWide(home + "/Desktop/"));
    WriteFile(temp / ".config" / "user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(FindDesktopFolder(home, ""), Utf8ToWide(home + "/Schreibtisch/"));
    WriteFile(temp / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    EXPECT_EQ(FindDesktopFolder(home, (temp / "cfg").string()), u"/srv/desk/");
}

// The entry is "<title>.desktop" with exactly these five lines and the owner's execute bit set.
// Rewriting replaces it in place and leaves no other file in the folder.
TEST(DesktopShortcut, WritesAndRewritesTheEntry) {
    TempDir temp;
    const std::u16string desktop = Utf8ToWide(temp.str() + "/");
    ASSERT_TRUE(WriteDesktopShortcut(desktop, u"Brightvale Online", u"/opt/bv/Launcher"));
    const fs::path file = temp / "Brightvale Online.desktop";
    EXPECT_EQ(ReadFile(file),
              "[Desktop Entry]\nType=Application\nName=Brightvale Online\n"
              "Exec=\"/opt/bv/Launcher\"\nTerminal=false\n");
    EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none);

    // The launcher moved: the next start points the entry at its new place. Characters
    // that mean something in an Exec line are escaped.
    ASSERT_TRUE(WriteDesktopShortcut(desktop, u"Brightvale Online", u"/home/a b/100%/$x\"q\\"));
    // '%' becomes "%%". '$', '"' and '\' each get a backslash, and then every backslash is doubled
    // again: '$' becomes \\$, '"' becomes \\", and '\' becomes \\\\. The space stays inside the
    // quotes.
    EXPECT_TRUE(Contains(ReadFile(file), "Exec=\"/home/a b/100%%/\\\\$x\\\\\"q\\\\\\\\\"\n")) << ReadFile(file);
    EXPECT_EQ(FolderNames(temp.path()), std::vector<std::string>{"Brightvale Online.desktop"});

    // Titles that are empty, "." or "..", or that contain "/" or a line feed, are refused.
    for (const std::u16string title : {u"", u".", u"..", u"a/b", u"line\nbreak"}) {
        EXPECT_FALSE(WriteDesktopShortcut(desktop, title, u"/opt/bv/Launcher")) << WideToUtf8(title);
    }
    // A missing desktop folder is refused and is not created.
    EXPECT_FALSE(WriteDesktopShortcut(Utf8ToWide(temp.str() + "/missing/"), u"T", u"/x"));
    EXPECT_FALSE(fs::exists(temp / "missing"));
}
