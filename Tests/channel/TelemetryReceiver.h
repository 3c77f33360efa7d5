// A telemetry server for the tests: a cpp-httplib server on 127.0.0.1 (ephemeral port)
// that records every request to /plugin_watch.htm. In hold mode each request stays
// unanswered until Release(), which lets tests play a hanging server.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ServerThread.h"

struct ReceivedRequest {
    std::string target;  // path and query exactly as they came over the wire
    std::string data;    // the "data" parameter as the server decodes it
    std::size_t paramCount = 0;
    std::string userAgent;
    std::string pragma;
};

class TelemetryReceiver {
public:
    enum class Mode { Answer, Hold };

    explicit TelemetryReceiver(Mode mode = Mode::Answer) : hold_(mode == Mode::Hold) {
        server_.Get("/plugin_watch.htm", [this](const httplib::Request& req, httplib::Response& res) {
            ReceivedRequest r;
            r.target = req.target;
            r.data = req.get_param_value("data");
            r.paramCount = req.params.size();
            r.userAgent = req.get_header_value("User-Agent");
            r.pragma = req.get_header_value("Pragma");
            std::unique_lock guard(lock_);
            requests_.push_back(std::move(r));
            changed_.notify_all();
            changed_.wait(guard, [this] { return !hold_; });
            res.set_content("ok", "text/plain");
        });
        server_.set_keep_alive_timeout(1);  // a kept connection must not delay the stop
        port_ = serving_.Start(server_);
    }

    ~TelemetryReceiver() {
        Release();
        serving_.Stop();
    }

    TelemetryReceiver(const TelemetryReceiver&) = delete;
    TelemetryReceiver& operator=(const TelemetryReceiver&) = delete;

    int port() const { return port_; }

    // Answers held requests and every later one at once.
    void Release() {
        std::lock_guard guard(lock_);
        hold_ = false;
        changed_.notify_all();
    }

    // Waits until at least count requests have arrived; the limit only guards against a
    // broken build hanging the test run.
    bool WaitForCount(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
    }

    std::vector<ReceivedRequest> Requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    httplib::Server server_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ReceivedRequest> requests_;
    bool hold_;
    int port_ = -1;
    testsupport::ServerThread serving_;
};

// A port on 127.0.0.1 with nobody listening: bound once to learn a free number, then closed.
inline int ClosedLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}
