// What both ends of a RakNet connection have alike: the socket and the GUID they announce,
// the clock their pings and handshake messages carry, the answer to a connected ping, the
// loop that waits for datagrams, and the queue of events the owner reads. The handshake,
// the connection states and the events themselves belong to ClientPeer and ServerPeer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "RakNet/RakNetWire.h"
#include "RakNet/ReliabilityLayer.h"
#include "RakNet/UdpSocket.h"

namespace raknet {

class PeerBase {
public:
    PeerBase(const PeerBase&) = delete;
    PeerBase& operator=(const PeerBase&) = delete;
    virtual ~PeerBase() = default;

    // Does the network work for up to `duration`; returns early when an event is waiting.
    void RunFor(std::chrono::milliseconds duration);
    const std::string& error() const { return socket_.error(); }

protected:
    static constexpr std::size_t kEveryDatagram = SIZE_MAX;

    // RunFor reads at most maxDatagramsPerWake datagrams before the next Tick.
    explicit PeerBase(std::size_t maxDatagramsPerWake);

    // Draws a new GUID and opens the socket with the tests' drop filter. False with
    // error() set.
    bool OpenSocket(const Address& bind, DropFilter dropFilter);
    // Milliseconds since the peer was made: the time its pings and handshake carry.
    std::uint64_t Now() const;
    // Answers a connected ping (a 9-byte message) with a pong carrying its time.
    void AnswerPing(ReliabilityLayer& layer, const std::vector<std::uint8_t>& ping) const;

    // Timers and outgoing datagrams, called at least once a tick while RunFor runs.
    virtual void Tick(Clock::time_point now) = 0;
    virtual void OnDatagram(std::span<const std::uint8_t> data, const Address& from, Clock::time_point now) = 0;
    virtual bool EventWaiting() const = 0;

    UdpSocket socket_;
    std::uint64_t guid_ = 0;

private:
    std::size_t maxDatagramsPerWake_;
    Clock::time_point epoch_;
};

// A peer whose owner reads events of type Event.
template <class Event>
class EventPeer : public PeerBase {
public:
    bool HasEvent() const { return !events_.empty(); }
    std::optional<Event> NextEvent() {
        if (events_.empty()) return std::nullopt;
        Event e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

protected:
    using PeerBase::PeerBase;
    bool EventWaiting() const override { return !events_.empty(); }

    std::deque<Event> events_;
};

}  // namespace raknet
