// The report server: a RakNet server that takes "inf" and "log" messages from launchers
// that know the password and stores them with ReportStore, one line per report.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "RakNet/ServerPeer.h"
#include "ReportStore.h"

struct ReportServerOptions {
    raknet::Address listen{0, 34344};
    std::string password;
    std::filesystem::path outputFolder = "reports";
    std::size_t maxMessageBytes = 32u << 20;  // one message, as reassembled
    // Connection slots. An idle one costs a few KiB; what the connections may hold in
    // unfinished messages is capped by maxBufferedBytes, not by their number.
    std::size_t maxConnections = 1024;
    // All connections' unfinished messages together; past it the largest holder is dropped.
    std::size_t maxBufferedBytes = 256u << 20;
    StoreLimits store;
    // Every so often a status line with the counters; zero: never.
    std::chrono::milliseconds statusInterval{60000};
    bool reportLines = true;  // a line per stored report and per refusal
    std::function<void(const std::string&)> printLine;  // default: standard output
    raknet::DropFilter dropFilter;                     // tests only
};

// What the server has done since it started: plain counts, so its memory stays the same
// however long it runs.
struct ReportServerCounters {
    std::uint64_t connections = 0;       // clients that gave the password
    std::uint64_t surveys = 0;           // "inf" messages stored
    std::uint64_t logs = 0;              // "log" messages stored
    std::uint64_t files = 0;             // files written
    std::uint64_t storedBytes = 0;       // unpacked bytes written
    std::uint64_t messageBytes = 0;      // bytes of the messages received
    std::uint64_t refusedPassword = 0;
    std::uint64_t rejectedMessages = 0;  // not a readable survey or log container
    std::uint64_t failedStores = 0;      // readable, but the store could not write it
    std::uint64_t lost = 0;              // connections that went silent or broke a limit
};

class ReportServer {
public:
    explicit ReportServer(ReportServerOptions options);
    bool Start();
    raknet::Address LocalAddress() const { return peer_.LocalAddress(); }
    const std::string& error() const { return peer_.error(); }
    // Serves until stop is requested.
    void Run(std::stop_token stop);
    void RunFor(std::chrono::milliseconds duration);
    std::size_t ReportsStored() const { return stored_; }
    const ReportServerCounters& Counters() const { return counters_; }
    const raknet::ServerPeerCounters& PeerCounters() const { return peer_.Counters(); }
    // One line: open connections and every counter, e.g.
    //   status: open 3 (established 2) connections 120 stored 240 (inf 120, log 120) ...
    std::string StatusLine() const;
    void PrintStatus() { Print(StatusLine()); }

private:
    void Handle(const raknet::ServerEvent& event);
    void Print(const std::string& line);

    ReportServerOptions options_;
    raknet::ServerPeer peer_;
    std::size_t stored_ = 0;
    ReportServerCounters counters_;
    std::chrono::steady_clock::time_point nextStatus_;
};

raknet::ServerOptions MakeServerPeerOptions(const ReportServerOptions& options);
