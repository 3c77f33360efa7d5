// The reliability layer of one RakNet connection: numbers, packs and resends outgoing
// messages, acknowledges incoming datagrams, filters duplicates, reassembles split
// messages and delivers ordered messages in order. It knows nothing of sockets: datagrams
// go in through OnDatagram and come out of Update.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "RakNet/RakNetWire.h"

namespace raknet {

using Clock = std::chrono::steady_clock;

// What one peer may make this side hold in memory. Going beyond a limit is a protocol
// violation and the connection is dropped.
struct ReliabilityLimits {
    std::size_t maxMessageBytes = 64u << 20;     // one reassembled message
    std::size_t maxBufferedBytes = 72u << 20;    // reassembly and ordering buffers together
    std::size_t maxSplitsInProgress = 16;
    std::size_t maxOrderedWaiting = 8192;        // messages held back for an earlier one
    std::uint32_t maxReliableHoles = 65536;      // reliable numbers skipped and not yet seen
};

class ReliabilityLayer {
public:
    ReliabilityLayer(int mtu, const ReliabilityLimits& limits, Clock::time_point now);

    // Queues a message. Messages longer than the fragment size are split; split messages
    // always travel reliably. Returns the message's receipt number (never 0): it appears
    // in TakeAckedReceipts once the peer acknowledged every fragment of a reliable message
    // AND of every reliable message queued before it. An acknowledgement alone says only
    // that the datagram arrived: on an ordered channel the peer holds a message back while
    // an earlier one is missing, so it is delivered only when all before it have arrived.
    // Receipts therefore come out in the order the messages were queued.
    std::uint32_t Send(std::vector<std::uint8_t> message, Reliability reliability, std::uint8_t channel = 0);

    // One datagram from the peer. False when the peer broke the protocol or a limit.
    bool OnDatagram(std::span<const std::uint8_t> datagram, Clock::time_point now);

    // Appends what is to be sent now: ACKs and NAKs, due resends, new packets within the
    // send window.
    void Update(Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out);

    std::deque<std::vector<std::uint8_t>> TakeDelivered();
    std::vector<std::uint32_t> TakeAckedReceipts();
    bool HasDelivered() const { return !delivered_.empty(); }
    bool HasAckedReceipts() const { return !ackedReceipts_.empty(); }

    // Nothing queued, nothing unacknowledged, no ACK owed.
    bool Idle() const { return queue_.empty() && resend_.empty() && acksPending_.empty(); }
    bool HasUnackedReliable() const { return !resend_.empty(); }
    // Every reliable message queued so far, sent or still waiting for the window, has been
    // acknowledged.
    bool AllReliableAcknowledged() const { return inReceiptOrder_.empty(); }
    bool AcksPending() const { return !acksPending_.empty() || !naksPending_.empty(); }
    // Reliable data is waiting for an ACK and the peer has been silent for timeout.
    bool IsDead(Clock::time_point now, Clock::duration timeout) const;
    Clock::time_point LastReceive() const { return lastReceive_; }
    Clock::time_point LastReliableSend() const { return lastReliableSend_; }
    std::chrono::milliseconds RetransmitTimeout() const;
    int Mtu() const { return mtu_; }
    // For tests and statistics.
    std::uint64_t Resends() const { return resends_; }
    // Received bytes held for reassembly and for ordering.
    std::size_t BufferedBytes() const { return bufferedBytes_; }

private:
    struct OutMessage {
        std::vector<std::uint8_t> bytes;
        std::uint32_t receipt = 0;
        std::uint32_t fragmentsUnacked = 0;
    };
    struct OutPacket {
        InternalPacket header;  // payload points into message->bytes
        std::shared_ptr<OutMessage> message;
        Clock::time_point nextResend;
    };
    struct SentDatagram {
        Clock::time_point sent;
        std::vector<std::uint32_t> reliableNumbers;
    };
    struct SplitInProgress {
        std::uint32_t count = 0;
        std::size_t bytes = 0;
        std::map<std::uint32_t, std::vector<std::uint8_t>> pieces;
    };
    struct Waiting {
        std::vector<std::uint8_t> bytes;
    };

    void OnAck(const std::vector<Range>& ranges, Clock::time_point now);
    void ReleaseReceipts();
    void OnNak(const std::vector<Range>& ranges, Clock::time_point now);
    bool OnPacket(const InternalPacket& packet);
    bool AcceptReliableNumber(std::uint32_t number);
    bool Deliver(const InternalPacket& header, std::vector<std::uint8_t> message);
    void FlushDatagram(std::vector<const OutPacket*>& packets, std::size_t& bytes, bool& continuous,
                       Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out);
    void PruneHistory();

    int mtu_;
    ReliabilityLimits limits_;
    Clock::time_point lastReceive_;
    Clock::time_point lastReliableSend_;

    // Sending.
    std::uint32_t nextDatagram_ = 0;
    std::uint32_t nextReliable_ = 0;
    std::uint32_t nextReceipt_ = 1;
    std::uint16_t nextSplitId_ = 0;
    std::uint32_t nextOrdering_[kNumberOfOrderedStreams] = {};
    std::uint32_t nextSequencing_[kNumberOfOrderedStreams] = {};
    std::deque<OutPacket> queue_;
    std::map<std::uint32_t, OutPacket> resend_;  // by reliable number
    std::map<std::uint32_t, SentDatagram> history_;  // by datagram number
    // Reliable messages in the order they were queued, until their receipt is released.
    std::deque<std::shared_ptr<OutMessage>> inReceiptOrder_;
    std::size_t window_ = 32;                        // reliable packets in flight
    double srttMs_ = -1;
    double rttVarMs_ = 0;
    std::uint64_t resends_ = 0;

    // Receiving.
    std::vector<std::uint32_t> acksPending_;
    std::vector<std::uint32_t> naksPending_;
    std::uint32_t expectedDatagram_ = 0;
    std::uint32_t reliableBase_ = 0;
    std::deque<bool> reliableSeen_;  // [i]: base + i has arrived
    std::map<std::uint16_t, SplitInProgress> splits_;
    std::uint32_t orderedRead_[kNumberOfOrderedStreams] = {};
    std::uint32_t highestSequenced_[kNumberOfOrderedStreams] = {};
    bool anySequenced_[kNumberOfOrderedStreams] = {};
    std::map<std::uint32_t, Waiting> waiting_[kNumberOfOrderedStreams];
    std::size_t waitingCount_ = 0;
    std::size_t bufferedBytes_ = 0;
    std::deque<std::vector<std::uint8_t>> delivered_;
    std::vector<std::uint32_t> ackedReceipts_;
};

}  // namespace raknet
