/*
 * Runs HTTP requests over one reusable libcurl easy handle per connection: a HEAD that yields the
 * file's size and version text, and GETs with one Range whose body is streamed into a ByteSink.
 * The heap-held Impl is the state shared with libcurl's header, body and progress callbacks; it is
 * reset at the start of each request, so Failure() always describes the latest one. Callers
 * construct the connection, check Ready(), and then call QueryIdentity or QuerySize and Get in any
 * order on the same thread, because every call blocks inside easy_perform.
 */
#include "LauncherModule/Download/HttpConnection.h"


#include <algorithm>
#include <cctype>
#include <mutex>

#include "LauncherModule/Download/CurlLibrary.h"
#include "LauncherModule/Download/CurlHandleSetup.h"

namespace {

// nameLength includes the colon, so the value starts right after it; for example, ("ETag:
// \"v1\"\r\n", 5) gives "\"v1\"" once the leading blanks and the trailing CR, LF and spaces are
// removed.
std::string HeaderValue(std::string_view line, std::size_t nameLength) {
    std::string_view value = line.substr(nameLength);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return std::string(value);
}

// Header names are matched without regard to case; the cast to unsigned char keeps std::tolower
// defined for bytes above 127.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

// call_once makes libcurl's global init run exactly once even when several worker threads start
// downloads together; the result is cached, so a failed load or init is never retried.
bool HttpSessionReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = TheCurl().loaded && TheCurl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// Lets libcurl's URL parser decide, so only a URL that parses and has an http or https scheme and
// a non-empty host is accepted; anything else makes the constructor leave the connection without a
// handle.
bool IsDownloadableUrl(const std::string& url) {
    if (!HttpSessionReady()) return false;
    CURLU* parts = TheCurl().url();
    if (!parts) return false;
    bool ok = false;
    if (TheCurl().url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (TheCurl().url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            TheCurl().url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string s = scheme;
            ok = (s == "http" || s == "https") && host[0] != '\0';
        }
        TheCurl().free(scheme);
        TheCurl().free(host);
    }
    TheCurl().url_cleanup(parts);
    return ok;
}

// libcurl holds a raw pointer to this object as its callback data, so it must keep a fixed address
// for the handle's whole life; owning it through unique_ptr guarantees that.
struct HttpConnection::Impl {
    CURL* curl = nullptr;
    std::string url;
    std::stop_token stop;
    // The max value means no time budget, and ApplyDeadline then clears the timeout.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    DownloadReport failure;  // of the request in flight / the last one

    // State of the request in flight, reset at every status line (redirects, 100 Continue).
    std::optional<std::string> contentRange;
    std::optional<std::string> contentLength;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;

    // State of a GET.
    ByteSink* sink = nullptr;
    ByteRange asked;
    std::uint64_t fileSize = 0;
    bool responseChecked = false;
    // When this is set, Get reports it in preference to libcurl's return code.
    std::optional<TransferEnd> end;  // set when our own callbacks ended the transfer
    std::string detail;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::string_view line(data, size * count);
        // Each status line, including those of redirects and interim responses, starts a new
        // response, so headers from an earlier hop can never leak into the final one.
        if (StartsWithNoCase(line, "HTTP/")) {
            self->contentRange.reset();
            self->contentLength.reset();
            self->etag.reset();
            self->lastModified.reset();
        } else if (StartsWithNoCase(line, "ETag:")) {
            self->etag = HeaderValue(line, 5);
        } else if (StartsWithNoCase(line, "Last-Modified:")) {
            self->lastModified = HeaderValue(line, 14);
        } else if (StartsWithNoCase(line, "Content-Range:")) {
            self->contentRange = HeaderValue(line, 14);
        } else if (StartsWithNoCase(line, "Content-Length:")) {
            self->contentLength = HeaderValue(line, 15);
        }
        // Returning the full count accepts the line; any other value would make libcurl abort the
        // transfer.
        return size * count;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t total = size * count;
        if (!self->sink) return total;  // a HEAD answer has no body; tolerate one anyway
        // The stop request is checked before any bytes are written, so nothing arriving after a
        // stop reaches the sink.
        if (self->stop.stop_requested()) {
            self->end = TransferEnd::Stopped;
            return CURL_WRITEFUNC_ERROR;
        }
        // The first body chunk triggers the response check, so a wrong status or range is refused
        // before a single byte goes to the sink.
        if (!self->responseChecked && !self->CheckResponse()) return CURL_WRITEFUNC_ERROR;
        switch (self->sink->Write(reinterpret_cast<const std::uint8_t*>(data), total)) {
            case SinkAnswer::More: return total;
            // The sink has everything it wanted, so the transfer is aborted on purpose; end =
            // Finished makes Get report success despite libcurl's write error.
            case SinkAnswer::Full: self->end = TransferEnd::Finished; return CURL_WRITEFUNC_ERROR;
            case SinkAnswer::Failed:
                self->end = TransferEnd::WriteFailed;
                self->failure = {DownloadFailure::WriteFailed, 0, self->sink->OsError(), "local file"};
                return CURL_WRITEFUNC_ERROR;
        }
        // An answer outside the three handled values also aborts the transfer.
        return CURL_WRITEFUNC_ERROR;
    }

    // Polled by libcurl about once a second even while nothing arrives, so a stop
    // request ends a stalled transfer too.
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        if (self->stop.stop_requested()) {
            self->end = TransferEnd::Stopped;
            // A nonzero return makes libcurl abort the transfer, which surfaces in Get as
            // CURLE_ABORTED_BY_CALLBACK.
            return 1;
        }
        return 0;
    }

    bool CheckResponse() {
        responseChecked = true;
        long status = 0;
        TheCurl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        std::string why;
        // AcceptRangeResponse judges the status and Content-Range against the asked range and the
        // file size, and fills why when it refuses.
        if (AcceptRangeResponse(status, contentRange, asked, fileSize, &why)) return true;
        end = TransferEnd::Refused;
        detail = why;
        // A status of 400 or above keeps its code in the report; any other refusal, such as a
        // mismatched range, counts as a bad response.
        if (status >= 400)
            failure = {DownloadFailure::HttpStatus, static_cast<int>(status), 0, why};
        else
            failure = {DownloadFailure::BadResponse, 0, 0, why};
        return false;
    }

    // Bounds the next request by the deadline; false when it has already passed.
    bool ApplyDeadline() {
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            // The handle is reused, so a timeout left over from an earlier request must be cleared
            // explicitly; 0 means no limit.
            TheCurl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, 0L);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // With the deadline 1500 ms away, the request gets a 1500 ms timeout; less than 1 ms left
        // truncates to 0 and counts as spent.
        if (left.count() <= 0) {
            failure = {DownloadFailure::Stalled, 0, 0, "time budget spent"};
            return false;
        }
        TheCurl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        return true;
    }

    // Names the cause of a libcurl error that our callbacks did not set.
    void NoteCurlError(CURLcode rc) {
        // A cause already recorded by our callbacks, such as a write failure or a refusal, is kept
        // rather than overwritten by libcurl's generic error.
        if (failure.Failed()) return;
        const std::string text = TheCurl().easy_strerror(rc);
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_CONNECT:
                failure = {DownloadFailure::Unreachable, 0, 0, text};
                return;
            // A timeout is split three ways: the overall budget ran out, the server was never
            // connected to (connect time 0), or it connected but then fell below the low-speed
            // limit.
            case CURLE_OPERATION_TIMEDOUT: {
                curl_off_t connectMicros = 0;
                TheCurl().easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectMicros);
                if (std::chrono::steady_clock::now() >= deadline)
                    failure = {DownloadFailure::Stalled, 0, 0, "time budget spent"};
                else if (connectMicros == 0)
                    failure = {DownloadFailure::Unreachable, 0, 0, text};
                else
                    failure = {DownloadFailure::Stalled, 0, 0, text};
                return;
            }
            default:
                // Lost connections, resets, TLS failures: the server could not be talked to.
                failure = {DownloadFailure::Unreachable, 0, 0, text};
                return;
        }
    }
};

// The URL, stop token and deadline are stored even when no handle is created, so Ready() is false
// and later calls fail with "no connection".
HttpConnection::HttpConnection(std::string url, const DownloadLimits& limits, std::stop_token stop)
    : impl_(std::make_unique<Impl>()), stop_(stop) {
    impl_->url = std::move(url);
    impl_->stop = stop;
    impl_->deadline = limits.deadline;
    if (!HttpSessionReady() || !IsDownloadableUrl(impl_->url)) return;
    CURL* curl = TheCurl().easy_init();
    if (!curl) return;
    impl_->curl = curl;
    SetDownloadRequestBasics(curl, impl_->url.c_str());
    // The low-speed pair makes libcurl abort a transfer that stays below lowSpeedBytesPerSecond
    // for lowSpeedSeconds in a row.
    TheCurl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    TheCurl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    TheCurl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    TheCurl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    TheCurl().easy_setopt(curl, CURLOPT_HEADERDATA, impl_.get());
    TheCurl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    TheCurl().easy_setopt(curl, CURLOPT_WRITEDATA, impl_.get());
    // The progress callback is only invoked when NOPROGRESS is 0, and without it a stop request
    // could not end a stalled transfer.
    TheCurl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    TheCurl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    TheCurl().easy_setopt(curl, CURLOPT_XFERINFODATA, impl_.get());
}

HttpConnection::~HttpConnection() {
    if (impl_->curl) TheCurl().easy_cleanup(impl_->curl);
}

bool HttpConnection::Ready() const { return impl_->curl != nullptr; }

const DownloadReport& HttpConnection::Failure() const { return impl_->failure; }

// Reports only the size; the version text is dropped.
std::optional<std::uint64_t> HttpConnection::QuerySize() {
    const std::optional<RemoteFileIdentity> identity = QueryIdentity();
    if (!identity) return std::nullopt;
    return identity->size;
}

std::optional<RemoteFileIdentity> HttpConnection::QueryIdentity() {
    impl_->failure = {};
    if (!impl_->curl) {
        impl_->failure = {DownloadFailure::BadResponse, 0, 0, "no connection"};
        return std::nullopt;
    }
    CURL* curl = impl_->curl;
    // With no sink, OnBody ignores any body, and an end left by an earlier GET can no longer be
    // taken for this request's.
    impl_->sink = nullptr;
    impl_->end.reset();
    impl_->contentLength.reset();
    impl_->etag.reset();
    impl_->lastModified.reset();
    TheCurl().easy_setopt(curl, CURLOPT_NOBODY, 1L);
    TheCurl().easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    // Clears a Range possibly left on the reused handle, so the HEAD describes the whole file.
    TheCurl().easy_setopt(curl, CURLOPT_RANGE, nullptr);
    if (!impl_->ApplyDeadline()) return std::nullopt;
    const CURLcode rc = TheCurl().easy_perform(curl);
    if (rc != CURLE_OK) {
        // A stopped request records no failure, so Failure() stays empty after a stop.
        if (!stop_.stop_requested()) impl_->NoteCurlError(rc);
        return std::nullopt;
    }
    long status = 0;
    TheCurl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An error page's length is not the file's size.
    if (status >= 400) {
        impl_->failure = {DownloadFailure::HttpStatus, static_cast<int>(status), 0, "HEAD"};
        return std::nullopt;
    }
    // A missing or unparsable Content-Length makes the size unknown, and the download then cannot
    // be planned.
    const auto size = impl_->contentLength ? ParseContentLength(*impl_->contentLength) : std::nullopt;
    if (!size) {
        impl_->failure = {DownloadFailure::BadResponse, 0, 0, "no usable Content-Length"};
        return std::nullopt;
    }
    // A weak or strong ETag names this version of the file; the date only when there is none.
    return RemoteFileIdentity{*size, impl_->etag ? "etag " + *impl_->etag
                                                 : impl_->lastModified ? "date " + *impl_->lastModified : ""};
}

// Prepares the shared state for the callbacks, sets the Range, and runs the request; afterwards it
// clears the Range and the sink again so the next request on this handle starts clean.
TransferEnd HttpConnection::Get(const ByteRange& range, std::uint64_t fileSize, ByteSink& sink,
                                std::string* detail) {
    auto report = [&](TransferEnd end, std::string text) {
        if (detail) *detail = std::move(text);
        return end;
    };
    impl_->failure = {};
    if (!impl_->curl) {
        impl_->failure = {DownloadFailure::BadResponse, 0, 0, "no connection"};
        return report(TransferEnd::ReadFailed, "no connection");
    }
    CURL* curl = impl_->curl;
    Impl& s = *impl_;
    s.sink = &sink;
    s.asked = range;
    s.fileSize = fileSize;
    s.responseChecked = false;
    s.end.reset();
    s.detail.clear();
    // RangeValue builds the Range header value from range, and Impl keeps range itself for the
    // response check.
    const std::string rangeValue = RangeValue(range);
    TheCurl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    TheCurl().easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    TheCurl().easy_setopt(curl, CURLOPT_RANGE, rangeValue.c_str());
    TheCurl().easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferBytes));
    // When the budget is already spent, the handle is reset just as after a real transfer, and no
    // request is sent.
    if (!s.ApplyDeadline()) {
        s.sink = nullptr;
        TheCurl().easy_setopt(curl, CURLOPT_RANGE, nullptr);
        return report(TransferEnd::ReadFailed, s.failure.detail);
    }
    const CURLcode rc = TheCurl().easy_perform(curl);
    TheCurl().easy_setopt(curl, CURLOPT_RANGE, nullptr);
    s.sink = nullptr;

    // An end chosen by our callbacks explains libcurl's write or abort error more exactly than rc
    // does; for example, a full sink becomes Finished.
    if (s.end) return report(*s.end, s.detail);
    if (rc == CURLE_OK) {
        // A response without a body (an error status, an empty range) is checked here.
        if (!s.responseChecked && !s.CheckResponse()) return report(TransferEnd::Refused, s.detail);
        return report(TransferEnd::Finished, {});
    }
    // This also covers a stop noticed by libcurl's own abort path without our callbacks setting
    // end.
    if (rc == CURLE_ABORTED_BY_CALLBACK || stop_.stop_requested())
        return report(TransferEnd::Stopped, "stopped");
    s.NoteCurlError(rc);
    // The caller gets libcurl's text as the detail, while Failure() holds the classified cause.
    return report(TransferEnd::ReadFailed, TheCurl().easy_strerror(rc));
}
