/*
 * Drives the client end of a RakNet connection through its states. Connect arms the handshake, and
 * Tick sends open-connection request 1 with decreasing MTU and enforces the handshake, dead and
 * disconnect timeouts. OnDatagram sends offline replies to OnOffline and connected datagrams
 * through the reliability layer to OnMessage, and it turns acknowledged receipts into events. The
 * layer is created only on the second open-connection reply, and the Requesting, Connected and
 * Disconnecting states are reached only after that, which is why Tick uses layer_ there without a
 * check. Fail closes the peer and queues the event that says why.
 */
#include "RakNet/ClientPeer.h"

#include <algorithm>

namespace raknet {

// The client reads every datagram that waits before it looks at its timers again.
ClientPeer::ClientPeer(ClientOptions options) : EventPeer(kEveryDatagram), options_(std::move(options)) {}

bool ClientPeer::Start() { return OpenSocket(options_.bind, options_.dropFilter); }

bool ClientPeer::Connect(const std::string& host, std::uint16_t port, const std::string& password) {
    // Only from Idle with an open socket: a second Connect while connecting, or any Connect after
    // Closed, returns false.
    if (!socket_.IsOpen() || state_ != State::Idle) return false;
    auto ip = ResolveIPv4(host);
    if (!ip) return false;
    server_ = Address{*ip, port};
    // Cut to kMaxPasswordBytes here; MakeConnectionRequest caps it again when the request is
    // built.
    password_ = password.substr(0, kMaxPasswordBytes);
    state_ = State::Connecting;
    attempt_ = 0;
    // Both timers start now, so the first request 1 goes out on the next Tick, and the handshake
    // timeout counts from this call through Requesting.
    nextAttempt_ = handshakeStart_ = Clock::now();
    return true;
}

std::optional<std::uint32_t> ClientPeer::Send(std::vector<std::uint8_t> message, Reliability reliability,
                                              std::uint8_t channel) {
    if (state_ != State::Connected || !layer_) return std::nullopt;
    // Split messages always travel reliably, so they get an acknowledgement too.
    const bool reliable = IsReliable(reliability) ||
                          message.size() > static_cast<std::size_t>(FragmentSizeForMtu(layer_->Mtu()));
    std::uint32_t receipt = layer_->Send(std::move(message), reliability, channel);
    // A receipt of 0 from the layer is reported to the caller as nothing.
    if (receipt == 0) return std::nullopt;
    // Only reliable receipts are remembered, because OnDatagram raises ReceiptAcked only for
    // remembered ones; an unreliable send still returns its receipt but never produces an event.
    if (reliable) userReceipts_.insert(receipt);
    return receipt;
}

void ClientPeer::Disconnect() {
    if (state_ == State::Connected && layer_) {
        // The goodbye's receipt is kept so that OnDatagram can recognise its acknowledgement and
        // close the peer.
        goodbyeReceipt_ = layer_->Send({ID_DISCONNECTION_NOTIFICATION}, Reliability::ReliableOrdered);
        state_ = State::Disconnecting;
        disconnectStart_ = Clock::now();
    } else if (state_ != State::Disconnecting) {
        state_ = State::Closed;
    }
}

void ClientPeer::Fail(ClientEvent event) {
    state_ = State::Closed;
    events_.push_back(std::move(event));
}

void ClientPeer::Tick(Clock::time_point now) {
    switch (state_) {
        case State::Idle:
            return;
        case State::Connecting:
            if (now - handshakeStart_ > options_.handshakeTimeout) {
                Fail({ClientEvent::Type::ConnectionFailed});
                return;
            }
            if (now >= nextAttempt_) {
                // attempt_ counts the requests already sent, so with 12 attempts the requests
                // numbered 0 to 12 go out, 13 in all, before the next due time fails the
                // handshake.
                if (attempt_ > options_.connectionAttempts) {
                    Fail({ClientEvent::Type::ConnectionFailed});
                    return;
                }
                // A third of the attempts at each MTU, largest first.
                const int perMtu = std::max(1, options_.connectionAttempts / 3);
                // With 12 attempts, perMtu is 4: attempts 0–3 use kMtuSizes[0], 4–7 use [1], and 8
                // onward use [2], because 12/4 = 3 is clamped to 2.
                const int mtu = kMtuSizes[static_cast<std::size_t>(std::min(attempt_ / perMtu, 2))];
                socket_.SendTo(MakeOpenConnectionRequest1(mtu), server_);
                ++attempt_;
                nextAttempt_ = now + options_.attemptInterval;
            }
            return;
        case State::Requesting:
            if (now - handshakeStart_ > options_.handshakeTimeout) {
                Fail({ClientEvent::Type::ConnectionFailed});
                return;
            }
            break;
        case State::Connected:
            // A ping goes out only when nothing reliable is in flight and nothing reliable was
            // sent for the keep-alive interval, so an idle link keeps exchanging reliable traffic.
            if (!layer_->HasUnackedReliable() && now - layer_->LastReliableSend() > options_.keepAliveInterval)
                layer_->Send(MakeConnectedPing(Now()), Reliability::Reliable);
            break;
        case State::Disconnecting:
            if (now - disconnectStart_ > options_.deadTimeout) {
                Fail({ClientEvent::Type::Disconnected});
                return;
            }
            break;
        case State::Closed:
            // The last ACKs (of a refusal or a goodbye) still go out.
            if (layer_ && layer_->AcksPending()) Flush(now);
            return;
    }
    // The states that break out of the switch share this dead check and then the flush of the
    // layer's datagrams.
    if (layer_->IsDead(now, options_.deadTimeout)) {
        Fail({ClientEvent::Type::ConnectionLost});
        return;
    }
    Flush(now);
}

void ClientPeer::Flush(Clock::time_point now) {
    std::vector<std::vector<std::uint8_t>> out;
    layer_->Update(now, out);
    for (const auto& datagram : out) socket_.SendTo(datagram, server_);
}

void ClientPeer::OnDatagram(std::span<const std::uint8_t> data, const Address& from, Clock::time_point now) {
    if (from != server_ || data.empty()) return;
    // A clear top bit marks an offline (handshake) message; connected datagrams have it set.
    if ((data[0] & 0x80) == 0) {
        OnOffline(data, now);
        return;
    }
    // Connected datagrams that arrive before the layer exists or after the peer closed are
    // ignored.
    if (!layer_ || state_ == State::Closed) return;
    if (!layer_->OnDatagram(data, now)) {
        Fail({ClientEvent::Type::ConnectionLost});
        return;
    }
    for (auto& message : layer_->TakeDelivered()) {
        // A message that closed the peer, such as a goodbye or a refused password, stops delivery
        // of the messages after it.
        if (state_ == State::Closed) break;
        OnMessage(std::move(message), now);
    }
    // Each receipt is matched against the goodbye first and then against the owner's remembered
    // receipts.
    for (std::uint32_t receipt : layer_->TakeAckedReceipts()) {
        if (goodbyeReceipt_ && receipt == *goodbyeReceipt_) {
            // Receipts come in sending order, so nothing before the goodbye is still
            // waiting; the connection is let go only with nothing left to resend.
            if (state_ == State::Disconnecting && layer_->AllReliableAcknowledged())
                Fail({ClientEvent::Type::Disconnected});
            continue;
        }
        if (userReceipts_.erase(receipt) == 0) continue;  // one of our own control messages
        ClientEvent e{ClientEvent::Type::ReceiptAcked};
        e.receipt = receipt;
        events_.push_back(std::move(e));
    }
}

void ClientPeer::OnOffline(std::span<const std::uint8_t> data, Clock::time_point now) {
    // Offline replies count only while Connecting; a late or repeated reply in any other state is
    // dropped.
    if (state_ != State::Connecting) return;
    if (auto reply1 = ParseOpenConnectionReply1(data)) {
        if (reply1->hasSecurity) {
            // A server that wants encryption cannot be reached by this peer.
            Fail({ClientEvent::Type::ConnectionFailed});
            return;
        }
        // Request 2 echoes the MTU the server chose in reply 1, together with this peer's GUID.
        socket_.SendTo(MakeOpenConnectionRequest2({server_, reply1->mtu, guid_}), server_);
        return;
    }
    if (auto reply2 = ParseOpenConnectionReply2(data)) {
        if (reply2->requiresSecurity) {
            Fail({ClientEvent::Type::ConnectionFailed});
            return;
        }
        // The server's MTU is clamped into the supported range before it sizes the new layer; e.g.
        // a value below kMinimumMtu becomes kMinimumMtu.
        const int mtu = std::clamp<int>(reply2->mtu, kMinimumMtu, kMaximumMtu);
        layer_ = std::make_unique<ReliabilityLayer>(mtu, options_.limits, now);
        const auto* pw = reinterpret_cast<const std::uint8_t*>(password_.data());
        // The connection request travels reliably inside the new layer, and Requesting makes
        // OnMessage wait for the accept or the password refusal.
        layer_->Send(MakeConnectionRequest(guid_, Now(), {pw, password_.size()}), Reliability::Reliable);
        state_ = State::Requesting;
        return;
    }
    // A refusal closes the peer, and the event carries the refusal's message id.
    if (auto refusal = ParseOfflineRefusal(data)) {
        ClientEvent e{ClientEvent::Type::Refused};
        e.refusal = *refusal;
        Fail(std::move(e));
    }
}

void ClientPeer::OnMessage(std::vector<std::uint8_t> message, Clock::time_point /*now*/) {
    if (message.empty()) return;
    const std::uint8_t id = message[0];
    if (id == ID_CONNECTED_PING) {
        // Pings are answered in every state; OnMessage runs only once the layer exists.
        AnswerPing(*layer_, message);
        return;
    }
    if (id == ID_CONNECTED_PONG) return;
    // While Requesting, only the accept and the password refusal matter; any other message is
    // dropped.
    if (state_ == State::Requesting) {
        if (id == ID_CONNECTION_REQUEST_ACCEPTED) {
            auto accepted = ParseConnectionRequestAccepted(message);
            if (!accepted) return;
            // The server's time goes back in new-incoming-connection, followed by an unreliable
            // ping; only after that is the owner told Connected.
            layer_->Send(MakeNewIncomingConnection(server_, accepted->clientAddress, accepted->serverTime, Now()),
                         Reliability::ReliableOrdered);
            layer_->Send(MakeConnectedPing(Now()), Reliability::Unreliable);
            state_ = State::Connected;
            events_.push_back({ClientEvent::Type::Connected});
        } else if (id == ID_INVALID_PASSWORD) {
            Fail({ClientEvent::Type::InvalidPassword});
        }
        return;
    }
    if (id == ID_DISCONNECTION_NOTIFICATION) {
        Fail({ClientEvent::Type::Disconnected});
        return;
    }
    // Internal identifiers below the timestamp are never handed to the application.
    if (id < ID_TIMESTAMP) return;
    ClientEvent e{ClientEvent::Type::Message};
    e.data = std::move(message);
    events_.push_back(std::move(e));
}

}  // namespace raknet
