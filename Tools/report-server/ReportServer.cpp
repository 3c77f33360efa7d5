/*
 * Runs the report server on top of raknet::ServerPeer. The constructor derives the peer's limits
 * from the options. RunFor alternates between letting the peer work and draining its events.
 * Handle turns each event into counter updates; for a message it parses with ParseReportMessage
 * and then writes with StoreReport. Counters and stored_ change only in Handle, and StatusLine
 * reads them together with the peer's own counters.
 */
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
    // Per-connection buffer is one whole message plus 1 MiB of headroom, so the default 32 MiB
    // gives 33 MiB.
    o.limits.maxBufferedBytes = options.maxMessageBytes + (1u << 20);
    o.limits.maxSplitsInProgress = 4;
    o.limits.maxOrderedWaiting = 256;
    // This cap covers all connections together and is separate from the per-connection limits
    // above.
    o.maxTotalBufferedBytes = options.maxBufferedBytes;
    o.dropFilter = options.dropFilter;
    return o;
}

// Members initialise in declaration order, so peer_ reads options_ after the move has filled it,
// not the moved-from parameter. The first status line is due one interval after construction.
ReportServer::ReportServer(ReportServerOptions options)
    : options_(std::move(options)),
      peer_(MakeServerPeerOptions(options_)),
      nextStatus_(std::chrono::steady_clock::now() + options_.statusInterval) {}

std::string ReportServer::StatusLine() const {
    const ReportServerCounters& c = counters_;
    const raknet::ServerPeerCounters& p = peer_.Counters();
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    return "status: open " + n(peer_.ConnectionCount()) + " (established " + n(peer_.EstablishedCount()) +
           ") connections " + n(c.connections) + " stored " + n(c.surveys + c.logs) + " (inf " + n(c.surveys) +
           ", log " + n(c.logs) + ", files " + n(c.files) + ", bytes " + n(c.storedBytes) + ") received " +
           n(c.messageBytes) + " bytes in messages, " + n(p.datagrams) + " datagrams; refused: password " +
           n(c.refusedPassword) + ", full " + n(p.refusedFull) + ", already connected " + n(p.refusedAlready) +
           ", rejected messages " + n(c.rejectedMessages) + ", failed stores " + n(c.failedStores) +
           "; handshakes " + n(p.handshakes) + " (expired " + n(p.handshakesExpired) + ", displaced " +
           n(p.evicted) + "), protocol breaks " + n(p.protocolBreaks) + ", over buffer budget " + n(p.overBudget) +
           ", lost " + n(c.lost) + "; buffered " + n(peer_.BufferedBytes()) + " bytes";
}

bool ReportServer::Start() { return peer_.Start(); }

void ReportServer::Print(const std::string& line) {
    if (options_.printLine) {
        options_.printLine(line);
    } else {
        // Flushing after each line makes output appear at once even when stdout is piped.
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

void ReportServer::Run(std::stop_token stop) {
    while (!stop.stop_requested()) RunFor(std::chrono::milliseconds(100));
}

void ReportServer::RunFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    // A do-while gives the peer and the event queue at least one pass, even for a zero duration.
    do {
        peer_.RunFor(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        while (auto event = peer_.NextEvent()) Handle(*event);
        const auto now = std::chrono::steady_clock::now();
        // A zero or negative interval turns status lines off. Rescheduling from now, not from
        // nextStatus_, keeps a late check from firing several lines in a row.
        if (options_.statusInterval.count() > 0 && now >= nextStatus_) {
            PrintStatus();
            nextStatus_ = now + options_.statusInterval;
        }
    } while (std::chrono::steady_clock::now() < end);
}

void ReportServer::Handle(const raknet::ServerEvent& event) {
    using Type = raknet::ServerEvent::Type;
    const std::string from = event.address.ToString();
    // Connection events only count or print and return; only Message falls through to parsing.
    switch (event.type) {
        case Type::NewConnection:
            ++counters_.connections;
            return;
        case Type::Disconnected:
            return;
        case Type::PasswordRefused:
            ++counters_.refusedPassword;
            if (options_.reportLines) Print("refused " + from + ": wrong password");
            return;
        case Type::ConnectionLost:
            ++counters_.lost;
            if (options_.reportLines) Print("lost " + from);
            return;
        case Type::Message:
            break;
    }
    // Counted before parsing, so rejected messages add to messageBytes too.
    counters_.messageBytes += event.data.size();
    auto message = ParseReportMessage(event.data, options_.store);
    if (!message) {
        ++counters_.rejectedMessages;
        if (options_.reportLines)
            Print("rejected message from " + from + " (" + std::to_string(event.data.size()) + " bytes): " +
                  message.error());
        return;
    }
    const ReportMessage& m = message.value();
    auto stored = StoreReport(m, options_.outputFolder, std::time(nullptr), options_.store);
    if (!stored) {
        ++counters_.failedStores;
        // Store failures are printed even when reportLines is off.
        Print("failed " + m.kind + " from " + from + ": " + stored.error());
        return;
    }
    ++stored_;
    const StoredReport& s = stored.value();
    // Any kind other than "inf" is counted as a log.
    ++(m.kind == "inf" ? counters_.surveys : counters_.logs);
    counters_.files += s.files;
    counters_.storedBytes += s.bytes;
    if (!options_.reportLines) return;
    std::string line = m.kind + " from " + from + " mac=" + SafeComponent(m.mac, "no-mac") +
                       " channel=" + SafeComponent(m.channel, "no-channel") + ": ";
    if (m.kind == "inf") {
        line += std::to_string(s.bytes) + " bytes";
    } else {
        line += std::to_string(s.files) + " files, " + std::to_string(s.bytes) + " bytes";
        // The unreadable count is reported only for log reports and only when it is nonzero.
        if (s.skipped) line += ", " + std::to_string(s.skipped) + " unreadable";
    }
    Print(line + " -> " + s.path.string());
}
