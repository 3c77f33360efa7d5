/*
 * Holds the machinery both peers share. Opening the socket draws a fresh GUID, Now measures
 * milliseconds from construction, and AnswerPing echoes a connected ping's time. RunFor alternates
 * Tick with a bounded wait on the socket and passes each received datagram to OnDatagram, stopping
 * once an event is queued or the deadline passes.
 */
#include "RakNet/PeerBase.h"

#include <algorithm>
#include <array>
#include <random>

namespace raknet {

namespace {

// The longest wait between Ticks, so timers are checked about every 10 ms while RunFor runs.
constexpr std::chrono::milliseconds kTick{10};

std::uint64_t RandomGuid() {
    std::random_device device;
    // The first draw fills the high half and the second is XORed into the low bits.
    std::uint64_t guid = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return guid == ~std::uint64_t{0} ? 1 : guid;  // all ones means "no GUID"
}

}  // namespace

PeerBase::PeerBase(std::size_t maxDatagramsPerWake)
    : maxDatagramsPerWake_(maxDatagramsPerWake), epoch_(Clock::now()) {}

bool PeerBase::OpenSocket(const Address& bind, DropFilter dropFilter) {
    socket_.SetDropFilter(std::move(dropFilter));
    guid_ = RandomGuid();
    return socket_.Open(bind);
}

std::uint64_t PeerBase::Now() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch_).count());
}

void PeerBase::AnswerPing(ReliabilityLayer& layer, const std::vector<std::uint8_t>& ping) const {
    // Anything other than the id byte plus an 8-byte time is ignored.
    if (ping.size() != 9) return;
    ByteReader in(std::span<const std::uint8_t>(ping).subspan(1));
    layer.Send(MakeConnectedPong(in.U64BE(), Now()), Reliability::Unreliable);
}

void PeerBase::RunFor(std::chrono::milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    std::array<std::uint8_t, 2048> buffer;
    for (;;) {
        auto now = Clock::now();
        // Tick runs before the exit check, so even a zero duration gets one round of timers and
        // sends.
        Tick(now);
        if (EventWaiting() || now >= deadline) return;
        // The wait is one tick or the time left, whichever is shorter; the extra millisecond keeps
        // a remainder such as 0.4 ms from truncating to a zero wait.
        socket_.Wait(std::min<std::chrono::milliseconds>(
            kTick, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1)));
        Address from;
        // The client passes kEveryDatagram and so drains the socket; a smaller bound lets Tick run
        // between batches.
        for (std::size_t i = 0; i < maxDatagramsPerWake_; ++i) {
            auto n = socket_.ReceiveFrom(buffer, from);
            if (!n) break;
            // The span points into the reused buffer, so the next read overwrites its bytes; each
            // datagram is stamped with its own time.
            OnDatagram(std::span<const std::uint8_t>(buffer.data(), *n), from, Clock::now());
        }
    }
}

}  // namespace raknet
