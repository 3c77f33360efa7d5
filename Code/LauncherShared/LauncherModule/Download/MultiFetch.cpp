/*
 * Runs every ask over one libcurl multi handle. A queue of ask indices feeds a loop that adds
 * transfers, drives them with multi_perform, and collects the finished ones. Each finished
 * transfer is checked and its body handed to deliver; a failed one is requeued with a growing
 * wait. Each Transfer holds its body and the Content-Range seen by its header callback, and the
 * easy handle points back to it through CURLOPT_PRIVATE. Easy handles go back to an idle pool for
 * the next request and are all freed by a guard when the function returns.
 */
#include "LauncherModule/Download/MultiFetch.h"


#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <strings.h>

#include "LauncherModule/Download/ByteRange.h"
#include "LauncherModule/Download/CurlHandleSetup.h"
#include "LauncherModule/Download/CurlLibrary.h"

namespace {

using Clock = std::chrono::steady_clock;

// The state of one ask across its tries; notBefore is the earliest moment a retry may start.
struct Transfer {
    std::size_t index = 0;
    int attempt = 0;
    Clock::time_point notBefore{};
    CURL* easy = nullptr;
    std::vector<std::uint8_t> body;
    std::optional<std::string> contentRange;
    bool overflow = false;
    std::uint64_t length = 0;
    std::atomic<std::uint64_t>* progress = nullptr;
    std::string rangeValue;

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const std::string_view line(data, size * count);
        // Only the final response's Content-Range counts, so a header from a redirect's answer is
        // forgotten.
        if (line.rfind("HTTP/", 0) == 0) t->contentRange.reset();  // a new response (after a redirect)
        constexpr std::string_view key = "content-range:";
        if (line.size() > key.size() && strncasecmp(line.data(), key.data(), key.size()) == 0) {
            std::string_view value = line.substr(key.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                value.remove_suffix(1);
            t->contentRange = std::string(value);
        }
        // Returning the full count tells libcurl the line was taken; any other value aborts the
        // transfer.
        return size * count;
    }
    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t n = size * count;
        // For example, with length 100, a body of 90 and a piece of 16, the total would be 106, so
        // the transfer ends. Returning 0 makes libcurl abort with a write error, and the flag lets
        // that error be reported as a bad response.
        if (t->body.size() + n > t->length) {
            t->overflow = true;  // more than asked: not the range
            return 0;
        }
        t->body.insert(t->body.end(), data, data + n);
        if (t->progress) t->progress->fetch_add(n);
        return n;
    }
};

DownloadReport Classify(CURLcode code, const DownloadLimits& limits) {
    const std::string text = TheCurl().easy_strerror(code);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return {DownloadFailure::Unreachable, 0, 0, text};
        case CURLE_OPERATION_TIMEDOUT:
            // A timeout once the run's deadline has passed is reported as the spent budget rather
            // than libcurl's text.
            if (Clock::now() >= limits.deadline) return {DownloadFailure::Stalled, 0, 0, "time budget spent"};
            return {DownloadFailure::Stalled, 0, 0, text};
        default: return {DownloadFailure::Unreachable, 0, 0, text};
    }
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { TheCurl().multi_cleanup(multi); }
};

}  // namespace

MultiFetchEnd FetchRanges(const std::vector<RangeAsk>& asks, const MultiFetchOptions& options,
                          const RangeDelivery& deliver, DownloadReport* report, MultiFetchStats* stats) {
    DownloadReport failure;
    auto fail = [&](const DownloadReport& why) {
        failure.Note(why);
        if (report) report->Note(failure);
        return MultiFetchEnd::Failed;
    };
    // No asks means nothing to do; the HTTP library is not even started.
    if (asks.empty()) return MultiFetchEnd::Complete;
    if (!HttpSessionReady()) return fail({DownloadFailure::Unreachable, 0, 0, "the HTTP library did not start"});
    std::unique_ptr<CURLM, MultiDeleter> multi(TheCurl().multi_init());
    if (!multi) return fail({DownloadFailure::Unreachable, 0, 0, "the HTTP library did not start"});
    // Zero connections is taken as one.
    const unsigned connections = std::max(1u, options.connections);
    TheCurl().multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    TheCurl().multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
    TheCurl().multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(connections));

    // The vector is sized once and never resized, so the Transfer pointers given to libcurl stay
    // valid.
    std::vector<Transfer> transfers(asks.size());
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        transfers[i].index = i;
        transfers[i].length = asks[i].length;
        transfers[i].progress = options.progress;
        waiting.push_back(i);
    }
    // Easy handles are kept and reused: each keeps what it learnt about its connection.
    std::vector<CURL*> idle;
    std::vector<CURL*> all;
    // Declared after multi, so it runs first: each handle is removed from the multi handle before
    // the handle and then the multi handle are freed.
    struct EasyCleanup {
        std::vector<CURL*>& handles;
        CURLM* multi;
        ~EasyCleanup() {
            for (CURL* easy : handles) {
                TheCurl().multi_remove_handle(multi, easy);
                TheCurl().easy_cleanup(easy);
            }
        }
    } cleanup{all, multi.get()};

    std::size_t running = 0;
    std::size_t completed = 0;
    // Returns false when no easy handle can be made or the multi handle refuses it; this ends the
    // whole fetch.
    auto start = [&](Transfer& t) -> bool {
        CURL* easy = nullptr;
        if (!idle.empty()) {
            easy = idle.back();
            idle.pop_back();
        } else {
            easy = TheCurl().easy_init();
            if (!easy) return false;
            all.push_back(easy);
        }
        const RangeAsk& ask = asks[t.index];
        t.easy = easy;
        // A retry starts from an empty body and a forgotten Content-Range and overflow, so nothing
        // of the failed try is kept.
        t.body.clear();
        t.body.reserve(static_cast<std::size_t>(ask.length));
        t.contentRange.reset();
        t.overflow = false;
        t.rangeValue = RangeValue(ByteRange{ask.offset, ask.length});
        SetDownloadRequestBasics(easy, ask.url.c_str());
        TheCurl().easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        TheCurl().easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        TheCurl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, options.limits.connectTimeoutSeconds);
        TheCurl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options.limits.lowSpeedBytesPerSecond);
        TheCurl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, options.limits.lowSpeedSeconds);
        if (options.limits.deadline != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options.limits.deadline - Clock::now());
            // At least 1 ms, because a timeout of 0 means no limit to libcurl; a deadline already
            // passed makes the request time out almost at once.
            TheCurl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
        }
        TheCurl().easy_setopt(easy, CURLOPT_RANGE, t.rangeValue.c_str());
        TheCurl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        TheCurl().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        TheCurl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
        TheCurl().easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        TheCurl().easy_setopt(easy, CURLOPT_PRIVATE, &t);
        if (TheCurl().multi_add_handle(multi.get(), easy) != CURLM_OK) return false;
        ++running;
        if (stats) ++stats->requests;
        return true;
    };

    while (completed < asks.size()) {
        if (options.stop.stop_requested()) return MultiFetchEnd::Stopped;
        const auto now = Clock::now();
        // Start what may start: the queue is in the caller's order, retries go to its end.
        for (std::size_t n = waiting.size(); n > 0 && running < connections * 2; --n) {
            const std::size_t i = waiting.front();
            waiting.pop_front();
            if (transfers[i].notBefore > now) {
                waiting.push_back(i);
                continue;
            }
            if (!start(transfers[i])) return fail({DownloadFailure::Unreachable, 0, 0, "cannot start a request"});
        }
        int active = 0;
        if (TheCurl().multi_perform(multi.get(), &active) != CURLM_OK)
            return fail({DownloadFailure::Unreachable, 0, 0, "the HTTP library failed"});
        int queued = 0;
        while (CURLMsg* message = TheCurl().multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            Transfer* t = nullptr;
            // Recovers the Transfer stored with CURLOPT_PRIVATE.
            TheCurl().easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            TheCurl().multi_remove_handle(multi.get(), easy);
            idle.push_back(easy);
            --running;
            long status = 0;
            TheCurl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            long opened = 0;
            // Counts the new connections this transfer opened; 0 when it reused one.
            TheCurl().easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened);
            if (stats) stats->connections += static_cast<std::size_t>(opened);
            const RangeAsk& ask = asks[t->index];
            DownloadReport why;
            // The overflow is checked first, because it also ends the transfer with a libcurl
            // error code.
            if (t->overflow) {
                why = {DownloadFailure::BadResponse, 0, 0, "more bytes than the range asked for"};
            } else if (code != CURLE_OK) {
                why = Classify(code, options.limits);
            } else if (status >= 400) {
                why = {DownloadFailure::HttpStatus, static_cast<int>(status), 0, "HTTP status " + std::to_string(status)};
            } else {
                const std::optional<ContentRange> range =
                    t->contentRange ? ParseContentRange(*t->contentRange) : std::nullopt;
                // For offset 100 and length 50, only a 206 naming bytes 100-149 passes; a 200
                // carrying the whole file is refused.
                if (status != 206 || !range || range->first != ask.offset || range->last != ask.offset + ask.length - 1)
                    why = {DownloadFailure::BadResponse, 0, 0, "the answer is not the range asked for"};
                else if (t->body.size() != ask.length)
                    why = {DownloadFailure::BadResponse, 0, 0, "short body"};
            }
            if (!why.Failed()) {
                ++completed;
                // The body is moved out and the Transfer's buffer left empty, so its memory is not
                // held until the end.
                std::vector<std::uint8_t> bytes = std::move(t->body);
                t->body = {};
                if (!deliver(t->index, bytes)) return fail({DownloadFailure::BadResponse, 0, 0, "refused content"});
                continue;
            }
            // Takes back the bytes this failed try added to the shared progress.
            if (options.progress) options.progress->fetch_sub(t->body.size());
            t->body = {};
            // A 4xx other than 408 (timeout) or 429 (too many requests) would come back the same,
            // so it fails the fetch at once; all other failures are retried.
            const bool clientError = why.failure == DownloadFailure::HttpStatus && why.httpStatus < 500 &&
                                     why.httpStatus != 408 && why.httpStatus != 429;
            // attempt counts the failed tries; with attempts at 3, the third failure ends the
            // fetch.
            if (++t->attempt >= options.attempts || clientError) return fail(why);
            failure.Note(why);
            // The wait doubles each time: with a retryWait of 500 ms, it is 500 ms after the first
            // failure and 1000 ms after the second.
            t->notBefore = Clock::now() + options.retryWait * (1 << (t->attempt - 1));
            waiting.push_back(t->index);
        }
        if (completed == asks.size()) break;
        int ready = 0;
        // Waits up to 100 ms for socket activity; the limit also brings the loop back to check the
        // stop request and retries that have come due.
        TheCurl().multi_poll(multi.get(), nullptr, 0, 100, &ready);
    }
    return MultiFetchEnd::Complete;
}
