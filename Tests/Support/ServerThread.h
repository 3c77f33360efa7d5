// Serves a cpp-httplib server on 127.0.0.1 from a thread of its own: the start, the wait
// until it listens and the stop shared by the tests' HTTP servers.
#pragma once

#include <atomic>
#include <thread>

namespace httplib {
class Server;
}

namespace testsupport {

class ServerThread {
public:
    ServerThread() = default;
    ~ServerThread() { Stop(); }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // Binds server to 127.0.0.1 on port (0: any free one) and serves it; returns once it
    // listens, since stop() only ends a server that does. The port, or -1 when it cannot
    // bind or listen.
    int Start(httplib::Server& server, int port = 0);
    // Stops the server and waits for its thread; nothing when not started.
    void Stop();

private:
    httplib::Server* server_ = nullptr;
    std::thread thread_;
    std::atomic<bool> ended_{false};
};

}  // namespace testsupport
