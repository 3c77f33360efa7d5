// Launch-step telemetry against a real HTTP receiver on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "LauncherPX/GameEntryPX.h"
#include "LauncherPX/GameEntryPX_PluginWatch.h"
#include "RefusedThreads.h"
#include "TelemetryReceiver.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kGuard = 60s;  // only keeps a broken build from hanging the run

// Splits the time field out of a target, so the rest can be compared exactly.
struct SplitTarget {
    std::string withoutTime;  // the target with the time value replaced by "T"
    long long time = -1;
};

SplitTarget SplitTime(const std::string& target) {
    const std::string key = "%22time%22:";
    const auto at = target.find(key);
    if (at == std::string::npos) return {target, -1};
    const auto begin = at + key.size();
    const auto end = target.find(',', begin);
    SplitTarget split;
    split.time = std::stoll(target.substr(begin, end - begin));
    split.withoutTime = target.substr(0, begin) + "T" + target.substr(end);
    return split;
}

std::string Expected1030(const std::string& puid, const std::string& sid, const std::string& ip,
                         const std::string& net, const std::string& step = "1030") {
    return "/plugin_watch.htm?data={%22uid%22:" + puid + ",%22puid%22:" + puid +
           ",%22pid%22:77,%22sid%22:" + sid + ",%22step%22:" + step +
           ",%22type%22:0,%22time%22:T,%22ip%22:%22" + ip + "%22,%22os%22:%22Unknown%22,%22net%22:%22" +
           net + "%22,%22bro%22:%22na%22}";
}

// A channel object whose telemetry goes to the given receiver.
std::unique_ptr<GameEntryPX> EntryFor(const TelemetryReceiver& receiver) {
    auto entry = std::make_unique<GameEntryPX>();
    entry->Telemetry().SetEndpoint("127.0.0.1", receiver.port());
    return entry;
}

std::string StepOf(const ReceivedRequest& r) {
    const std::string key = "%22step%22:";
    const auto at = r.target.find(key);
    if (at == std::string::npos) return "";
    const auto begin = at + key.size();
    return r.target.substr(begin, r.target.find(',', begin) - begin);
}

// Without a telemetry thread the step is dropped and the launcher goes on; a later step
// starts the thread and is sent.
TEST(Telemetry, AThreadThatCannotBeStartedDropsTheStepOnly) {
    TelemetryReceiver receiver;
    auto entry = EntryFor(receiver);
    {
        testsupport::RefusedThreads refused;
        entry->OnLogin(u"puid=42&sid=7&ip=10.0.0.1&net=1");
        ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));
    }
    EXPECT_TRUE(receiver.Requests().empty());
    entry->OnLogin(u"puid=43&sid=8&ip=10.0.0.1&net=1");
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));
    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(SplitTime(requests[0].target).withoutTime, Expected1030("43", "8", "10.0.0.1", "1"));
}

TEST(Telemetry, LoginSendsTheExact1030Request) {
    TelemetryReceiver receiver;
    auto entry = EntryFor(receiver);

    const long long before = std::time(nullptr);
    entry->OnLogin(u"puid=42&sid=7&ip=10.0.0.1&net=1");
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));
    const long long after = std::time(nullptr);

    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const SplitTarget split = SplitTime(requests[0].target);
    EXPECT_EQ(split.withoutTime, Expected1030("42", "7", "10.0.0.1", "1"));
    EXPECT_GE(split.time, before);
    EXPECT_LE(split.time, after);
    EXPECT_EQ(requests[0].userAgent, "OrinClient");
    EXPECT_EQ(requests[0].pragma, "no-cache");
    // The server sees one parameter whose decoded text is the JSON object.
    EXPECT_EQ(requests[0].paramCount, 1u);
    EXPECT_EQ(requests[0].data.rfind("{\"uid\":42,\"puid\":42,\"pid\":77,", 0), 0u) << requests[0].data;
}

TEST(Telemetry, MissingPuidAndSidLeaveBareValuesEmpty) {
    TelemetryReceiver receiver;
    auto entry = EntryFor(receiver);

    entry->OnLogin(u"ip=1.2.3.4");
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));

    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(SplitTime(requests[0].target).withoutTime, Expected1030("", "", "1.2.3.4", ""));
}

// Steps are sent in order, each with the values of the channel object at sending time:
// while the first request hangs, two more logins change the values, and both of their
// steps carry the values of the last one.
TEST(Telemetry, LoginsSendTheirStepsInOrderWithTheValuesCurrentAtSending) {
    TelemetryReceiver receiver(TelemetryReceiver::Mode::Hold);
    auto entry = EntryFor(receiver);
    entry->Telemetry().SetTransferLimits(10s, 10min);

    entry->OnLogin(u"puid=1&sid=7&ip=10.0.0.1&net=1");
    ASSERT_TRUE(receiver.WaitForCount(1));
    entry->OnLogin(u"puid=2&net=2");
    entry->OnLogin(u"puid=3&ip=10.0.0.3");
    receiver.Release();
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));

    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(SplitTime(requests[0].target).withoutTime, Expected1030("1", "7", "10.0.0.1", "1"));
    EXPECT_EQ(SplitTime(requests[1].target).withoutTime, Expected1030("3", "7", "10.0.0.3", "2"));
    EXPECT_EQ(SplitTime(requests[2].target).withoutTime, Expected1030("3", "7", "10.0.0.3", "2"));
}

TEST(Telemetry, ResourcesReadyIsReportedOnceAndOnlyAfterLogin) {
    TelemetryReceiver receiver;
    auto entry = EntryFor(receiver);

    entry->OnLogin(u"");  // an empty query is no login
    entry->ReportResourcesReady();
    entry->ReportResourcesReady();
    EXPECT_FALSE(entry->IsReadyReported());

    entry->OnLogin(u"puid=5&sid=6&ip=7&net=8");
    for (int tick = 0; tick < 3; ++tick) entry->ReportResourcesReady();
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));
    entry->OnLogin(u"puid=9");
    entry->ReportResourcesReady();
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));

    EXPECT_TRUE(entry->IsReadyReported());
    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(StepOf(requests[0]), "1030");
    EXPECT_EQ(SplitTime(requests[1].target).withoutTime, Expected1030("5", "6", "7", "8", "1100"));
    EXPECT_EQ(StepOf(requests[2]), "1030");
}

// A step taken from the queue while nobody is logged in is dropped, not kept for later.
TEST(Telemetry, StepQueuedBeforeLoginIsDropped) {
    TelemetryReceiver receiver;
    PluginWatch watch;
    watch.SetEndpoint("127.0.0.1", receiver.port());

    watch.QueueLaunchStep("1030");
    ASSERT_TRUE(watch.WaitUntilIdle(kGuard));
    PluginWatchFields fields;
    fields.puid = u"11";
    fields.loggedIn = true;
    watch.StoreLogin(fields);
    watch.QueueLaunchStep("1100");
    ASSERT_TRUE(watch.WaitUntilIdle(kGuard));

    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(StepOf(requests[0]), "1100");
}

// Login values come from the page; whatever they hold, the request keeps its shape: one
// "data" parameter whose decoded text carries the value unchanged.
TEST(Telemetry, ValuesThatWouldChangeTheRequestArriveIntact) {
    struct Case {
        std::u16string query;
        std::string wireValue;     // the puid as it appears in the target
        std::string decodedValue;  // the puid inside the decoded data parameter
    };
    const Case cases[] = {
        {u"puid=4 2", "4%202", "4 2"},
        {u"puid=1#x", "1%23x", "1#x"},
        {u"puid=1%26sid=9", "1%2526sid%3D9", "1%26sid=9"},
        {u"puid=a\"b", "a%22b", "a\"b"},
        {u"puid=x+y", "x%2By", "x+y"},
        {u"puid=玩家", "%E7%8E%A9%E5%AE%B6", "玩家"},
        {u"puid=A-z.0_9~", "A-z.0_9~", "A-z.0_9~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wireValue);
        TelemetryReceiver receiver;
        auto entry = EntryFor(receiver);
        entry->OnLogin(c.query);
        ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));
        const auto requests = receiver.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target.rfind("/plugin_watch.htm?data={%22uid%22:" + c.wireValue +
                                               ",%22puid%22:" + c.wireValue + ",%22pid%22:77,",
                                           0),
                  0u)
            << requests[0].target;
        EXPECT_EQ(requests[0].paramCount, 1u);
        EXPECT_EQ(requests[0].data.rfind("{\"uid\":" + c.decodedValue + ",\"puid\":", 0), 0u)
            << requests[0].data;
    }
}

// With nobody listening, steps are lost and the channel object carries on; a server that
// comes up later receives the next step.
TEST(Telemetry, UnreachableServerLosesStepsAndChangesNothingElse) {
    TelemetryReceiver receiver;
    auto entry = std::make_unique<GameEntryPX>();
    entry->Telemetry().SetEndpoint("127.0.0.1", ClosedLocalPort());

    EXPECT_TRUE(entry->OnLogin(u"puid=1&sid=2"));
    entry->ReportResourcesReady();
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));
    EXPECT_TRUE(entry->IsReadyReported());
    EXPECT_EQ(entry->GetGameArguments(), u"PLATFORM=PX,puid=1,sid=2");

    entry->Telemetry().SetEndpoint("127.0.0.1", receiver.port());
    entry->OnLogin(u"puid=3");
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));
    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(SplitTime(requests[0].target).withoutTime, Expected1030("3", "2", "", ""));
}

// A server that never answers costs the telemetry thread no more than its time limit:
// the queue drains while the server still holds every request.
TEST(Telemetry, HangingServerIsLeftBehindAfterTheTimeLimit) {
    TelemetryReceiver receiver(TelemetryReceiver::Mode::Hold);
    auto entry = EntryFor(receiver);
    entry->Telemetry().SetTransferLimits(2s, 300ms);

    entry->OnLogin(u"puid=1");
    entry->ReportResourcesReady();
    ASSERT_TRUE(entry->Telemetry().WaitUntilIdle(kGuard));
    EXPECT_TRUE(receiver.WaitForCount(2));
    EXPECT_EQ(entry->GetGameArguments(), u"PLATFORM=PX,puid=1");
}

// Ending the process (the channel object's destruction) cuts a hanging transfer short
// instead of waiting for its time limit, which is set far beyond the test's timeout.
TEST(Telemetry, DestructionStopsAHangingTransfer) {
    TelemetryReceiver receiver(TelemetryReceiver::Mode::Hold);
    auto entry = EntryFor(receiver);
    entry->Telemetry().SetTransferLimits(10s, 30min);

    entry->OnLogin(u"puid=1");
    ASSERT_TRUE(receiver.WaitForCount(1));
    entry.reset();
    EXPECT_EQ(receiver.Requests().size(), 1u);  // and the cut step is not tried again
}

TEST(Telemetry, UrlPutsFieldsInTheirFixedOrder) {
    PluginWatchFields fields;
    fields.puid = u"42";
    fields.sid = u"7";
    fields.ip = u"10.0.0.1";
    fields.net = u"1";
    EXPECT_EQ(BuildPluginWatchUrl("telemetry.example", 8082, "1030", fields, 1700000000),
              "http://telemetry.example:8082/plugin_watch.htm?data={%22uid%22:42,%22puid%22:42,"
              "%22pid%22:77,%22sid%22:7,%22step%22:1030,%22type%22:0,%22time%22:1700000000,"
              "%22ip%22:%2210.0.0.1%22,%22os%22:%22Unknown%22,%22net%22:%221%22,%22bro%22:%22na%22}");
}

}  // namespace
