/*
 * Wraps a POSIX non-blocking IPv4 datagram socket. Open binds a fresh descriptor. SendTo and
 * ReceiveFrom pass each datagram past the optional drop filter before the system sends it or the
 * caller sees it. Wait blocks in poll until a datagram can be read, and ResolveIPv4 turns a host
 * into an address. Address fields stay in host order and are converted only at the system calls.
 */
#include "RakNet/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace raknet {

namespace {

// Converts the host-order ip and port to the network order that sockaddr_in expects.
sockaddr_in ToSockaddr(const Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(a.ip);
    sa.sin_port = htons(a.port);
    return sa;
}

}  // namespace

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open(const Address& bind) {
    // Any previous descriptor is closed first, so reopening never leaks it.
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Room for a full send window of datagrams between two reads.
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in sa = ToSockaddr(bind);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error_ = "bind " + bind.ToString() + ": " + std::strerror(errno);
        // A failed bind leaves no descriptor, so IsOpen reports false.
        Close();
        return false;
    }
    return true;
}

void UdpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Address UdpSocket::LocalAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // When the socket is closed or the call fails, the result is a default Address. After binding
    // to port 0, the result shows the port the system picked.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return Address{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

bool UdpSocket::SendTo(std::span<const std::uint8_t> datagram, const Address& to) {
    if (fd_ < 0) return false;
    // A filtered datagram reports success, so callers treat it as lost on the wire.
    if (drop_ && drop_(Direction::Outgoing, datagram)) return true;
    sockaddr_in sa = ToSockaddr(to);
    for (;;) {
        ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (n >= 0) return true;
        if (errno == EINTR) continue;
        // A full send buffer loses the datagram like the network would; the reliability
        // layer resends it.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ECONNREFUSED;
    }
}

std::optional<std::size_t> UdpSocket::ReceiveFrom(std::span<std::uint8_t> buffer, Address& from) {
    if (fd_ < 0) return std::nullopt;
    for (;;) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // MSG_TRUNC makes the returned length the datagram's full size, which is how an oversized
        // one is noticed and skipped below.
        ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
        if (n < 0) {
            // ECONNREFUSED reports an earlier datagram that found no listener; go on.
            if (errno == EINTR || errno == ECONNREFUSED) continue;
            // EAGAIN, meaning nothing waits, and any other error both give nothing.
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) > buffer.size()) continue;
        if (sa.sin_family != AF_INET) continue;
        from = Address{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
        auto data = buffer.first(static_cast<std::size_t>(n));
        // A filtered datagram is consumed, and the loop reads the next one.
        if (drop_ && drop_(Direction::Incoming, data)) continue;
        return static_cast<std::size_t>(n);
    }
}

void UdpSocket::Wait(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return;
    // A negative timeout becomes 0, an immediate check. poll's result is ignored, and the caller
    // reads afterwards.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
}

std::optional<std::uint32_t> ResolveIPv4(const std::string& host) {
    in_addr addr{};
    // A dotted address is parsed without a lookup; otherwise only the first getaddrinfo result is
    // used.
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) return ntohl(addr.s_addr);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return std::nullopt;
    std::uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(result);
    return ip;
}

}  // namespace raknet
