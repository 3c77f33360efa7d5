// Launch-step telemetry of the PX channel (the "plugin watch"): each step is one HTTP GET
// to port 8082 of the telemetry host whose query carries a small JSON object. Steps are
// queued on the main thread and sent in order by one telemetry thread, so windows never
// wait for the network. Nothing is read back from the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

// The login values a request carries. The channel object stores them through
// PluginWatch::StoreLogin; the telemetry thread reads a copy under the same lock.
struct PluginWatchFields {
    std::u16string puid;
    std::u16string sid;
    std::u16string ip;
    std::u16string net;
    bool loggedIn = false;
};

inline constexpr int kPluginWatchPort = 8082;

// Percent-encodes the UTF-8 form of a value: every byte that is not an unreserved URL
// character (letters, digits, "-", ".", "_", "~") becomes %XX. The values come from the
// start page's login query, and unescaped they could add parameters or cut the request.
std::string PercentEncodeValue(std::u16string_view value);

// The full request address for one step:
// http://host:port/plugin_watch.htm?data={%22uid%22:...,%22bro%22:%22na%22}
std::string BuildPluginWatchUrl(std::string_view host, int port, std::string_view step,
                                const PluginWatchFields& fields, std::int64_t unixTime);

class PluginWatch {
public:
    PluginWatch();
    // Stops the telemetry thread: a transfer in flight is cut short and the rest of the
    // queue is dropped.
    ~PluginWatch();
    PluginWatch(const PluginWatch&) = delete;
    PluginWatch& operator=(const PluginWatch&) = delete;

    // Replaces the login values under the queue lock.
    void StoreLogin(const PluginWatchFields& fields);
    PluginWatchFields Fields() const;

    // Appends a step code; starts the telemetry thread at the first call (a failed start
    // is logged and tried again at the next call).
    void QueueLaunchStep(std::string step);

    // Where requests go; defaults to the channel's telemetry host on port 8082.
    void SetEndpoint(std::string host, int port);
    // Upper limits of one transfer, so that a dead or hanging server only costs the
    // telemetry thread a few seconds.
    void SetTransferLimits(std::chrono::milliseconds connect, std::chrono::milliseconds total);

    // Test hook: waits until the queue is empty and no step is being sent, or until
    // limit passes. True when idle.
    bool WaitUntilIdle(std::chrono::milliseconds limit);

private:
    struct Endpoint {
        std::string host;
        int port = kPluginWatchPort;
        std::chrono::milliseconds connectLimit{3000};
        std::chrono::milliseconds totalLimit{5000};
    };

    void Run(std::stop_token stop);
    void SendStep(const std::string& step, void*& handle, const std::stop_token& stop);

    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    PluginWatchFields fields_;
    Endpoint endpoint_;
    bool sending_ = false;
    std::jthread thread_;
};
