// A non-blocking IPv4 UDP socket, with a hook through which tests drop datagrams on their
// way in or out to show that the protocol recovers from loss.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "RakNet/RakNetWire.h"

namespace raknet {

enum class Direction { Outgoing, Incoming };
// Returns true to drop the datagram. Called on the socket's own thread.
using DropFilter = std::function<bool(Direction, std::span<const std::uint8_t>)>;

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to the address (ip 0: every interface; port 0: any). False with error() set.
    bool Open(const Address& bind);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    Address LocalAddress() const;
    const std::string& error() const { return error_; }

    void SetDropFilter(DropFilter filter) { drop_ = std::move(filter); }

    // False when the system refused the datagram (a dropped one counts as sent).
    bool SendTo(std::span<const std::uint8_t> datagram, const Address& to);
    // One waiting datagram into buffer: its length and sender, or nothing when none waits.
    // Datagrams longer than the buffer are discarded.
    std::optional<std::size_t> ReceiveFrom(std::span<std::uint8_t> buffer, Address& from);
    // Waits until a datagram can be read or the time has passed.
    void Wait(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::string error_;
    DropFilter drop_;
};

// Resolves an IPv4 host name or dotted address; nothing when it cannot be resolved.
std::optional<std::uint32_t> ResolveIPv4(const std::string& host);

}  // namespace raknet
