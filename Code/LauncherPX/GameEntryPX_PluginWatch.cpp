/*
 * Sends launch-step telemetry without blocking the caller. QueueLaunchStep appends step codes to a
 * deque under lock_ and starts the thread on first use. Run takes one step at a time, and SendStep
 * copies the login fields and endpoint under the same lock, builds the URL with
 * BuildPluginWatchUrl and performs a GET on one reused libcurl handle. sending_ and the idle_
 * condition let WaitUntilIdle tell an empty queue from a finished send.
 */
#include "LauncherPX/GameEntryPX_PluginWatch.h"

#include <pthread.h>

#include <ctime>
#include <system_error>

#include "Common/Log.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Download/CurlLibrary.h"
#include "LauncherModule/Download/CurlHandleSetup.h"
#include "LauncherModule/Download/HttpConnection.h"
#include "ChannelSettings.h"
#include "LauncherModule/Files/FileUtil.h"

namespace {

// The RFC 3986 unreserved set; every other byte, including '%' and '&', gets encoded.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// Appends %22key%22:value, quoting the value with %22 when asked.
void AppendField(std::string& out, std::string_view key, std::string_view value, bool quoted) {
    // out must not be empty; the builder starts it with '{', so only the first field goes without
    // a comma.
    if (out.back() != '{') {
        out += ',';
    }
    out += "%22";
    out += key;
    out += "%22:";
    if (quoted) {
        out += "%22";
    }
    out += value;
    if (quoted) {
        out += "%22";
    }
}

// Claims every byte so libcurl treats the write as successful; the body is dropped.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Cuts a transfer short when the telemetry thread is asked to stop.
int StopCheck(void* stopToken, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl abort the transfer, so a stop request ends it at the next
    // progress callback.
    return static_cast<const std::stop_token*>(stopToken)->stop_requested() ? 1 : 0;
}

}  // namespace

std::string PercentEncodeValue(std::u16string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string utf8 = WideToUtf8(value);
    std::string out;
    out.reserve(utf8.size());
    // Works on UTF-8 bytes in upper-case hex: U+00E9 becomes %C3%A9 and a space becomes %20.
    for (unsigned char c : utf8) {
        if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string BuildPluginWatchUrl(std::string_view host, int port, std::string_view step,
                                const PluginWatchFields& fields, std::int64_t unixTime) {
    const std::string puid = PercentEncodeValue(fields.puid);
    std::string data = "{";
    // Quotes are written as %22; uid and puid both carry the encoded puid, and only ip, os, net
    // and bro are quoted. With puid "7" the data starts {%22uid%22:7,%22puid%22:7.
    AppendField(data, "uid", puid, false);
    AppendField(data, "puid", puid, false);
    AppendField(data, "pid", "77", false);
    AppendField(data, "sid", PercentEncodeValue(fields.sid), false);
    AppendField(data, "step", step, false);
    AppendField(data, "type", "0", false);
    AppendField(data, "time", std::to_string(unixTime), false);
    AppendField(data, "ip", PercentEncodeValue(fields.ip), true);
    AppendField(data, "os", "Unknown", true);
    AppendField(data, "net", PercentEncodeValue(fields.net), true);
    AppendField(data, "bro", "na", true);
    data += '}';

    std::string url = "http://";
    url += host;
    url += ':';
    url += std::to_string(port);
    url += "/plugin_watch.htm?data=";
    url += data;
    return url;
}

// Only the host comes from channel settings; port and limits keep Endpoint's defaults until
// SetEndpoint or SetTransferLimits.
PluginWatch::PluginWatch() { endpoint_.host = channel_settings::kTelemetryHost; }

PluginWatch::~PluginWatch() {
    if (thread_.joinable()) {
        // The stop request wakes Run's stop-aware wait and trips StopCheck, so the join need not
        // wait out a transfer limit.
        thread_.request_stop();
        thread_.join();
    }
}

void PluginWatch::StoreLogin(const PluginWatchFields& fields) {
    std::lock_guard guard(lock_);
    fields_ = fields;
}

PluginWatchFields PluginWatch::Fields() const {
    std::lock_guard guard(lock_);
    return fields_;
}

void PluginWatch::SetEndpoint(std::string host, int port) {
    std::lock_guard guard(lock_);
    endpoint_.host = std::move(host);
    endpoint_.port = port;
}

void PluginWatch::SetTransferLimits(std::chrono::milliseconds connect,
                                    std::chrono::milliseconds total) {
    std::lock_guard guard(lock_);
    endpoint_.connectLimit = connect;
    endpoint_.totalLimit = total;
}

void PluginWatch::QueueLaunchStep(std::string step) {
    std::lock_guard guard(lock_);
    if (!thread_.joinable()) {
        // libcurl's global set-up is not safe to race with other threads' first use of
        // libcurl, so it runs here, on the main thread, before the telemetry thread exists
        // (this is also where the library is opened).
        (void)HttpSessionReady();
        if (!StartThread(thread_, "telemetry", [this](std::stop_token stop) { Run(stop); })) {
            // No telemetry this time: the step is dropped, the launcher goes on.
            LogMessage("Error: failed create plugin watch thread ");
            return;
        }
    }
    // Pushed and signalled under lock_, so Run cannot miss it between its empty check and its
    // wait.
    queue_.push_back(std::move(step));
    wake_.notify_one();
}

bool PluginWatch::WaitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    // With no thread, no step is ever queued, because a failed start returns before the push, so
    // this is true at once.
    if (!thread_.joinable()) {
        return queue_.empty();
    }
    // Both parts matter: the step being sent has already left the queue while its transfer runs.
    return idle_.wait_for(guard, limit, [this] { return queue_.empty() && !sending_; });
}

void PluginWatch::Run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "PluginWatch");
    void* handle = nullptr;  // the CURL handle, opened at the first send, kept for the process
    while (!stop.stop_requested()) {
        std::string step;
        {
            std::unique_lock guard(lock_);
            if (queue_.empty()) {
                idle_.notify_all();
                // Sleeps up to 500 ms between looks at the queue; a newly queued step or a
                // stop request wakes it at once.
                wake_.wait_for(guard, stop, std::chrono::milliseconds(500),
                               [this] { return !queue_.empty(); });
                continue;
            }
            step = std::move(queue_.front());
            queue_.pop_front();
            // Set in the same locked block as the pop, so no waiter sees an empty queue while the
            // step is still unsent.
            sending_ = true;
        }
        // Sent without the lock, so queueing and StoreLogin never wait on the network.
        SendStep(step, handle, stop);
        {
            std::lock_guard guard(lock_);
            sending_ = false;
            if (queue_.empty()) {
                idle_.notify_all();
            }
        }
    }
    if (handle != nullptr) {
        TheCurl().easy_cleanup(static_cast<CURL*>(handle));
    }
}

void PluginWatch::SendStep(const std::string& step, void*& handle, const std::stop_token& stop) {
    PluginWatchFields fields;
    Endpoint endpoint;
    {
        // One consistent copy: a login on the main thread replaces all four values at once.
        std::lock_guard guard(lock_);
        fields = fields_;
        endpoint = endpoint_;
    }
    // Steps taken before a login are consumed and not sent.
    if (!fields.loggedIn) {
        return;
    }
    // The time is read when sending, so a step delayed behind a slow send carries the later time.
    const std::string url = BuildPluginWatchUrl(endpoint.host, endpoint.port, step, fields,
                                                static_cast<std::int64_t>(std::time(nullptr)));

    // The handle is made on first need; if set-up or creation fails, only this step is dropped and
    // the next one tries again.
    if (handle == nullptr) {
        if (!HttpSessionReady()) {
            return;
        }
        handle = TheCurl().easy_init();
        if (handle == nullptr) {
            return;
        }
    }
    CURL* curl = static_cast<CURL*>(handle);
    // Clears the previous step's options while keeping the handle itself for reuse.
    TheCurl().easy_reset(curl);
    UseCloseOnExecSockets(curl);
    curl_slist* headers = nullptr;
    headers = TheCurl().slist_append(headers, "Pragma: no-cache");
    headers = TheCurl().slist_append(headers, "Cache-Control: no-cache");
    TheCurl().easy_setopt(curl, CURLOPT_URL, url.c_str());
    TheCurl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    TheCurl().easy_setopt(curl, CURLOPT_USERAGENT, "OrinClient");
    TheCurl().easy_setopt(curl, CURLOPT_PROXY, "");  // direct connection, whatever the environment says
    TheCurl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Keeps libcurl from using signals for its timeouts, since this runs off the main thread.
    TheCurl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    TheCurl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(endpoint.connectLimit.count()));
    TheCurl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.totalLimit.count()));
    TheCurl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    // Progress callbacks run only with NOPROGRESS off, and StopCheck relies on them.
    TheCurl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    TheCurl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopCheck);
    TheCurl().easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop));
    // The answer, its status and any error are ignored; a failed step is not retried.
    (void)TheCurl().easy_perform(curl);
    // The header list must outlive easy_perform, so it is freed only afterwards.
    TheCurl().slist_free_all(headers);
}
