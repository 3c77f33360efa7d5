// demo-server: the channel's side of the launcher demo, on 127.0.0.1.
//
//   demo-server --files <published folder> --page <start page folder>
//               [--host 127.0.0.1] [--port 8080] [--telemetry-port 8082]
//               [--telemetry-log <file>] [--access-log <file>]
//               [--game-version V] [--auto-login] [--rate-kib N]
//
//   http://host:port/client/index      the start page (index.html of the page folder)
//   http://host:port/client/<file>     the page's other files
//   http://host:port/px/<file>         the published game files (HEAD, byte ranges)
//   http://host:telemetry-port/plugin_watch.htm?data=...   launch steps, one line each
//                                      appended to the telemetry log
//
// The start page learns the game version and whether to log a demo player in by itself
// (for runs without a person at the screen) from two markers in index.html that the
// server fills in: {{GAME_VERSION}} and {{AUTO_LOGIN}} (true or false).
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "StaticFiles.h"

namespace {

httplib::Server* pageServer = nullptr;
httplib::Server* telemetryServer = nullptr;

void StopOnSignal(int) {
    if (pageServer) pageServer->stop();
    if (telemetryServer) telemetryServer->stop();
}

struct Options {
    std::string host = "127.0.0.1";
    int port = 8080;
    int telemetryPort = 8082;
    std::filesystem::path files, page, telemetryLog, accessLog;
    std::string gameVersion = "1";
    std::size_t rateKib = 0;  // per connection; 0: as fast as loopback goes
    bool autoLogin = false;
};

void ReplaceAll(std::string& text, const std::string& marker, const std::string& value) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
}

[[noreturn]] void Usage(const char* message) {
    std::fprintf(stderr, "demo-server: %s\n", message);
    std::fprintf(stderr,
                 "usage: demo-server --files DIR --page DIR [--host H] [--port N] [--telemetry-port N]\n"
                 "                   [--telemetry-log FILE] [--access-log FILE] [--game-version V] [--auto-login]\n"
                 "                   [--rate-kib N]\n");
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--files") options.files = value();
        else if (arg == "--page") options.page = value();
        else if (arg == "--host") options.host = value();
        else if (arg == "--port") options.port = std::stoi(value());
        else if (arg == "--telemetry-port") options.telemetryPort = std::stoi(value());
        else if (arg == "--telemetry-log") options.telemetryLog = value();
        else if (arg == "--access-log") options.accessLog = value();
        else if (arg == "--game-version") options.gameVersion = value();
        else if (arg == "--auto-login") options.autoLogin = true;
        else if (arg == "--rate-kib") options.rateKib = std::stoul(value());
        else Usage(("unknown argument " + arg).c_str());
    }
    if (options.files.empty() || options.page.empty()) Usage("--files and --page are required");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    std::mutex logMutex;
    std::ofstream accessLog;
    if (!options.accessLog.empty()) accessLog.open(options.accessLog, std::ios::app);
    auto log = [&](const std::string& line) {
        std::lock_guard lock(logMutex);
        std::cout << line << std::endl;
        if (accessLog) accessLog << line << std::endl;
    };

    httplib::Server pages;
    pages.Get("/client/index", [&](const httplib::Request& request, httplib::Response& response) {
        std::ifstream in(options.page / "index.html", std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (body.empty()) {
            response.status = 404;
            return;
        }
        ReplaceAll(body, "{{GAME_VERSION}}", options.gameVersion);
        ReplaceAll(body, "{{AUTO_LOGIN}}", options.autoLogin ? "true" : "false");
        response.set_header("Cache-Control", "no-store");
        response.set_content(body, "text/html; charset=utf-8");
        log("GET " + request.path + " (start page)");
    });
    ServeFolder(pages, "/client/", options.page, log);
    ServeFolder(pages, "/px/", options.files, log, options.rateKib * 1024);

    httplib::Server telemetry;
    std::ofstream telemetryLog;
    if (!options.telemetryLog.empty()) telemetryLog.open(options.telemetryLog, std::ios::app);
    telemetry.Get("/plugin_watch.htm", [&](const httplib::Request& request, httplib::Response& response) {
        std::string data = request.get_param_value("data");
        {
            std::lock_guard lock(logMutex);
            std::cout << "telemetry " << data << std::endl;
            if (telemetryLog) telemetryLog << data << std::endl;
        }
        response.set_content("ok", "text/plain");
    });

    // Plain SO_REUSEADDR instead of the library's SO_REUSEPORT: a restarted server (or
    // another one, such as nginx) can take the port while old connections wait out
    // TIME_WAIT, and a second server still finds the port taken while this one runs.
    for (httplib::Server* server : {&pages, &telemetry}) {
        server->set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }
    pageServer = &pages;
    telemetryServer = &telemetry;
    std::signal(SIGINT, StopOnSignal);
    std::signal(SIGTERM, StopOnSignal);

    // Port 0 takes any free port; the line below names the ports taken, so that scripts
    // (Tools/edition/try-edition) can serve on a port nobody else uses.
    const auto bind = [&](httplib::Server& server, int& port) {
        if (port == 0) {
            port = server.bind_to_any_port(options.host.c_str());
            return port > 0;
        }
        return server.bind_to_port(options.host.c_str(), port);
    };
    if (!bind(pages, options.port)) {
        std::fprintf(stderr, "demo-server: cannot listen on %s:%d (is the port busy?)\n", options.host.c_str(),
                     options.port);
        return 1;
    }
    if (!bind(telemetry, options.telemetryPort)) {
        std::fprintf(stderr, "demo-server: cannot listen on %s:%d (is the port busy?)\n", options.host.c_str(),
                     options.telemetryPort);
        return 1;
    }
    std::cout << "demo-server: start page http://" << options.host << ":" << options.port << "/client/index, files "
              << options.files << ", telemetry port " << options.telemetryPort << std::endl;
    std::thread telemetryThread;
    try {
        telemetryThread = std::thread([&] { telemetry.listen_after_bind(); });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "demo-server: cannot start the telemetry thread: %s\n", error.what());
        return 1;
    }
    pages.listen_after_bind();
    telemetry.stop();
    telemetryThread.join();
    return 0;
}
