/*
 * Accepts and serves RakNet clients over one UDP socket. A datagram whose first byte has a clear
 * high bit goes to the offline handshake in OnOffline, which opens a slot in connections_; slots
 * are keyed by sender address and each owns its own ReliabilityLayer. Any other datagram goes to
 * that connection's layer, and the messages the layer delivers move OnMessage through Unverified,
 * Handling, Connected and Closing. Tick sends each layer's outgoing datagrams and applies the
 * handshake, dead, idle and closing timeouts. totalBuffered_ stays equal to the sum of every
 * connection's buffered count because each removal goes through Erase and each receive through
 * AccountBuffers.
 */
#include "RakNet/ServerPeer.h"

#include <algorithm>

namespace raknet {

namespace {

// Read at most this many datagrams between two looks at the timers, so that a flood of
// datagrams cannot hold back resends and timeouts.
constexpr std::size_t kMaxDatagramsPerWake = 1024;

}  // namespace

// The stored password is cut to at most kMaxPasswordBytes, and OnMessage compares a request's
// password against this cut copy.
ServerPeer::ServerPeer(ServerOptions options) : EventPeer(kMaxDatagramsPerWake), options_(std::move(options)) {
    options_.password.resize(std::min(options_.password.size(), kMaxPasswordBytes));
}

bool ServerPeer::Start() { return OpenSocket(options_.bind, options_.dropFilter); }

// A linear search by id that skips handshakes in progress and closing connections, so for those it
// returns false, as it does for an unknown id.
bool ServerPeer::Send(ConnectionId id, std::vector<std::uint8_t> message, Reliability reliability) {
    for (auto& [address, c] : connections_)
        if (c.id == id && c.state == State::Connected) return c.layer->Send(std::move(message), reliability) != 0;
    return false;
}

// The connection is erased whatever its state, and no ServerEvent is queued for it.
void ServerPeer::Drop(ConnectionId id) {
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (it->second.id == id) {
            Erase(it);
            return;
        }
}

void ServerPeer::Erase(std::map<Address, Connection>::iterator it) {
    // Takes the connection's last noted share out of the total before the entry, and with it the
    // layer, is destroyed.
    totalBuffered_ -= it->second.buffered;
    connections_.erase(it);
}

void ServerPeer::AccountBuffers(std::map<Address, Connection>::iterator it) {
    Connection& c = it->second;
    const std::size_t now = c.layer->BufferedBytes();
    // Applies the change since the last look: a total of 100, with this connection noted at 30 and
    // now holding 45, becomes 115.
    totalBuffered_ = totalBuffered_ - c.buffered + now;
    c.buffered = now;
    // A limit of 0 turns the check off. The total is the sum of the noted counts, so while it
    // exceeds a positive limit the largest holder has more than 0 and each pass lowers the total.
    // The holder dropped may be this very connection, and nothing after the loop touches it.
    while (options_.maxTotalBufferedBytes && totalBuffered_ > options_.maxTotalBufferedBytes) {
        auto largest = std::max_element(connections_.begin(), connections_.end(), [](const auto& a, const auto& b) {
            return a.second.buffered < b.second.buffered;
        });
        ++counters_.overBudget;
        // Only a connection that finished its handshake gets a ConnectionLost event.
        Remove(largest, ServerEvent::Type::ConnectionLost, largest->second.state == State::Connected);
    }
}

std::size_t ServerPeer::EstablishedCount() const {
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& entry) {
        return entry.second.state == State::Connected;
    }));
}

bool ServerPeer::EvictOldestUnfinished() {
    // A handshake that has not given the password goes first, then a closing connection,
    // then one that gave the password but has not finished; the oldest of its kind.
    auto rank = [](State s) { return s == State::Unverified ? 0 : s == State::Closing ? 1 : 2; };
    auto victim = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->second.state == State::Connected) continue;
        if (victim == connections_.end() || rank(it->second.state) < rank(victim->second.state) ||
            (rank(it->second.state) == rank(victim->second.state) && it->second.created < victim->second.created))
            victim = it;
    }
    // Every slot is Connected, or there are none, so the caller must refuse.
    if (victim == connections_.end()) return false;
    ++counters_.evicted;
    // Eviction queues no event for the slot it frees.
    Erase(victim);
    return true;
}

void ServerPeer::Remove(std::map<Address, Connection>::iterator it, ServerEvent::Type why, bool report) {
    if (report) {
        // The event carries no data, and the id and address are copied into it before Erase
        // destroys the connection.
        ServerEvent e{why, it->second.id, it->second.address, {}};
        events_.push_back(std::move(e));
    }
    Erase(it);
}

void ServerPeer::OnDatagram(std::span<const std::uint8_t> data, const Address& from, Clock::time_point now) {
    ++counters_.datagrams;
    counters_.datagramBytes += data.size();
    // An empty datagram has no first byte to classify, so it is counted and then ignored.
    if (data.empty()) return;
    // A clear high bit marks an offline, connectionless packet. A set bit marks a connected
    // datagram, which only a known address may send.
    if ((data[0] & 0x80) == 0) {
        OnOffline(data, from, now);
        return;
    }
    auto it = connections_.find(from);
    // A connected datagram from an unknown address is dropped without a reply.
    if (it == connections_.end()) return;
    Connection& c = it->second;
    if (!c.layer->OnDatagram(data, now)) {
        ++counters_.protocolBreaks;
        // The state is read for the report flag before Remove runs, because c refers into the map
        // that Erase changes.
        Remove(it, ServerEvent::Type::ConnectionLost, c.state == State::Connected);
        return;
    }
    // The server has no use for receipts; taking them keeps them from piling up in the layer.
    c.layer->TakeAckedReceipts();
    for (auto& message : c.layer->TakeDelivered()) {
        // Once a message has moved the connection to Closing (wrong password or goodbye), the rest
        // of this datagram's messages are discarded.
        if (c.state == State::Closing) break;
        if (!OnMessage(c, std::move(message))) {
            ++counters_.protocolBreaks;
            Remove(it, ServerEvent::Type::ConnectionLost, c.state == State::Connected);
            return;
        }
    }
    // This runs after delivery so that bytes freed by it are counted, and it may drop this
    // connection or another.
    AccountBuffers(it);
}

void ServerPeer::OnOffline(std::span<const std::uint8_t> data, const Address& from, Clock::time_point now) {
    // Request 1 must hold the id, the offline magic and the protocol byte at index 17. A wrong
    // protocol gets MakeIncompatibleProtocol and no slot.
    if (data[0] == ID_OPEN_CONNECTION_REQUEST_1 && data.size() >= 25 && HasOfflineMagic(data, 1)) {
        if (data[17] != kProtocolVersion) {
            socket_.SendTo(MakeIncompatibleProtocol(guid_), from);
            return;
        }
        // The datagram's own size plus kUdpHeaderSize is taken as the MTU, capped at kMaximumMtu.
        // No state is kept until request 2.
        const auto mtu = static_cast<std::uint16_t>(std::min<std::size_t>(data.size() + kUdpHeaderSize, kMaximumMtu));
        socket_.SendTo(MakeOpenConnectionReply1({guid_, false, mtu}), from);
        return;
    }
    auto request = ParseOpenConnectionRequest2(data);
    if (!request) return;
    auto byAddress = connections_.find(from);
    const bool guidInUse = std::any_of(connections_.begin(), connections_.end(),
                                       [&](const auto& entry) { return entry.second.guid == request->clientGuid; });
    OpenConnectionReply2 reply{guid_, from, request->mtu, false};
    // Same address, same GUID and still Unverified: the reply is sent again and no second slot is
    // made.
    if (byAddress != connections_.end() && byAddress->second.guid == request->clientGuid &&
        byAddress->second.state == State::Unverified) {
        socket_.SendTo(MakeOpenConnectionReply2(reply), from);  // a repeated request
        return;
    }
    // Any other clash is refused: the address in use by another GUID or in a later state, or this
    // GUID at another address.
    if (byAddress != connections_.end() || guidInUse) {
        ++counters_.refusedAlready;
        socket_.SendTo(MakeOfflineRefusal(ID_ALREADY_CONNECTED, guid_), from);
        return;
    }
    // Eviction runs only when every slot is taken, and refusal follows only when every slot is
    // Connected.
    if (connections_.size() >= options_.maxConnections && !EvictOldestUnfinished()) {
        ++counters_.refusedFull;
        socket_.SendTo(MakeOfflineRefusal(ID_NO_FREE_INCOMING_CONNECTIONS, guid_), from);
        return;
    }
    ++counters_.handshakes;
    Connection c;
    c.id = nextId_++;
    c.address = from;
    c.guid = request->clientGuid;
    // The layer gets the MTU clamped into kMinimumMtu..kMaximumMtu, while the reply built above
    // echoes the requested value.
    c.mtu = static_cast<std::uint16_t>(std::clamp<int>(request->mtu, kMinimumMtu, kMaximumMtu));
    c.created = now;
    c.layer = std::make_unique<ReliabilityLayer>(c.mtu, options_.limits, now);
    connections_.emplace(from, std::move(c));
    socket_.SendTo(MakeOpenConnectionReply2(reply), from);
}

bool ServerPeer::OnMessage(Connection& c, std::vector<std::uint8_t> message) {
    // An empty message is ignored and does not break the connection.
    if (message.empty()) return true;
    const std::uint8_t id = message[0];
    switch (c.state) {
        case State::Unverified: {
            // Until the password is checked, nothing but the connection request is allowed.
            auto request = ParseConnectionRequest(message);
            // A request that asks for security is treated as a protocol break and drops the
            // connection.
            if (!request || request->doSecurity) return false;
            // Length is compared first so that std::equal never reads past the stored password.
            const bool match = request->password.size() == options_.password.size() &&
                               std::equal(request->password.begin(), request->password.end(),
                                          reinterpret_cast<const std::uint8_t*>(options_.password.data()));
            if (!match) {
                ByteWriter refusal;
                refusal.U8(ID_INVALID_PASSWORD);
                refusal.U64BE(guid_);
                // The refusal goes reliably and the slot stays in Closing, so Tick removes it once
                // the refusal is acknowledged or deadTimeout passes.
                c.layer->Send(refusal.Take(), Reliability::Reliable);
                c.state = State::Closing;
                c.closingSince = Clock::now();
                events_.push_back({ServerEvent::Type::PasswordRefused, c.id, c.address, {}});
                return true;
            }
            // The low 16 bits of the connection id fill the index field of the reply.
            c.layer->Send(MakeConnectionRequestAccepted(c.address, static_cast<std::uint16_t>(c.id & 0xFFFF),
                                                        LocalAddress(), request->time, Now()),
                          Reliability::ReliableOrdered);
            c.state = State::Handling;
            return true;
        }
        case State::Handling:
            // Handling waits only for a new-incoming-connection message longer than 23 bytes.
            // Pings are answered and anything else is dropped silently.
            if (id == ID_NEW_INCOMING_CONNECTION && message.size() > 23) {
                c.state = State::Connected;
                c.layer->Send(MakeConnectedPing(Now()), Reliability::Unreliable);
                events_.push_back({ServerEvent::Type::NewConnection, c.id, c.address, {}});
            } else if (id == ID_CONNECTED_PING) {
                AnswerPing(*c.layer, message);
            }
            return true;
        case State::Connected:
            if (id == ID_CONNECTED_PING) {
                AnswerPing(*c.layer, message);
            } else if (id == ID_DISCONNECTION_NOTIFICATION) {
                c.state = State::Closing;
                c.closingSince = Clock::now();
                events_.push_back({ServerEvent::Type::Disconnected, c.id, c.address, {}});
            } else if (id >= ID_TIMESTAMP) {
                // Ids below ID_TIMESTAMP that are neither ping nor goodbye are ignored rather than
                // reported.
                events_.push_back({ServerEvent::Type::Message, c.id, c.address, std::move(message)});
            }
            return true;
        case State::Closing:
            return true;
    }
    return true;
}

void ServerPeer::Tick(Clock::time_point now) {
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = it->second;
        std::vector<std::vector<std::uint8_t>> out;
        c.layer->Update(now, out);
        // Datagrams are sent before any timeout check, so a connection removed below still gets
        // this tick's output.
        for (const auto& datagram : out) socket_.SendTo(datagram, c.address);
        // The iterator moves on before Remove can erase current, because erasing a map element
        // invalidates only that element.
        auto current = it++;
        switch (c.state) {
            case State::Unverified:
            case State::Handling:
                // The timeout counts from created and covers both handshake phases. Expiry is
                // silent because no NewConnection was reported.
                if (now - c.created > options_.handshakeTimeout) {
                    ++counters_.handshakesExpired;
                    Remove(current, ServerEvent::Type::ConnectionLost, false);
                }
                break;
            case State::Connected:
                // IsDead needs reliable data waiting, and idleTimeout catches a client that sends
                // nothing and leaves nothing unacknowledged.
                if (c.layer->IsDead(now, options_.deadTimeout) || now - c.layer->LastReceive() > options_.idleTimeout) {
                    Remove(current, ServerEvent::Type::ConnectionLost, true);
                } else if (!c.layer->HasUnackedReliable() &&
                           now - c.layer->LastReliableSend() > options_.keepAliveInterval) {
                    // With nothing unacknowledged, a reliable ping after keepAliveInterval gives
                    // IsDead something to time out on. It goes out on the next Update.
                    c.layer->Send(MakeConnectedPing(Now()), Reliability::Reliable);
                }
                break;
            // No event is queued here, because Disconnected or PasswordRefused was queued when the
            // connection entered Closing.
            case State::Closing:
                // Gone once our last reliable message is acknowledged and our ACKs are out.
                if ((!c.layer->HasUnackedReliable() && !c.layer->AcksPending()) ||
                    now - c.closingSince > options_.deadTimeout)
                    Remove(current, ServerEvent::Type::Disconnected, false);
                break;
        }
    }
}

}  // namespace raknet
