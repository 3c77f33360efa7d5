#include "ServerThread.h"

#include <httplib.h>

#include <chrono>

namespace testsupport {

int ServerThread::Start(httplib::Server& server, int port) {
    Stop();
    int bound = -1;
    if (port == 0)
        bound = server.bind_to_any_port("127.0.0.1");
    else if (server.bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound <= 0) return -1;
    server_ = &server;
    ended_ = false;
    thread_ = std::thread([this, &server] {
        server.listen_after_bind();
        ended_ = true;
    });
    while (!server.is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Listening can fail and end the thread without ever running; Stop then joins it.
    if (!server.is_running()) {
        Stop();
        return -1;
    }
    return bound;
}

void ServerThread::Stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_ = nullptr;
}

}  // namespace testsupport
