// The connecting side of a RakNet connection: offline handshake with MTU discovery, the
// connection request with a password, then reliable ordered messages with receipts.
// Single-threaded: the owner calls RunFor, which does the network work for a while, and
// reads the events it produced.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RakNet/PeerBase.h"
#include "RakNet/RakNetWire.h"
#include "RakNet/ReliabilityLayer.h"
#include "RakNet/UdpSocket.h"

namespace raknet {

struct ClientEvent {
    enum class Type {
        Connected,          // the server accepted the connection request
        ConnectionFailed,   // no answer to the handshake in time
        Refused,            // an offline refusal; refusal names it
        InvalidPassword,    // the server refused the password
        Message,            // data holds a message from the server
        ReceiptAcked,       // the server acknowledged every part of message `receipt` and
                            // of every reliable message sent before it: on the ordered
                            // channel, the server's application has it
        Disconnected,       // the server said goodbye, or our own goodbye was acknowledged
        ConnectionLost,     // the server went silent with our data unacknowledged
    };
    ClientEvent() = default;
    ClientEvent(Type t) : type(t) {}  // NOLINT: implicit, so {Type::X} reads as an event
    Type type = Type::Message;
    std::vector<std::uint8_t> data;
    std::uint32_t receipt = 0;
    MessageId refusal = ID_CONNECTION_ATTEMPT_FAILED;
};

struct ClientOptions {
    Address bind;  // the local address; every interface and any port unless told
    ReliabilityLimits limits;
    int connectionAttempts = 12;  // handshake datagrams after the first
    std::chrono::milliseconds attemptInterval{500};
    std::chrono::milliseconds handshakeTimeout{10000};
    std::chrono::milliseconds deadTimeout{10000};
    std::chrono::milliseconds keepAliveInterval{5000};
    DropFilter dropFilter;  // tests only
};

// RunFor, HasEvent, NextEvent and error() come from EventPeer (RakNet/PeerBase.h).
class ClientPeer : public EventPeer<ClientEvent> {
public:
    enum class State { Idle, Connecting, Requesting, Connected, Disconnecting, Closed };

    explicit ClientPeer(ClientOptions options = {});
    ClientPeer(const ClientPeer&) = delete;
    ClientPeer& operator=(const ClientPeer&) = delete;

    // Opens the socket on any local port. False with error() set.
    bool Start();
    // Begins the handshake. False when not started, already connecting, or the host
    // cannot be resolved. The password is sent as given, at most 255 bytes.
    bool Connect(const std::string& host, std::uint16_t port, const std::string& password);

    // Queues a message to the server; its receipt number, or nothing when not connected.
    std::optional<std::uint32_t> Send(std::vector<std::uint8_t> message,
                                      Reliability reliability = Reliability::ReliableOrdered,
                                      std::uint8_t channel = 0);
    // Says goodbye; the connection closes once the goodbye and everything sent before it
    // are acknowledged, resending as usual until then, or when the dead timeout passes.
    // Run the peer until state() is Closed to let it all go out.
    void Disconnect();

    State state() const { return state_; }
    Address serverAddress() const { return server_; }
    Address localAddress() const { return socket_.LocalAddress(); }
    int mtu() const { return layer_ ? layer_->Mtu() : 0; }
    std::uint64_t Resends() const { return layer_ ? layer_->Resends() : 0; }
    // Every reliable message sent so far (our own control messages included) has been
    // acknowledged.
    bool AllAcknowledged() const { return !layer_ || layer_->AllReliableAcknowledged(); }

private:
    void Tick(Clock::time_point now) override;
    void OnDatagram(std::span<const std::uint8_t> data, const Address& from, Clock::time_point now) override;
    void OnOffline(std::span<const std::uint8_t> data, Clock::time_point now);
    void OnMessage(std::vector<std::uint8_t> message, Clock::time_point now);
    void Fail(ClientEvent event);
    void Flush(Clock::time_point now);

    ClientOptions options_;
    State state_ = State::Idle;
    Address server_;
    std::string password_;
    int attempt_ = 0;
    Clock::time_point nextAttempt_;
    Clock::time_point handshakeStart_;
    Clock::time_point disconnectStart_;
    std::unique_ptr<ReliabilityLayer> layer_;
    std::optional<std::uint32_t> goodbyeReceipt_;
    std::set<std::uint32_t> userReceipts_;  // receipts of messages the owner sent
};

}  // namespace raknet
