// One HTTP connection of a download (one libcurl easy handle): the HEAD request that
// learns a file's size and the ranged GET requests that move its bytes into a sink.
// A connection belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "LauncherModule/Download/ByteRange.h"
#include "LauncherModule/Download/ByteSink.h"
#include "LauncherModule/Download/DownloadReport.h"

// Time limits so that a dead, stalled or trickling server cannot hold a download forever.
// Every request (HEAD included) that runs into one ends like a failed read.
struct DownloadLimits {
    long connectTimeoutSeconds = 20;
    long lowSpeedBytesPerSecond = 1024;  // an average below this ...
    long lowSpeedSeconds = 30;           // ... over this many seconds ends the transfer
    // No request of the download goes on past this moment (the run's overall time budget).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

enum class TransferEnd {
    Finished,     // the server ended the response, or the sink had all it asked for
    ReadFailed,   // connection lost, timed out, or otherwise broken
    Refused,      // the response was not the range asked for (status, Content-Range)
    WriteFailed,  // the sink could not store the bytes
    Stopped,      // the caller's stop request ended the transfer
};

// The process-wide HTTP session (libcurl's global state), set up on first use with the
// agent name "OrinDownload". False when it cannot be set up.
bool HttpSessionReady();
inline constexpr const char* kDownloadAgent = "OrinDownload";
// How much one socket read may bring. Larger than the 2048-byte chunks the resume records
// count in: fewer system calls per byte, the same resume granularity (see SegmentSink).
// On a fast link a read of 1 MiB takes what has queued up on the socket at once (a sixth of
// the reads and polls of 64 KiB); libcurl still hands the body on in pieces of 16 KiB.
inline constexpr std::size_t kReceiveBufferBytes = 1024 * 1024;

// What a HEAD answer tells about a file: its size and a validator that changes when the
// file does (the ETag, else the Last-Modified date; empty when the server sends neither).
struct RemoteFileIdentity {
    std::uint64_t size = 0;
    std::string validator;
    bool operator==(const RemoteFileIdentity&) const = default;
};

class HttpConnection {
public:
    // Only http and https URLs are accepted. Proxies come from the environment (http_proxy,
    // https_proxy, no_proxy), as for other programs of the system.
    HttpConnection(std::string url, const DownloadLimits& limits, std::stop_token stop);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool Ready() const;

    // HEAD: the Content-Length of the answer; nothing when the request fails, the server
    // answers with an error status, or there is no Content-Length.
    std::optional<std::uint64_t> QuerySize();
    // The same HEAD request, with the answer's validator.
    std::optional<RemoteFileIdentity> QueryIdentity();

    // GET with one Range header. The response is checked (AcceptRangeResponse) before any
    // byte reaches the sink; the bytes are handed over as they are received, in blocks of
    // at most kReceiveBufferBytes. *detail receives a short text about a failure.
    TransferEnd Get(const ByteRange& range, std::uint64_t fileSize, ByteSink& sink, std::string* detail);

    // Whether the caller asked to stop.
    bool StopRequested() const { return stop_.stop_requested(); }

    // Why the last request (QuerySize or Get) failed; None after a success or a stop.
    const DownloadReport& Failure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::stop_token stop_;
};

// True when the URL can be split into scheme, host and path and is http or https.
bool IsDownloadableUrl(const std::string& url);
