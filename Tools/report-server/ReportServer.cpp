#include "ReportServer.h"

#include <cstdio>
#include <ctime>

raknet::ServerOptions MakeServerPeerOptions(const ReportServerOptions& options) {
    raknet::ServerOptions o;
    o.bind = options.listen;
    o.password = options.password;
    o.maxConnections = options.maxConnections;
    // A connection may hold one message being reassembled plus a few small ones waiting.
    o.limits.maxMessageBytes = options.maxMessageBytes;
    o.limits.maxBufferedBytes = options.maxMessageBytes + (1u << 20);
    o.limits.maxSplitsInProgress = 4;
    o.limits.maxOrderedWaiting = 256;
    o.dropFilter = options.dropFilter;
    return o;
}

ReportServer::ReportServer(ReportServerOptions options)
    : options_(std::move(options)), peer_(MakeServerPeerOptions(options_)) {}

bool ReportServer::Start() { return peer_.Start(); }

void ReportServer::Print(const std::string& line) {
    if (options_.printLine) {
        options_.printLine(line);
    } else {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

void ReportServer::Run(std::stop_token stop) {
    while (!stop.stop_requested()) RunFor(std::chrono::milliseconds(100));
}

void ReportServer::RunFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        peer_.RunFor(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        while (auto event = peer_.NextEvent()) Handle(*event);
    } while (std::chrono::steady_clock::now() < end);
}

void ReportServer::Handle(const raknet::ServerEvent& event) {
    using Type = raknet::ServerEvent::Type;
    const std::string from = event.address.ToString();
    switch (event.type) {
        case Type::NewConnection:
        case Type::Disconnected:
            return;
        case Type::PasswordRefused:
            Print("refused " + from + ": wrong password");
            return;
        case Type::ConnectionLost:
            Print("lost " + from);
            return;
        case Type::Message:
            break;
    }
    auto message = ParseReportMessage(event.data, options_.store);
    if (!message) {
        Print("rejected message from " + from + " (" + std::to_string(event.data.size()) + " bytes): " +
              message.error());
        return;
    }
    const ReportMessage& m = message.value();
    auto stored = StoreReport(m, options_.outputFolder, std::time(nullptr), options_.store);
    if (!stored) {
        Print("failed " + m.kind + " from " + from + ": " + stored.error());
        return;
    }
    ++stored_;
    const StoredReport& s = stored.value();
    std::string line = m.kind + " from " + from + " mac=" + SafeComponent(m.mac, "no-mac") +
                       " channel=" + SafeComponent(m.channel, "no-channel") + ": ";
    if (m.kind == "inf") {
        line += std::to_string(s.bytes) + " bytes";
    } else {
        line += std::to_string(s.files) + " files, " + std::to_string(s.bytes) + " bytes";
        if (s.skipped) line += ", " + std::to_string(s.skipped) + " unreadable";
    }
    Print(line + " -> " + s.path.string());
}
