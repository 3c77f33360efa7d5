// report-server: receives the launchers' hardware surveys and game logs.
//
//   report-server [--listen ADDRESS] [--port N] [--output FOLDER] [--password-file FILE]
//                 [--max-message-bytes N] [--max-connections N] [--max-buffered-bytes N]
//                 [--status-interval SECONDS] [--quiet]
//
// Defaults: port 34344 on every interface, output folder "reports", messages up to 32 MiB,
// 1024 connections, 256 MiB of unfinished messages over all connections together (past it
// the connection holding the most is dropped); a client that breaks a limit is
// disconnected.
//
// What it does shows on standard output: a line per stored report and per refusal
// (--quiet leaves these out), and a status line with its counters (open connections,
// reports, files and bytes stored, refusals) every --status-interval seconds (60; 0:
// never), on SIGUSR1, and when it stops. Several servers may share one output folder
// (see docs/operating.md for a fleet behind nginx).
//
// The password comes from --password-file (first line), else from the environment
// variable REPORT_SERVER_PASSWORD, else the channel's built-in setting; it is never put
// on the command line, where other users of the machine could read it.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ReportServer.h"
#include "ChannelSettings.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gStatus = 0;

void OnSignal(int) { gStop = 1; }
void OnStatusSignal(int) { gStatus = 1; }

int Usage() {
    std::fprintf(stderr,
                 "usage: report-server [--listen ADDRESS] [--port N] [--output FOLDER] [--password-file FILE]\n"
                 "                     [--max-message-bytes N] [--max-connections N] [--max-buffered-bytes N]\n"
                 "                     [--status-interval SECONDS] [--quiet]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ReportServerOptions options;
    options.listen = {0, 34344};
    std::string passwordFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") return Usage(), 0;
        if (arg == "--quiet") {
            options.reportLines = false;
            continue;
        }
        if (!(v = value())) return Usage();
        if (arg == "--listen") {
            in_addr addr{};
            if (inet_pton(AF_INET, v, &addr) != 1) return Usage();
            options.listen.ip = ntohl(addr.s_addr);
        } else if (arg == "--port") {
            options.listen.port = static_cast<std::uint16_t>(std::strtoul(v, nullptr, 10));
        } else if (arg == "--output") {
            options.outputFolder = v;
        } else if (arg == "--password-file") {
            passwordFile = v;
        } else if (arg == "--max-message-bytes") {
            options.maxMessageBytes = std::strtoull(v, nullptr, 10);
        } else if (arg == "--max-connections") {
            options.maxConnections = std::strtoull(v, nullptr, 10);
        } else if (arg == "--max-buffered-bytes") {
            options.maxBufferedBytes = std::strtoull(v, nullptr, 10);
        } else if (arg == "--status-interval") {
            options.statusInterval = std::chrono::milliseconds(std::strtoull(v, nullptr, 10) * 1000);
        } else {
            return Usage();
        }
    }
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        if (!std::getline(in, options.password)) {
            std::fprintf(stderr, "report-server: cannot read %s\n", passwordFile.c_str());
            return 2;
        }
    } else if (const char* env = std::getenv("REPORT_SERVER_PASSWORD")) {
        options.password = env;
    } else {
        options.password = channel_settings::kReportPassword;
    }

    ReportServer server(options);
    if (!server.Start()) {
        std::fprintf(stderr, "report-server: %s\n", server.error().c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGUSR1, OnStatusSignal);
    std::printf("report-server listening on %s, storing under %s\n", server.LocalAddress().ToString().c_str(),
                options.outputFolder.string().c_str());
    std::fflush(stdout);
    while (!gStop) {
        server.RunFor(std::chrono::milliseconds(200));
        if (gStatus) {
            gStatus = 0;
            server.PrintStatus();
        }
    }
    server.PrintStatus();
    return 0;
}
