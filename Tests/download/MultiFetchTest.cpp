// Many ranged requests at once: what is handed over, that answers other than the asked
// range are refused, and that the requests share a few connections.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "LauncherModule/Download/MultiFetch.h"
#include "DownloadTestSupport.h"
#include "TestServer.h"

namespace {

// Large enough for every ask: the 40th starts at 39 * 1500 + 7 = 58507 and ends 1039 bytes later.
constexpr std::size_t kSize = 200000;

// Ask i starts at i * 1500 + 7 and is 1000 + i bytes long. Because every length stays under the
// 1500-byte spacing for these counts, the ranges never overlap and each has its own length, so
// bytes handed over under the wrong index do not match.
std::vector<RangeAsk> Asks(const TestServer& server, std::size_t count) {
    std::vector<RangeAsk> asks;
    for (std::size_t i = 0; i < count; ++i) asks.push_back({server.Url("/p.pack"), i * 1500 + 7, 1000 + i});
    return asks;
}

}  // namespace

// The callback must see each index exactly once. Returning true lets the fetch go on. The bytes
// must equal the server's content at that offset, progress must add up to the sum of the lengths,
// and each ask must cost exactly one request.
TEST(MultiFetch, HandsOverEveryRangeOnceAndReusesConnections) {
    TestServer server(PatternBytes(kSize));
    const std::vector<RangeAsk> asks = Asks(server, 40);
    MultiFetchOptions options;
    options.connections = 3;
    std::atomic<std::uint64_t> progress{0};
    options.progress = &progress;
    std::map<std::size_t, std::string> got;
    MultiFetchStats stats;
    const MultiFetchEnd end = FetchRanges(
        asks, options,
        [&](std::size_t i, std::vector<std::uint8_t>& bytes) {
            EXPECT_EQ(got.count(i), 0u);
            got[i].assign(bytes.begin(), bytes.end());
            return true;
        },
        nullptr, &stats);
    ASSERT_EQ(end, MultiFetchEnd::Complete);
    ASSERT_EQ(got.size(), asks.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        EXPECT_EQ(got[i], server.Content().substr(asks[i].offset, asks[i].length)) << i;
        total += asks[i].length;
    }
    EXPECT_EQ(progress.load(), total);
    EXPECT_EQ(stats.requests, asks.size());
    // Forty requests over few connections (the test server closes one after five requests).
    EXPECT_LE(stats.connections, asks.size() / 4);
    // Only GET requests reach the server, so the fetch never asks for the size separately.
    for (const ServedRequest& request : server.Requests()) EXPECT_EQ(request.method, "GET");  // no size requests
}

// While the fetch runs, the callback adds up what LookAtSocketsTo reports for sockets to the
// server's port. None of them may be inheritable.
TEST(MultiFetch, ItsConnectionsAreNotInheritedByStartedPrograms) {
    TestServer server(PatternBytes(kSize));
    const int port = downloadtest::PortOf(server.Url("/p.pack"));
    downloadtest::SocketsToPort sockets;
    const MultiFetchEnd end = FetchRanges(Asks(server, 8), MultiFetchOptions{},
                                          [&](std::size_t, std::vector<std::uint8_t>&) {
                                              const downloadtest::SocketsToPort now =
                                                  downloadtest::LookAtSocketsTo(port);
                                              sockets.seen += now.seen;
                                              sockets.inheritable += now.inheritable;
                                              return true;
                                          });
    ASSERT_EQ(end, MultiFetchEnd::Complete);
    // A non-zero count shows that the inheritance check really ran against live sockets.
    EXPECT_GT(sockets.seen, 0) << "the fetch's sockets were looked at";
    EXPECT_EQ(sockets.inheritable, 0);
}

TEST(MultiFetch, RefusesAnswersThatAreNotTheAskedRange) {
    struct Case {
        const char* name;
        ServerFaults faults;
        DownloadFailure failure;
    };
    // Answers with the wrong range (a whole-file 200 or a shifted 206) are BadResponse. A body cut
    // short is Unreachable, and an error status is HttpStatus. With two attempts, a short wait, no
    // delivery and progress back at zero, even retried failures must leave no trace.
    const Case cases[] = {
        {"200 with the whole file", {.ignoreRange = true}, DownloadFailure::BadResponse},
        {"another slice", {.shiftRange = 100}, DownloadFailure::BadResponse},
        {"short body", {.dropAfter = 300}, DownloadFailure::Unreachable},
        {"server error", {.getStatus = 500}, DownloadFailure::HttpStatus},
        {"not found, not asked again", {.getStatus = 404}, DownloadFailure::HttpStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(PatternBytes(kSize));
        server.SetFaults(c.faults);
        MultiFetchOptions options;
        options.attempts = 2;
        options.retryWait = std::chrono::milliseconds(1);
        std::atomic<std::uint64_t> progress{0};
        options.progress = &progress;
        std::size_t delivered = 0;
        DownloadReport report;
        const MultiFetchEnd end = FetchRanges(
            Asks(server, 3), options, [&](std::size_t, std::vector<std::uint8_t>&) { return ++delivered, true; },
            &report);
        EXPECT_EQ(end, MultiFetchEnd::Failed);
        EXPECT_EQ(delivered, 0u);
        EXPECT_EQ(report.failure, c.failure) << report.Describe();
        EXPECT_EQ(progress.load(), 0u);  // the bytes of refused answers are taken back
        // For 404 the three asks cost at most three requests, so a not-found range is not retried
        // despite attempts = 2.
        if (c.faults.getStatus == 404) {
            EXPECT_LE(server.Requests().size(), 3u);  // no range asked twice
        }
    }
}

TEST(MultiFetch, ACallerThatRefusesTheBytesEndsTheFetch) {
    TestServer server(PatternBytes(kSize));
    std::size_t delivered = 0;
    const MultiFetchEnd end =
        FetchRanges(Asks(server, 10), MultiFetchOptions{}, [&](std::size_t, std::vector<std::uint8_t>&) {
            // The first call returns true (1 < 2) and the second returns false (2 < 2 fails). The
            // fetch must stop with exactly two deliveries and report Failed.
            return ++delivered < 2;
        });
    EXPECT_EQ(end, MultiFetchEnd::Failed);
    EXPECT_EQ(delivered, 2u);
}

// A server that stops sending mid-answer, or trickles, is given up on by the same rate
// limits as every other download; a stop request ends a stalled fetch.
TEST(MultiFetch, StallsAndTricklesEndByTheRateLimitsAndAStopEndsAStalledFetch) {
    struct Case {
        const char* name;
        ServerFaults faults;
    };
    const Case cases[] = {
        {"stall mid-answer", {.stallAfter = 300}},
        {"trickle", {.pieceDelayMicros = 400000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(PatternBytes(kSize));
        server.SetFaults(c.faults);
        MultiFetchOptions options;
        // A single attempt must hold 100000 bytes per second over 1 second. A stall after 300
        // bytes falls short, and so does a trickle of one 2048-byte piece per 400 ms, about 5120
        // bytes per second. Both must end as Stalled.
        options.attempts = 1;
        options.limits.lowSpeedBytesPerSecond = 100000;
        options.limits.lowSpeedSeconds = 1;
        std::vector<RangeAsk> asks = {{server.Url("/p.pack"), 0, 50000}};
        std::size_t delivered = 0;
        DownloadReport report;
        const MultiFetchEnd end = FetchRanges(
            asks, options, [&](std::size_t, std::vector<std::uint8_t>&) { return ++delivered, true; }, &report);
        // Releasing the stall after the fetch returns lets the server's handler finish, so the
        // server can shut down.
        server.ReleaseStalls();
        EXPECT_EQ(end, MultiFetchEnd::Failed);
        EXPECT_EQ(delivered, 0u);
        EXPECT_EQ(report.failure, DownloadFailure::Stalled) << report.Describe();
    }

    TestServer server(PatternBytes(kSize));
    server.SetFaults({.stallAfter = 300});
    std::stop_source stop;
    std::atomic<std::uint64_t> progress{0};
    MultiFetchOptions options;
    options.stop = stop.get_token();
    options.progress = &progress;
    // The stopper waits until some bytes have arrived, so the fetch is already past connecting and
    // inside the stall, then asks it to stop. The jthread's own token ends the wait if the thread
    // is stopped first.
    std::jthread stopper([&](std::stop_token own) {
        while (progress.load() == 0 && !own.stop_requested()) std::this_thread::yield();
        stop.request_stop();
    });
    const MultiFetchEnd end =
        FetchRanges(Asks(server, 4), options, [](std::size_t, std::vector<std::uint8_t>&) { return true; });
    server.ReleaseStalls();
    EXPECT_EQ(end, MultiFetchEnd::Stopped);
}
