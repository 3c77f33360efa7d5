// The accepting side of RakNet connections: answers the offline handshake, checks the
// connection password, and delivers each client's messages. Single-threaded like the
// client: the owner calls RunFor and reads the events.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RakNet/PeerBase.h"
#include "RakNet/RakNetWire.h"
#include "RakNet/ReliabilityLayer.h"
#include "RakNet/UdpSocket.h"

namespace raknet {

using ConnectionId = std::uint64_t;

struct ServerEvent {
    enum class Type {
        NewConnection,     // a client gave the password and finished the handshake
        Message,           // data holds one message of a connected client
        Disconnected,      // the client said goodbye
        ConnectionLost,    // the client went silent, broke the protocol or a limit
        PasswordRefused,   // a connection request with a wrong password was refused
    };
    Type type = Type::Message;
    ConnectionId connection = 0;
    Address address;
    std::vector<std::uint8_t> data;
};

struct ServerOptions {
    Address bind{0x7F000001, 0};  // 127.0.0.1, any port
    std::string password;
    // Slots for connections. When all are taken, a new handshake replaces the oldest one
    // still unfinished (or closing), so a flood of half-open handshakes cannot lock out
    // real clients; only established connections make the server refuse.
    std::size_t maxConnections = 64;
    ReliabilityLimits limits;  // per connection
    // All connections' receive buffers together (0: no limit beyond the per-connection
    // one). Past it, the connection holding the most is dropped.
    std::size_t maxTotalBufferedBytes = 0;
    std::chrono::milliseconds handshakeTimeout{10000};
    std::chrono::milliseconds deadTimeout{10000};
    std::chrono::milliseconds keepAliveInterval{5000};
    std::chrono::milliseconds idleTimeout{120000};  // a connected client that sends nothing at all
    DropFilter dropFilter;  // tests only
};

// What the peer has done since it started; plain counts, so a long-running server's
// memory does not grow with them.
struct ServerPeerCounters {
    std::uint64_t datagrams = 0;        // datagrams received
    std::uint64_t datagramBytes = 0;
    std::uint64_t handshakes = 0;       // connection slots opened
    std::uint64_t refusedFull = 0;      // every slot held by a finished connection
    std::uint64_t refusedAlready = 0;   // address or GUID already connected
    std::uint64_t evicted = 0;          // unfinished or closing slots taken by a newer handshake
    std::uint64_t handshakesExpired = 0;
    std::uint64_t protocolBreaks = 0;   // dropped for a malformed datagram or a broken limit
    std::uint64_t overBudget = 0;       // dropped to keep all connections' buffers within budget
};

// RunFor, HasEvent, NextEvent and error() come from EventPeer (RakNet/PeerBase.h).
class ServerPeer : public EventPeer<ServerEvent> {
public:
    explicit ServerPeer(ServerOptions options);
    ServerPeer(const ServerPeer&) = delete;
    ServerPeer& operator=(const ServerPeer&) = delete;

    bool Start();
    Address LocalAddress() const { return socket_.LocalAddress(); }

    bool Send(ConnectionId id, std::vector<std::uint8_t> message,
              Reliability reliability = Reliability::ReliableOrdered);
    // Forgets a client at once, without telling it.
    void Drop(ConnectionId id);
    std::size_t ConnectionCount() const { return connections_.size(); }
    // Connections that gave the password and finished the handshake.
    std::size_t EstablishedCount() const;
    const ServerPeerCounters& Counters() const { return counters_; }
    // Received bytes all connections hold for reassembly and ordering.
    std::size_t BufferedBytes() const { return totalBuffered_; }

private:
    enum class State { Unverified, Handling, Connected, Closing };
    struct Connection {
        ConnectionId id = 0;
        Address address;
        std::uint64_t guid = 0;
        std::uint16_t mtu = 0;
        State state = State::Unverified;
        Clock::time_point created;
        Clock::time_point closingSince;
        std::unique_ptr<ReliabilityLayer> layer;
        std::size_t buffered = 0;  // the layer's BufferedBytes when last looked at
    };

    void OnDatagram(std::span<const std::uint8_t> data, const Address& from, Clock::time_point now) override;
    void OnOffline(std::span<const std::uint8_t> data, const Address& from, Clock::time_point now);
    // False when the connection must go.
    bool OnMessage(Connection& c, std::vector<std::uint8_t> message);
    void Remove(std::map<Address, Connection>::iterator it, ServerEvent::Type why, bool report);
    void Tick(Clock::time_point now) override;
    // Frees the slot of the oldest connection that has not finished its handshake or is
    // closing; false when every slot holds an established connection.
    bool EvictOldestUnfinished();
    // Every removal goes through here, to keep totalBuffered_ right.
    void Erase(std::map<Address, Connection>::iterator it);
    // Notes the connection's buffers in the total; drops the largest holder while the
    // total is over budget.
    void AccountBuffers(std::map<Address, Connection>::iterator it);

    ServerOptions options_;
    ServerPeerCounters counters_;
    std::size_t totalBuffered_ = 0;
    ConnectionId nextId_ = 1;
    std::map<Address, Connection> connections_;
};

}  // namespace raknet
