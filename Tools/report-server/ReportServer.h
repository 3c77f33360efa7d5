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
    std::size_t maxConnections = 32;
    StoreLimits store;
    std::function<void(const std::string&)> printLine;  // default: standard output
    raknet::DropFilter dropFilter;                     // tests only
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

private:
    void Handle(const raknet::ServerEvent& event);
    void Print(const std::string& line);

    ReportServerOptions options_;
    raknet::ServerPeer peer_;
    std::size_t stored_ = 0;
};

raknet::ServerOptions MakeServerPeerOptions(const ReportServerOptions& options);
