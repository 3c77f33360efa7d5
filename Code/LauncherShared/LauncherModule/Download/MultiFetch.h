// Many ranged GET requests at once over few connections: libcurl's multi interface keeps up
// to `connections` transfers running, reuses each connection for the next request (no new
// connection and handshake per request) and multiplexes them over one HTTP/2 connection
// when an https server offers it. Used where thousands of small ranges would otherwise cost
// two sequential round trips each (the chunks of a delta update).
//
// Each answer is checked before it is handed over: a 206 whose Content-Range names exactly
// the range asked, and exactly that many bytes. A failed request is asked again a few
// times; the bytes of a request are handed to the caller, on the calling thread, only when
// all of them arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "LauncherModule/Download/DownloadReport.h"
#include "LauncherModule/Download/HttpConnection.h"

struct RangeAsk {
    std::string url;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // at least 1
};

struct MultiFetchOptions {
    unsigned connections = 4;  // transfers running at once
    int attempts = 3;          // tries per request
    std::chrono::milliseconds retryWait{500};  // before the second try, doubled after
    DownloadLimits limits;
    std::stop_token stop;
    // Raised by every byte received (lowered again by the bytes of a failed try). Optional.
    std::atomic<std::uint64_t>* progress = nullptr;
};

enum class MultiFetchEnd { Complete, Failed, Stopped };

// Called with the request's number and its bytes; false ends the fetch as failed.
using RangeDelivery = std::function<bool(std::size_t index, std::vector<std::uint8_t>& bytes)>;

struct MultiFetchStats {
    std::size_t requests = 0;     // requests made, retries included
    std::size_t connections = 0;  // connections opened (a reused one is not counted again)
};

[[nodiscard]] MultiFetchEnd FetchRanges(const std::vector<RangeAsk>& asks, const MultiFetchOptions& options,
                                        const RangeDelivery& deliver, DownloadReport* report = nullptr,
                                        MultiFetchStats* stats = nullptr);
