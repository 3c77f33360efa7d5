#include "LauncherModule/Report/ReportThread.h"

#include <pthread.h>

#include <cstdio>
#include <optional>

#include "Common/Log.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Report/ReportPacking.h"
#include "RakNet/ClientPeer.h"

namespace {

using raknet::ClientEvent;
using raknet::ClientPeer;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSlice{50};

std::span<const std::uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

ReportOutcome RunReport(const ReportOptions& options, std::stop_token stop) {
    ReportOutcome outcome;
    const SurveyText survey = options.survey ? options.survey() : SurveyText{};
    auto compressed = CompressForReport(AsBytes(survey.report));
    if (!compressed) return outcome;
    outcome.surveyCompressed = true;
    auto infMessage = BuildReportMessage("inf", survey.macText, options.channelName, *compressed);

    std::vector<GameLogFile> logs = CollectGameLogs(options.launcherFolder + kGameLogFolder);
    LogContainer container = WriteLogContainer(logs);
    std::optional<std::vector<std::uint8_t>> logMessage;
    if (!container.bytes.empty()) {
        logMessage = BuildReportMessage("log", survey.macText, options.channelName, container.bytes);
        outcome.logFilesPacked = logs.size();
    }

    raknet::ClientOptions clientOptions;
    clientOptions.dropFilter = options.dropFilter;
    clientOptions.deadTimeout = options.connectionTimeout;
    ClientPeer peer(clientOptions);
    if (!peer.Start()) {
        std::printf("Failed to start rakPeer! Quitting\n");
        return outcome;
    }
    if (!peer.Connect(options.host, options.port, options.password))
        std::printf("Failed connect call for %s.\n", options.host.c_str());

    std::optional<std::uint32_t> infReceipt, logReceipt;
    bool closed = false;
    auto handle = [&](const ClientEvent& event) {
        switch (event.type) {
            case ClientEvent::Type::Connected:
                outcome.connected = true;
                std::printf("Connection established for %s.\n", options.host.c_str());
                infReceipt = peer.Send(infMessage);
                outcome.infSent = infReceipt.has_value();
                LogMessage("inf sent.\n");
                if (logMessage) {
                    logReceipt = peer.Send(*logMessage);
                    outcome.logSent = logReceipt.has_value();
                    LogMessage("log sent.\n");
                }
                break;
            case ClientEvent::Type::ReceiptAcked:
                if (infReceipt && event.receipt == *infReceipt) outcome.infAcknowledged = true;
                if (logReceipt && event.receipt == *logReceipt) {
                    // The receipt comes only once this message and everything sent before
                    // it are acknowledged: the server's ordered channel has released it to
                    // the server's application. Only now may the files go.
                    outcome.logAcknowledged = true;
                    for (std::size_t i = 0; i < logs.size(); ++i)
                        if (container.stored[i] && DeleteSentLog(logs[i])) ++outcome.logFilesDeleted;
                }
                break;
            case ClientEvent::Type::Message:
                break;
            default:  // refused, failed, lost or closed
                closed = true;
                break;
        }
    };
    auto done = [&] {
        return closed || stop.stop_requested() ||
               (outcome.connected && outcome.infAcknowledged && (!logMessage || outcome.logAcknowledged));
    };
    auto runUntil = [&](Clock::time_point end) {
        while (!done() && Clock::now() < end) {
            peer.RunFor(std::min(kSlice, std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now())));
            while (auto event = peer.NextEvent()) handle(*event);
        }
    };

    const auto start = Clock::now();
    for (int cycle = 0; cycle < options.cycles && !done(); ++cycle) runUntil(start + (cycle + 1) * options.cyclePause);
    // A message handed over but not yet acknowledged gets a little longer, while the
    // connection lives; without an acknowledgement the log files stay for the next start.
    if (outcome.connected && !done()) runUntil(Clock::now() + options.ackGrace);

    // The goodbye goes out behind everything sent before it. The peer closes once all of
    // it is acknowledged (it keeps resending until then) or its own time limit passes;
    // closing earlier would abandon messages the server still lacks. A log receipt that
    // arrives meanwhile still counts.
    if (peer.state() == ClientPeer::State::Connected) {
        peer.Disconnect();
        while (peer.state() != ClientPeer::State::Closed && !stop.stop_requested()) {
            peer.RunFor(kSlice);
            while (auto event = peer.NextEvent()) handle(*event);
        }
    }
    return outcome;
}

ReportThread::ReportThread(ReportOptions options) {
    started_ = StartThread(thread_, "report", [this, options = std::move(options)](std::stop_token stop) {
        // The survey and the upload start with the launcher, and nothing waits for them.
        RunThisThreadInBackground();
        outcome_ = RunReport(options, stop);
        finished_.store(true);
    });
    if (started_) pthread_setname_np(thread_.native_handle(), "ReportUpload");
}

ReportThread::~ReportThread() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

ReportOutcome ReportThread::Wait() {
    if (thread_.joinable()) thread_.join();
    return outcome_;
}

std::unique_ptr<ReportThread> StartReportThread(ReportOptions options) {
    auto thread = std::make_unique<ReportThread>(std::move(options));
    if (!thread->Started()) return nullptr;  // logged; no reports this time
    return thread;
}
