// A UDP relay on 127.0.0.1 between one client and a server, on a thread of its own, that
// loses the datagrams a rule picks: the lossy link of the transport tests, placed between
// two real programs without touching either.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <thread>

namespace testsupport {

// One socket on a loopback port the system picks stands between both ends. Datagrams from the
// server's address and port go to the last client seen; anything else is treated as the client and
// goes to the server. The rule sees each datagram before it is forwarded. The per-way counters are
// atomics because the relay thread writes them while the test reads them.
class UdpRelay {
public:
    enum class Way { ToServer, ToClient };
    // Returns true to lose the datagram. Runs on the relay's thread only.
    using Rule = std::function<bool(Way, std::span<const std::uint8_t>)>;

    UdpRelay(std::uint16_t serverPort, Rule lose) : lose_(std::move(lose)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("relay socket");
        // Asks for 4 MiB receive and send buffers so that bursts are less likely to be dropped by
        // the kernel instead of by the rule; the results of setsockopt are not checked.
        int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
            ::close(fd_);
            throw std::runtime_error("relay bind");
        }
        // The bind used port 0, so getsockname reads back the port that was chosen.
        socklen_t len = sizeof self;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &len);
        port_ = ntohs(self.sin_port);
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(serverPort);
        // The thread starts only after fd_, port_ and server_ are set, because Run reads them.
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    // Run checks the stop request after each poll, which times out after 10 ms, so joining waits
    // at most about that long. The socket closes only after the thread has ended.
    ~UdpRelay() {
        thread_.request_stop();
        thread_.join();
        ::close(fd_);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Where the client sends.
    std::uint16_t port() const { return port_; }
    int Lost(Way way) const { return lost_[Index(way)].load(); }
    int Passed(Way way) const { return passed_[Index(way)].load(); }

private:
    static std::size_t Index(Way way) { return way == Way::ToServer ? 0 : 1; }

    void Run(std::stop_token stop) {
        std::array<std::uint8_t, 65536> buffer;
        sockaddr_in client{};
        bool haveClient = false;
        while (!stop.stop_requested()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            // A datagram counts as from the server only when both the address and the port match.
            const bool fromServer = from.sin_addr.s_addr == server_.sin_addr.s_addr && from.sin_port == server_.sin_port;
            if (!fromServer) {
                client = from;  // the one client this relay serves: whoever last sent
                haveClient = true;
            }
            // Server datagrams that arrive before any client has sent are dropped without being
            // counted, since there is nowhere to send them.
            if (fromServer && !haveClient) continue;
            const Way way = fromServer ? Way::ToClient : Way::ToServer;
            const std::span<const std::uint8_t> data(buffer.data(), static_cast<std::size_t>(n));
            // An empty rule loses nothing.
            if (lose_ && lose_(way, data)) {
                ++lost_[Index(way)];
                continue;
            }
            ++passed_[Index(way)];
            const sockaddr_in& to = fromServer ? client : server_;
            ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }

    Rule lose_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in server_{};
    std::atomic<int> lost_[2] = {0, 0};
    std::atomic<int> passed_[2] = {0, 0};
    std::jthread thread_;
};

}  // namespace testsupport
