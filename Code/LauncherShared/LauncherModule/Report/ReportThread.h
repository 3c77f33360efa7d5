// The report thread: once per start it sends the hardware survey ("inf") and the game's
// log files ("log") to the channel's report server over one RakNet connection, and
// deletes the sent log files once the server has acknowledged the log message and every
// message before it (only then has the server's application received it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "RakNet/UdpSocket.h"

inline constexpr std::uint16_t kReportServerPort = 34344;

struct SurveyText {
    std::string macText;  // lowercase hex of the network adapter's address, maybe empty
    std::string report;   // the survey's "key: value" lines
};

struct ReportOptions {
    std::string host;
    std::uint16_t port = kReportServerPort;
    std::string password;  // a secret: never logged
    std::string channelName;
    std::string launcherFolder;  // UTF-8, ends with "/"; the logs are below it
    std::function<SurveyText()> survey;  // runs on the report thread

    int cycles = 10;
    std::chrono::milliseconds cyclePause{300};
    // Once the messages are handed over, this much longer is waited for their
    // acknowledgement while the connection lives (a large log message takes a while).
    std::chrono::milliseconds ackGrace{6000};
    // The connection's own limit: how long the server may stay silent while our data
    // waits for its acknowledgement, and how long a goodbye is resent. Until then the
    // connection is not closed while anything reliable is unacknowledged.
    std::chrono::milliseconds connectionTimeout{10000};
    raknet::DropFilter dropFilter;  // tests only
};

struct ReportOutcome {
    bool surveyCompressed = false;
    bool connected = false;
    bool infSent = false;
    bool infAcknowledged = false;
    bool logSent = false;
    bool logAcknowledged = false;
    std::size_t logFilesPacked = 0;
    std::size_t logFilesDeleted = 0;
};

// The whole report on the calling thread; returns early when stop is requested.
ReportOutcome RunReport(const ReportOptions& options, std::stop_token stop = {});

class ReportThread {
public:
    explicit ReportThread(ReportOptions options);
    // Asks the thread to stop and waits for it (a fraction of a second).
    ~ReportThread();
    ReportThread(const ReportThread&) = delete;
    ReportThread& operator=(const ReportThread&) = delete;

    // False when the system refused the thread (logged): nothing is uploaded.
    bool Started() const { return started_; }
    bool Finished() const { return finished_.load(); }
    // Waits for the thread to end and returns what it did.
    ReportOutcome Wait();

private:
    ReportOutcome outcome_;
    std::atomic<bool> finished_{false};
    bool started_ = false;
    std::jthread thread_;
};

// Starts the report thread; never blocks. Nothing when the thread could not be started.
std::unique_ptr<ReportThread> StartReportThread(ReportOptions options);

// The start-up hook: the report thread with the channel's report server, password and
// name, the launcher folder and the hardware survey, as the application gives them. Once
// per process; the thread lives until the process ends.
void StartChannelReportThread(ReportOptions options);
// The hardware survey of this machine as the report sends it.
SurveyText CollectHardwareSurvey();
