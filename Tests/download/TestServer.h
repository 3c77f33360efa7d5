// An HTTP file server on 127.0.0.1 (cpp-httplib, ephemeral port) that serves one file
// under any path and can be told to misbehave: drop the connection, ignore Range, stall,
// answer with an error status, announce another size, or send another slice.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ServerThread.h"

namespace httplib {
class Server;
}

struct ServedRequest {
    std::string method;
    std::string path;
    std::string range;  // the Range header as sent, empty when none
    std::string agent;  // the User-Agent header
};

struct ServerFaults {
    int headStatus = 0;                         // non-zero: HEAD answered with this status
    int getStatus = 0;                          // non-zero: GET answered with this status
    bool headWithoutLength = false;             // HEAD answered without Content-Length
    std::optional<std::uint64_t> headLength = {}; // HEAD announces this length instead
    bool ignoreRange = false;                   // GET answered 200 with the whole file
    std::int64_t shiftRange = 0;                // GET answered 206 with the asked range moved by this
    std::optional<std::uint64_t> dropAfter = {}; // each GET response ends after this many bytes
    std::optional<std::uint64_t> stallAfter = {}; // each GET response stalls after this many bytes
    int pieceDelayMicros = 0;                   // pause before each piece of 2048 bytes
    bool stallHead = false;                     // HEAD is answered only once stalls are released
};

class TestServer {
public:
    explicit TestServer(std::string content);
    ~TestServer();

    std::string Url(const std::string& path) const;
    void SetFaults(const ServerFaults& faults);
    // Lets stalled responses go on (they end, as if the connection dropped).
    void ReleaseStalls();
    std::vector<ServedRequest> Requests() const;
    void ClearRequests();
    // Body bytes sent in GET responses so far.
    std::uint64_t BytesSent() const { return bytesSent_.load(); }
    const std::string& Content() const { return *content_; }

private:
    ServerFaults Faults() const;
    void Record(ServedRequest request);

    std::shared_ptr<const std::string> content_;
    std::unique_ptr<httplib::Server> server_;
    testsupport::ServerThread serving_;
    int port_ = 0;
    mutable std::mutex mutex_;
    ServerFaults faults_;
    std::vector<ServedRequest> requests_;
    std::atomic<std::uint64_t> bytesSent_{0};
    std::atomic<bool> releaseStalls_{false};
    std::atomic<bool> stopping_{false};
};

// Bytes that differ at every position, so a byte in the wrong place shows.
std::string PatternBytes(std::size_t size, std::uint32_t seed = 1);
