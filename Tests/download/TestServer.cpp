/*
 * An HTTP test server: it serves one shared content string under every path, records each request,
 * and answers according to the faults currently set. Each request copies the faults under the
 * mutex on arrival, so SetFaults affects requests that arrive after it. Every stall is a loop that
 * polls releaseStalls_ and stopping_ every 5 ms, so either ReleaseStalls or destruction ends it.
 * The body goes out through ServeBytes, whose per-piece callback applies the drop, stall and delay
 * faults and adds the bytes sent to bytesSent_.
 */
#include "TestServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "RangeServing.h"

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // Each byte is the top 8 bits of the next state of a 32-bit linear congruential sequence, so
    // the same size and seed always give the same bytes.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

TestServer::TestServer(std::string content)
    : content_(std::make_shared<const std::string>(std::move(content))), server_(std::make_unique<httplib::Server>()) {
    server_->Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
        const ServerFaults faults = Faults();
        // In cpp-httplib, HEAD requests are dispatched to GET handlers, hence the method check.
        const bool head = req.method == "HEAD";
        Record({req.method, req.path, req.has_header("Range") ? req.get_header_value("Range") : "",
                req.get_header_value("User-Agent")});
        const int status = head ? faults.headStatus : faults.getStatus;
        // A non-zero fault status replaces the whole answer with a small HTML error page.
        if (status != 0) {
            res.status = status;
            res.set_content("<html>error page</html>", "text/html");
            return;
        }
        if (head && faults.headWithoutLength) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 sink.done();
                                                 return true;
                                             });
            return;
        }
        if (head && faults.stallHead) {
            while (!releaseStalls_.load() && !stopping_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (head) {
            testsupport::AnswerHead(res, faults.headLength ? *faults.headLength : content_->size());
            return;
        }
        if (faults.ignoreRange) {
            res.status = 200;
        } else if (faults.shiftRange != 0 && !req.ranges.empty()) {
            // The server's range handling reads the parsed ranges; answering another slice
            // than the one asked means changing them before the response is written.
            auto& ranges = const_cast<httplib::Request&>(req).ranges;
            ranges[0].first += faults.shiftRange;
            ranges[0].second += faults.shiftRange;
        }
        testsupport::ServeBytes(
            res, content_,
            [this, faults](std::uint64_t sent) -> std::uint64_t {
                if (faults.dropAfter && sent >= *faults.dropAfter) return 0;
                if (faults.stallAfter && sent >= *faults.stallAfter) {
                    while (!releaseStalls_.load() && !stopping_.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return 0;
                }
                if (faults.pieceDelayMicros > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(faults.pieceDelayMicros));
                std::uint64_t allowed = testsupport::kNoPieceLimit;
                if (faults.dropAfter) allowed = std::min(allowed, *faults.dropAfter - sent);
                if (faults.stallAfter) allowed = std::min(allowed, *faults.stallAfter - sent);
                return allowed;
            },
            &bytesSent_);
    });
    // Idle connections are let go quickly, so that stopping the server does not wait.
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(1, 0);
    // The short keep-alive and read timeouts let idle connections close within about a second.
    port_ = serving_.Start(*server_);
    // Start gives a port of zero or less when the server cannot listen, and then construction
    // fails.
    if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
}

TestServer::~TestServer() {
    // stopping_ is set first so that handlers waiting in a stall loop return and Stop can finish.
    stopping_ = true;
    serving_.Stop();
}

std::string TestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::SetFaults(const ServerFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

ServerFaults TestServer::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void TestServer::ReleaseStalls() { releaseStalls_ = true; }

void TestServer::Record(ServedRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<ServedRequest> TestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TestServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}
