#include "TestServer.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace {

constexpr std::size_t kPiece = 2048;

}  // namespace

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

TestServer::TestServer(std::string content)
    : content_(std::move(content)), server_(std::make_unique<httplib::Server>()) {
    server_->Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
        const ServerFaults faults = Faults();
        const bool head = req.method == "HEAD";
        Record({req.method, req.path, req.has_header("Range") ? req.get_header_value("Range") : "",
                req.get_header_value("User-Agent")});
        const int status = head ? faults.headStatus : faults.getStatus;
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
        std::uint64_t length = content_.size();
        if (head && faults.headLength) length = *faults.headLength;
        if (head) {
            res.set_header("Accept-Ranges", "bytes");
            if (length == 0) {  // a provider of no bytes would leave Content-Length out
                res.set_content("", "application/octet-stream");
                return;
            }
            res.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return true; });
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
        auto sent = std::make_shared<std::uint64_t>(0);
        res.set_content_provider(
            content_.size(), "application/octet-stream",
            [this, faults, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (faults.dropAfter && *sent >= *faults.dropAfter) return false;
                if (faults.stallAfter && *sent >= *faults.stallAfter) {
                    while (!releaseStalls_.load() && !stopping_.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return false;
                }
                if (faults.pieceDelayMicros > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(faults.pieceDelayMicros));
                // A shifted range may reach past the content: send what there is, then end.
                if (offset >= content_.size()) return false;
                std::size_t n = std::min({length, kPiece, content_.size() - offset});
                if (faults.dropAfter) n = std::min<std::uint64_t>(n, *faults.dropAfter - *sent);
                if (faults.stallAfter) n = std::min<std::uint64_t>(n, *faults.stallAfter - *sent);
                if (!sink.write(content_.data() + offset, n)) return false;
                *sent += n;
                bytesSent_.fetch_add(n);
                return true;
            });
    });
    // Idle connections are let go quickly, so that stopping the server does not wait.
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(1, 0);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    stopping_ = true;
    server_->stop();
    thread_.join();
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
