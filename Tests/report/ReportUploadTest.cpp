// The report thread against the report server on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <random>

#include "PackFormat/PackContainer.h"
#include "Lzma/Lzma86Buffer.h"
#include "Common/ThreadStart.h"
#include "RakNet/ClientPeer.h"
#include "RefusedThreads.h"
#include "ReportHarness.h"
#include "RakNetDatagrams.h"
#include "UdpRelay.h"

namespace {

std::string Text(std::size_t size, unsigned seed) {
    std::string s;
    std::mt19937 rng(seed);
    while (s.size() < size) s += "line " + std::to_string(rng() % 100000) + " of the game log\n";
    s.resize(size);
    return s;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Noise(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

using Way = testsupport::UdpRelay::Way;

using testsupport::CarriesMessage;
using testsupport::IsNak;

}  // namespace

TEST(ReportUpload, OnlyTheSurveyIsSentWhenThereAreNoLogsToSend) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool removeFolder;
    };
    const Case cases[] = {
        {"no log folder", {}, true},
        {"empty log folder", {}, false},
        {"only empty logs and other files", {{"a.log", ""}, {"b.log", ""}, {"notes.txt", "x"}, {"c.log.old", "y"}}, false},
    };
    for (const Case& c : cases) {
        ReportFixture f;
        TestReportServer server(f.output);
        if (c.removeFolder) std::filesystem::remove_all(f.logs);
        for (auto& [name, content] : c.files) f.Log(name, content);
        ReportOutcome outcome = RunReport(f.Options(server.port()));
        EXPECT_TRUE(outcome.connected) << c.name;
        EXPECT_TRUE(outcome.infAcknowledged) << c.name;
        EXPECT_FALSE(outcome.logSent) << c.name;
        server.WaitForLines(1);
        auto stored = f.StoredByKind();
        EXPECT_EQ(stored.size(), 1u) << c.name;
        EXPECT_EQ(stored["inf"], kTestSurvey) << c.name;
        if (!c.removeFolder) {
            EXPECT_EQ(f.LogsLeft().size(), c.files.size()) << c.name;
        }
    }
}

TEST(ReportUpload, TwentyLogsSendTheFirstSeventeenInPathOrderAndDeleteThemOnceAcknowledged) {
    ReportFixture f;
    TestReportServer server(f.output);
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("game" + std::to_string(100 + (i * 7) % 20) + ".log");
    for (std::size_t i = 0; i < names.size(); ++i) f.Log(names[i], Text(1000 + i * 517, static_cast<unsigned>(i)));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());

    ReportOutcome outcome = RunReport(f.Options(server.port()));
    EXPECT_TRUE(outcome.logAcknowledged);
    EXPECT_EQ(outcome.logFilesPacked, 17u);
    EXPECT_EQ(outcome.logFilesDeleted, 17u);
    EXPECT_EQ(f.LogsLeft(), std::vector<std::string>(sorted.begin() + 17, sorted.end()));
    auto lines = server.WaitForLines(2);
    auto stored = f.StoredByKind();
    EXPECT_EQ(stored.size(), 18u);
    for (std::size_t i = 0; i < 17; ++i) {
        const auto at = std::find(names.begin(), names.end(), sorted[i]) - names.begin();
        EXPECT_EQ(stored["log/" + sorted[i]], Text(1000 + at * 517, static_cast<unsigned>(at))) << sorted[i];
    }
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("log from 127.0.0.1:", 0) == 0 &&
                                                             l.find("17 files") != std::string::npos; }),
              lines.end());
}

TEST(ReportUpload, LogsHeldLockedByTheGameAreLeftAlone) {
    ReportFixture f;
    TestReportServer server(f.output);
    f.Log("a_free.log", "free\n");
    f.Log("b_flock.log", "held with flock\n");
    f.Log("c_record.log", "held with a record lock\n");
    // flock: held through another open file description of this process.
    int held = ::open((f.logs / "b_flock.log").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A POSIX record lock only conflicts across processes: a child holds it.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open((f.logs / "c_record.log").c_str(), O_RDWR);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        char byte = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 1);

    ReportOutcome outcome = RunReport(f.Options(server.port()));
    char byte = 0;
    (void)!::write(release[1], &byte, 1);
    ::waitpid(child, nullptr, 0);
    ::close(held);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    EXPECT_EQ(outcome.logFilesPacked, 1u);
    EXPECT_EQ(f.LogsLeft(), (std::vector<std::string>{"b_flock.log", "c_record.log"}));
    server.WaitForLines(2);
    auto stored = f.StoredByKind();
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored["log/a_free.log"], "free\n");
}

TEST(ReportUpload, WrongPasswordSendsNothingAndDeletesNothing) {
    ReportFixture f;
    TestReportServer server(f.output);
    f.Log("a.log", "keep me\n");
    ReportOptions options = f.Options(server.port());
    options.password = "not the password";
    ReportOutcome outcome = RunReport(options);
    EXPECT_FALSE(outcome.connected);
    EXPECT_FALSE(outcome.infSent);
    auto lines = server.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("refused 127.0.0.1:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("not the password"), std::string::npos);
    EXPECT_TRUE(f.Stored().empty());
    EXPECT_EQ(f.LogsLeft(), std::vector<std::string>{"a.log"});
}

TEST(ReportUpload, AbsentServerEndsTheThreadAfterTheTenCyclesAndDeletesNothing) {
    ReportFixture f;
    f.Log("a.log", "keep me\n");
    raknet::UdpSocket silent;  // a port that swallows everything
    ASSERT_TRUE(silent.Open({0x7F000001, 0}));
    const auto start = std::chrono::steady_clock::now();
    auto thread = StartReportThread(f.Options(silent.LocalAddress().port));
    ReportOutcome outcome = thread->Wait();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(outcome.connected);
    EXPECT_TRUE(outcome.surveyCompressed);
    EXPECT_EQ(outcome.logFilesPacked, 1u);
    EXPECT_EQ(outcome.logFilesDeleted, 0u);
    EXPECT_EQ(f.LogsLeft(), std::vector<std::string>{"a.log"});
    // Ten cycles of 300 ms were waited out (a lower bound, not a speed goal).
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
}

TEST(ReportUpload, StartingTheThreadDoesNotWaitAndStoppingItEndsItEarly) {
    ReportFixture f;
    raknet::UdpSocket silent;
    ASSERT_TRUE(silent.Open({0x7F000001, 0}));
    ReportOptions options = f.Options(silent.LocalAddress().port);
    options.cycles = 1000;  // would take five minutes unless stopped
    auto thread = StartReportThread(options);
    EXPECT_FALSE(thread->Finished());
    thread.reset();  // asks it to stop and waits for it
}

// The survey and upload run beside the launcher's start: below the priority of the thread
// that starts them, so that the windows and the browser engine come first.
TEST(ReportUpload, TheThreadRunsBelowThePriorityOfTheThreadThatStartsIt) {
    ReportFixture f;
    raknet::UdpSocket silent;
    ASSERT_TRUE(silent.Open({0x7F000001, 0}));
    ReportOptions options = f.Options(silent.LocalAddress().port);
    options.cycles = 1000;  // stopped below
    errno = 0;
    const int starter = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_FALSE(starter == -1 && errno != 0);
    std::promise<int> seen;
    auto surveyed = seen.get_future();
    auto survey = options.survey;
    options.survey = [&seen, survey] {
        seen.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
        return survey ? survey() : SurveyText{};
    };
    auto thread = StartReportThread(options);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(surveyed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(surveyed.get(), std::min(starter + kBackgroundNiceStep, 19));
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), starter) << "the starting thread was lowered";
    thread.reset();
}

TEST(ReportUpload, SeveralMegabyteLogMessageArrivesIntactInSplitPackets) {
    // Level 9 takes many seconds over megabytes of noise, so this message is packed at
    // level 0 and sent by a bare client; the report thread's own path follows below with
    // a smaller incompressible log.
    ReportFixture f;
    TestReportServer server(f.output);
    const std::string big = Noise(3u << 20, 42);
    auto packed = Lzma86EncodeAll(Bytes(big), 0, 1u << 16, SZ_FILTER_NO);
    ASSERT_TRUE(packed);
    PackWriteEntry entry{"big.log", packed.value(), static_cast<std::uint32_t>(big.size()), PackEntryPlacement::Appended};
    auto container = WritePackContainer(std::span<const PackWriteEntry>(&entry, 1), 1);
    ASSERT_TRUE(container);
    auto message = BuildReportMessage("log", kTestMac, "px", container.value());
    ASSERT_GT(message.size(), 3u << 20);

    raknet::ClientPeer client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port(), kTestPassword));
    std::optional<std::uint32_t> receipt;
    bool acked = false;
    for (int i = 0; i < 2000 && !acked; ++i) {
        client.RunFor(std::chrono::milliseconds(10));
        while (auto e = client.NextEvent()) {
            if (e->type == raknet::ClientEvent::Type::Connected) receipt = client.Send(message);
            if (e->type == raknet::ClientEvent::Type::ReceiptAcked && receipt && e->receipt == *receipt) acked = true;
        }
    }
    ASSERT_TRUE(acked);
    server.WaitForLines(1);
    EXPECT_TRUE(f.StoredByKind()["log/big.log"] == big);

    f.Log("noise.log", Noise(150000, 7));
    f.Log("small.log", "small\n");
    ReportOutcome outcome = RunReport(f.Options(server.port()));
    EXPECT_TRUE(outcome.logAcknowledged);
    EXPECT_EQ(outcome.logFilesDeleted, 2u);
    server.WaitForLines(3);
    auto stored = f.StoredByKind();
    EXPECT_TRUE(stored["log/noise.log"] == Noise(150000, 7));
    EXPECT_EQ(stored["log/small.log"], "small\n");
    EXPECT_TRUE(f.LogsLeft().empty());
}

TEST(ReportUpload, PacketLossStillDeliversEverything) {
    ReportFixture f;
    TestReportServer server(f.output);
    for (int i = 0; i < 5; ++i) f.Log("l" + std::to_string(i) + ".log", Noise(30000 + i * 10000, i + 3));
    int out = 0, in = 0;
    ReportOptions options = f.Options(server.port());
    options.dropFilter = [&](raknet::Direction d, std::span<const std::uint8_t> data) {
        if ((data[0] & 0x80) == 0) return false;  // the handshake's retry takes 500 ms; keep it quick
        return d == raknet::Direction::Outgoing ? (++out % 4 == 0) : (++in % 6 == 0);
    };
    // A goodbye whose ACK is lost after the server let go is resent until this limit.
    options.connectionTimeout = std::chrono::milliseconds(2000);
    ReportOutcome outcome = RunReport(options);
    EXPECT_TRUE(outcome.logAcknowledged);
    EXPECT_EQ(outcome.logFilesDeleted, 5u);
    server.WaitForLines(2);
    auto stored = f.StoredByKind();
    EXPECT_EQ(stored["inf"], kTestSurvey);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(stored["log/l" + std::to_string(i) + ".log"] == Noise(30000 + i * 10000, i + 3)) << i;
}

TEST(ReportUpload, UnacknowledgedLogMessageKeepsTheFiles) {
    ReportFixture f;
    // The server loses every large datagram: the survey gets through, the log never does.
    TestReportServer server(f.output, [](raknet::Direction d, std::span<const std::uint8_t> data) {
        return d == raknet::Direction::Incoming && (data[0] & 0x80) != 0 && data.size() > 1000;
    });
    f.Log("a.log", Noise(20000, 1));
    ReportOptions options = f.Options(server.port());
    options.cycles = 3;
    options.ackGrace = std::chrono::milliseconds(200);
    // The goodbye waits behind the log message; the connection's limit ends the wait.
    options.connectionTimeout = std::chrono::milliseconds(500);
    ReportOutcome outcome = RunReport(options);
    EXPECT_TRUE(outcome.infAcknowledged);
    EXPECT_TRUE(outcome.logSent);
    EXPECT_FALSE(outcome.logAcknowledged);
    EXPECT_EQ(outcome.logFilesDeleted, 0u);
    EXPECT_EQ(f.LogsLeft(), std::vector<std::string>{"a.log"});
}

TEST(ReportUpload, ChannelNameWithACommaIsSentUnchanged) {
    ReportFixture f;
    TestReportServer server(f.output);
    f.Log("a.log", "with comma\n");
    ReportOutcome outcome = RunReport(f.Options(server.port(), "px,beta"));
    EXPECT_TRUE(outcome.logAcknowledged);
    server.WaitForLines(2);
    auto stored = f.StoredByKind("px_beta");
    EXPECT_EQ(stored["inf"], kTestSurvey);
    EXPECT_EQ(stored["log/a.log"], "with comma\n");
}

// A report thread that the system refuses: no uploads, the caller gets nothing and goes on.
TEST(ReportUpload, AThreadThatCannotBeStartedIsSkipped) {
    ReportFixture f;
    raknet::UdpSocket silent;
    ASSERT_TRUE(silent.Open({0x7F000001, 0}));
    {
        testsupport::RefusedThreads refused;
        EXPECT_EQ(StartReportThread(f.Options(silent.LocalAddress().port)), nullptr);
    }
    auto thread = StartReportThread(f.Options(silent.LocalAddress().port));
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->Started());
}

TEST(ReportUpload, LostFirstOrderedDatagramAndItsNakDelayTheDeletionUntilTheServerHasTheLogs) {
    // The first datagram after the handshake carries the connection's first ordered
    // message; it is lost, and so is the server's NAK for it. The later datagrams with the
    // survey and the logs are acknowledged at once, but the server holds them back until
    // the first one arrives: that acknowledgement is not delivery. The logs may go only
    // once the lost datagram was resent and the server has stored them. Against the
    // server inside this process and against the report-server program.
    for (const bool program : {false, true}) {
        SCOPED_TRACE(program ? "report-server program" : "report server in the test");
        ReportFixture f;
        std::optional<TestReportServer> inProcess;
        std::optional<ReportServerProcess> process;
        std::uint16_t port = 0;
        if (program) {
            process.emplace(f.output);
            port = process->port();
        } else {
            inProcess.emplace(f.output);
            port = inProcess->port();
        }
        ASSERT_NE(port, 0);
        f.Log("a.log", "first log\n");
        f.Log("b.log", Noise(20000, 5));
        bool lostFirst = false, lostNak = false;  // the relay's thread only
        testsupport::UdpRelay relay(port, [&](Way way, std::span<const std::uint8_t> data) {
            if (way == Way::ToServer && !lostFirst && CarriesMessage(data, raknet::ID_NEW_INCOMING_CONNECTION))
                return lostFirst = true;
            if (way == Way::ToClient && lostFirst && !lostNak && IsNak(data)) return lostNak = true;
            return false;
        });
        ReportOutcome outcome = RunReport(f.Options(relay.port()));
        EXPECT_EQ(relay.Lost(Way::ToServer), 1);
        EXPECT_EQ(relay.Lost(Way::ToClient), 1);
        EXPECT_TRUE(outcome.logAcknowledged);
        EXPECT_EQ(outcome.logFilesDeleted, 2u);
        EXPECT_TRUE(f.LogsLeft().empty());
        f.WaitForStored(3);
        auto stored = f.StoredByKind();
        EXPECT_EQ(stored["inf"], kTestSurvey);
        EXPECT_EQ(stored["log/a.log"], "first log\n");
        EXPECT_TRUE(stored["log/b.log"] == Noise(20000, 5));
    }
}

TEST(ReportUpload, RandomLossNeverDeletesALogTheServerLacks) {
    // Every datagram both ways, handshake included, is lost with a chance of one in ten,
    // over many seeds, against the server in this process and the report-server program in
    // turn. Whatever happens, a log file is gone only if the server stored it.
    constexpr unsigned kSeeds = 16;
    unsigned delivered = 0;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        ReportFixture f;
        std::optional<TestReportServer> inProcess;
        std::optional<ReportServerProcess> process;
        if (seed % 2) {
            process.emplace(f.output);
        } else {
            inProcess.emplace(f.output);
        }
        const std::uint16_t port = process ? process->port() : inProcess->port();
        ASSERT_NE(port, 0);
        f.Log("a.log", "seed " + std::to_string(seed) + "\n");
        f.Log("b.log", Noise(6000, seed));
        testsupport::UdpRelay relay(port, [rng = std::mt19937(seed)](Way, std::span<const std::uint8_t>) mutable {
            return rng() % 10 == 0;
        });
        ReportOptions options = f.Options(relay.port());
        options.ackGrace = std::chrono::milliseconds(1500);
        options.connectionTimeout = std::chrono::milliseconds(2000);
        ReportOutcome outcome = RunReport(options);
        const auto left = f.LogsLeft();
        EXPECT_EQ(outcome.logFilesDeleted, 2u - left.size()) << "seed " << seed;
        if (!left.empty()) {
            EXPECT_EQ(left.size(), 2u) << "seed " << seed;
            EXPECT_FALSE(outcome.logAcknowledged) << "seed " << seed;
            continue;
        }
        ++delivered;
        f.WaitForStored(3);
        auto stored = f.StoredByKind();
        EXPECT_EQ(stored["log/a.log"], "seed " + std::to_string(seed) + "\n") << "seed " << seed;
        EXPECT_TRUE(stored["log/b.log"] == Noise(6000, seed)) << "seed " << seed;
    }
    // The loss is light enough to get through most of the time; otherwise this would
    // show nothing.
    EXPECT_GE(delivered, kSeeds / 2);
}

// The server as operators run it says what it did: SIGUSR1 prints a status line with its
// counters, the process carries on, and a stop prints the line once more.
TEST(ReportUpload, ServerProcessPrintsItsCountersOnSignal) {
    ReportFixture f;
    ReportServerProcess server(f.output);
    ASSERT_GT(server.pid(), 0);
    f.Log("a.log", Text(5000, 1));
    f.Log("b.log", Text(7000, 2));
    ReportOutcome outcome = RunReport(f.Options(server.port()));
    ASSERT_TRUE(outcome.logAcknowledged);
    ReportOptions wrong = f.Options(server.port());
    wrong.password = "not the password";
    EXPECT_FALSE(RunReport(wrong).connected);
    f.WaitForStored(3);

    const std::size_t before = server.Said().size();
    ASSERT_EQ(::kill(server.pid(), SIGUSR1), 0);
    const std::string said = server.WaitForSaid(std::regex("status: "), before);
    std::smatch m;
    const std::string status = said.substr(before);
    ASSERT_TRUE(std::regex_search(status, m, std::regex(R"(status: open \d+ \(established \d+\) connections 1 )"
                                                        R"(stored 2 \(inf 1, log 1, files 3, bytes (\d+)\))")))
        << status;
    EXPECT_EQ(std::stoull(m[1]), std::string(kTestSurvey).size() + 12000);
    EXPECT_NE(status.find("refused: password 1,"), std::string::npos) << status;
    EXPECT_NE(status.find("rejected messages 0,"), std::string::npos) << status;
    EXPECT_EQ(::kill(server.pid(), 0), 0);  // still serving
    // It still stores after the signal.
    f.Log("c.log", Text(100, 3));
    EXPECT_TRUE(RunReport(f.Options(server.port())).logAcknowledged);
    f.WaitForStored(5);
    EXPECT_EQ(f.Stored().size(), 5u);
}
