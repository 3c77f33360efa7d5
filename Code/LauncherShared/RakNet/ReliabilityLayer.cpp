/*
 * Turns outgoing messages into numbered, acknowledged datagrams, and incoming datagrams into
 * delivered messages, for one connection. Send splits and queues messages. Update writes pending
 * ACKs and NAKs, resends overdue reliable packets and packs queued ones into datagrams, keeping
 * datagrams that hold reliable packets in history_ for RTT and acknowledgement. OnDatagram feeds
 * ACKs and NAKs back into history_ and resend_, and passes data packets through duplicate
 * filtering, reassembly and per-channel ordering. Callers collect results with TakeDelivered and
 * TakeAckedReceipts; a false return from OnDatagram means incoming data broke a limit.
 */
#include "RakNet/ReliabilityLayer.h"

#include <algorithm>
#include <cmath>

namespace raknet {

namespace {

// Half of the 24-bit number space: a forward distance below this counts as newer, at or above it
// as older.
constexpr std::uint32_t kHalfRange = 0x800000;
constexpr std::size_t kMinWindow = 8;
constexpr std::size_t kMaxWindow = 128;
// Most datagrams with reliable packets kept for ACK matching; Update drops the lowest-numbered
// ones beyond this.
constexpr std::size_t kMaxHistory = 4096;
constexpr std::size_t kMaxPendingAcks = 65536;
// A data datagram further ahead than this is ignored outright, so a bogus number cannot push the
// expected number far forward.
constexpr std::uint32_t kMaxDatagramJump = 50000;
constexpr std::uint32_t kMaxNaksPerGap = 1000;

std::uint32_t Next24(std::uint32_t n) { return (n + 1) & kUint24Mask; }
// Forward distance modulo 2^24, e.g. from 0xFFFFFE to 0x000001 is 3.
std::uint32_t Distance24(std::uint32_t from, std::uint32_t to) { return (to - from) & kUint24Mask; }

}  // namespace

// The MTU is clamped to 576..1492, so the fragment and datagram budgets derived from it stay
// positive.
ReliabilityLayer::ReliabilityLayer(int mtu, const ReliabilityLimits& limits, Clock::time_point now)
    : mtu_(std::clamp(mtu, kMinimumMtu, kMaximumMtu)), limits_(limits), lastReceive_(now), lastReliableSend_(now) {}

// Returns the message's receipt, or 0 when the message is empty or the channel is not below 32.
// Reliable numbers are not assigned here but in Update, when the packet first goes out.
std::uint32_t ReliabilityLayer::Send(std::vector<std::uint8_t> message, Reliability reliability,
                                     std::uint8_t channel) {
    if (message.empty() || channel >= kNumberOfOrderedStreams) return 0;
    auto out = std::make_shared<OutMessage>();
    out->bytes = std::move(message);
    out->receipt = nextReceipt_++;
    // Receipt 0 is skipped on wrap so that it keeps meaning refused.
    if (nextReceipt_ == 0) nextReceipt_ = 1;

    const std::size_t fragment = static_cast<std::size_t>(FragmentSizeForMtu(mtu_));
    const std::size_t size = out->bytes.size();
    const bool split = size > fragment;
    // A split message must arrive whole, so its unreliable kinds are raised to their reliable
    // counterparts.
    if (split && reliability == Reliability::Unreliable) reliability = Reliability::Reliable;
    if (split && reliability == Reliability::UnreliableSequenced) reliability = Reliability::ReliableSequenced;

    InternalPacket header;
    header.reliability = reliability;
    header.orderingChannel = channel;
    // Sequenced messages take the current ordering index without advancing it, so Deliver can
    // still drop them when ordered messages past that index were already delivered.
    if (IsSequenced(reliability)) {
        header.sequencingIndex = nextSequencing_[channel];
        nextSequencing_[channel] = Next24(nextSequencing_[channel]);
        header.orderingIndex = nextOrdering_[channel];
    } else if (IsOrdered(reliability)) {
        header.orderingIndex = nextOrdering_[channel];
        nextOrdering_[channel] = Next24(nextOrdering_[channel]);
    }
    // E.g. at MTU 1492 the fragment size is 1432, so a 3000-byte message becomes 3 fragments of
    // 1432, 1432 and 136 bytes.
    const std::uint32_t count = split ? static_cast<std::uint32_t>((size + fragment - 1) / fragment) : 1;
    if (split) {
        header.split = true;
        header.splitCount = count;
        header.splitId = nextSplitId_++;
    }
    if (IsReliable(reliability)) {
        out->fragmentsUnacked = count;
        inReceiptOrder_.push_back(out);
    }
    // Fragment payloads are views into out->bytes; each packet holds the shared message so those
    // bytes outlive the queue and resend entries.
    const std::span<const std::uint8_t> all(out->bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        OutPacket packet;
        packet.header = header;
        packet.header.splitIndex = split ? i : 0;
        const std::size_t offset = static_cast<std::size_t>(i) * fragment;
        packet.header.payload = all.subspan(offset, std::min(fragment, size - offset));
        packet.message = out;
        queue_.push_back(std::move(packet));
    }
    return out->receipt;
}

// Unparseable datagrams are ignored without refreshing lastReceive_. Returns false only when a
// packet broke a limit, and then stops handling that datagram's remaining packets.
bool ReliabilityLayer::OnDatagram(std::span<const std::uint8_t> datagram, Clock::time_point now) {
    auto parsed = ParseConnectedDatagram(datagram);
    if (!parsed) return true;
    lastReceive_ = now;
    if (parsed->kind == DatagramKind::Ack) {
        OnAck(parsed->ranges, now);
        return true;
    }
    if (parsed->kind == DatagramKind::Nak) {
        OnNak(parsed->ranges, now);
        return true;
    }
    const std::uint32_t number = parsed->number;
    const std::uint32_t ahead = Distance24(expectedDatagram_, number);
    // A number behind the expected one (ahead at or above half range) is still acknowledged but
    // does not move the expected number.
    if (ahead > kMaxDatagramJump && ahead < kHalfRange) return true;  // far ahead: dropped unacknowledged
    if (acksPending_.size() < kMaxPendingAcks) acksPending_.push_back(number);
    // E.g. expected 10 and 13 arrives: ahead is 3, so 10, 11 and 12 are queued as NAKs and 14
    // becomes expected.
    if (ahead < kHalfRange) {
        // Numbers skipped over are reported missing so that the peer resends at once.
        for (std::uint32_t i = 0; i < ahead && i < kMaxNaksPerGap; ++i)
            if (naksPending_.size() < kMaxPendingAcks) naksPending_.push_back((expectedDatagram_ + i) & kUint24Mask);
        expectedDatagram_ = Next24(number);
    }
    for (const InternalPacket& packet : parsed->packets)
        if (!OnPacket(packet)) return false;
    return true;
}

// Each acknowledged history entry gives one RTT sample and frees its reliable packets from
// resend_, growing the window by one per packet up to 128.
void ReliabilityLayer::OnAck(const std::vector<Range>& ranges, Clock::time_point now) {
    for (const Range& range : ranges) {
        for (auto it = history_.lower_bound(range.min); it != history_.end() && it->first <= range.max;) {
            const double sample =
                std::chrono::duration<double, std::milli>(now - it->second.sent).count();
            // A negative srttMs_ marks no sample yet; the first sample seeds the average and half
            // of it the variation.
            if (srttMs_ < 0) {
                srttMs_ = sample;
                rttVarMs_ = sample / 2;
            } else {
                rttVarMs_ = 0.95 * rttVarMs_ + 0.05 * std::fabs(srttMs_ - sample);
                srttMs_ = 0.95 * srttMs_ + 0.05 * sample;
            }
            // A reliable number already gone from resend_, e.g. acknowledged through an earlier
            // resend, is skipped.
            for (std::uint32_t reliable : it->second.reliableNumbers) {
                auto found = resend_.find(reliable);
                if (found == resend_.end()) continue;
                std::shared_ptr<OutMessage> message = found->second.message;
                resend_.erase(found);
                if (window_ < kMaxWindow) ++window_;
                if (message && message->fragmentsUnacked > 0) --message->fragmentsUnacked;
            }
            it = history_.erase(it);
        }
    }
    ReleaseReceipts();
}

// Receipts come out in send order. E.g. with receipts 1 then 2 outstanding, acknowledging 2 first
// releases nothing; acknowledging 1 then releases 1 and 2.
void ReliabilityLayer::ReleaseReceipts() {
    // A fully acknowledged message behind one still missing a fragment waits for it.
    while (!inReceiptOrder_.empty() && inReceiptOrder_.front()->fragmentsUnacked == 0) {
        ackedReceipts_.push_back(inReceiptOrder_.front()->receipt);
        inReceiptOrder_.pop_front();
    }
}

// Only reschedules the matching resends to now so the next Update sends them; the history entries
// stay for a later ACK.
void ReliabilityLayer::OnNak(const std::vector<Range>& ranges, Clock::time_point now) {
    for (const Range& range : ranges) {
        for (auto it = history_.lower_bound(range.min); it != history_.end() && it->first <= range.max; ++it) {
            for (std::uint32_t reliable : it->second.reliableNumbers) {
                auto found = resend_.find(reliable);
                if (found != resend_.end()) found->second.nextResend = now;
            }
        }
    }
}

// reliableBase_ is the lowest number not yet seen and reliableSeen_ holds one flag per number from
// it. Returns false for duplicates and for numbers more than maxReliableHoles ahead.
bool ReliabilityLayer::AcceptReliableNumber(std::uint32_t number) {
    const std::uint32_t hole = Distance24(reliableBase_, number);
    if (hole >= kHalfRange) return false;  // older than everything still tracked: a duplicate
    if (hole < reliableSeen_.size()) {
        if (reliableSeen_[hole]) return false;
        reliableSeen_[hole] = true;
    } else {
        if (hole >= limits_.maxReliableHoles) return false;
        reliableSeen_.resize(static_cast<std::size_t>(hole) + 1, false);
        reliableSeen_[hole] = true;
    }
    // E.g. base 5 with 7 seen is [F,F,T]; receiving 5 gives [T,F,T], then the loop pops one flag,
    // leaving base 6 and [F,T].
    while (!reliableSeen_.empty() && reliableSeen_.front()) {
        reliableSeen_.pop_front();
        reliableBase_ = Next24(reliableBase_);
    }
    return true;
}

bool ReliabilityLayer::OnPacket(const InternalPacket& packet) {
    // A rejected reliable number drops the packet without failing the connection.
    if (IsReliable(packet.reliability) && !AcceptReliableNumber(packet.reliableNumber)) return true;
    if (!packet.split) return Deliver(packet, {packet.payload.begin(), packet.payload.end()});

    // Returns false when the fragments' count, sizes or the buffered total exceed the limits;
    // duplicates of a received fragment are dropped with true.
    if (packet.splitCount > limits_.maxMessageBytes) return false;
    // Every fragment but the last is as long as this one: a message that will not fit is
    // refused at its first fragment instead of being gathered up to the limit.
    if (packet.splitIndex + 1 < packet.splitCount &&
        static_cast<std::uint64_t>(packet.splitCount - 1) * packet.payload.size() > limits_.maxMessageBytes)
        return false;
    auto it = splits_.find(packet.splitId);
    if (it == splits_.end()) {
        if (splits_.size() >= limits_.maxSplitsInProgress) return false;
        it = splits_.emplace(packet.splitId, SplitInProgress{}).first;
        it->second.count = packet.splitCount;
    } else if (it->second.count != packet.splitCount) {
        return false;
    }
    SplitInProgress& split = it->second;
    // A repeated fragment index is ignored before any bytes are counted.
    if (split.pieces.count(packet.splitIndex)) return true;
    split.bytes += packet.payload.size();
    bufferedBytes_ += packet.payload.size();
    if (split.bytes > limits_.maxMessageBytes || bufferedBytes_ > limits_.maxBufferedBytes) return false;
    split.pieces.emplace(packet.splitIndex, std::vector<std::uint8_t>(packet.payload.begin(), packet.payload.end()));
    if (split.pieces.size() < split.count) return true;

    // Every index below count is present; the map keeps them in index order.
    std::vector<std::uint8_t> message;
    message.reserve(split.bytes);
    for (auto& [index, piece] : split.pieces) message.insert(message.end(), piece.begin(), piece.end());
    bufferedBytes_ -= split.bytes;
    splits_.erase(it);
    // The last fragment's header stands for the whole message, since Send gave every fragment the
    // same reliability, channel and indexes.
    return Deliver(packet, std::move(message));
}

// Unordered messages are delivered at once; ordered ones wait in waiting_ until every earlier
// ordering index on their channel is delivered. Returns false only when buffering breaks a limit.
bool ReliabilityLayer::Deliver(const InternalPacket& header, std::vector<std::uint8_t> message) {
    const Reliability r = header.reliability;
    if (!IsOrdered(r)) {
        delivered_.push_back(std::move(message));
        return true;
    }
    const std::uint8_t ch = header.orderingChannel;
    const std::uint32_t ahead = Distance24(orderedRead_[ch], header.orderingIndex);
    if (ahead >= kHalfRange) return true;  // older than what was already delivered
    // Sequenced messages are never buffered and never advance orderedRead_.
    if (IsSequenced(r)) {
        // Sequenced messages never wait: a newer one is delivered, an older one dropped.
        const std::uint32_t newer = Distance24(highestSequenced_[ch], header.sequencingIndex);
        if (anySequenced_[ch] && (newer == 0 || newer >= kHalfRange)) return true;
        anySequenced_[ch] = true;
        highestSequenced_[ch] = header.sequencingIndex;
        delivered_.push_back(std::move(message));
        return true;
    }
    // A message ahead of orderedRead_ is held, unless its index is already held.
    if (ahead != 0) {
        if (waiting_[ch].count(header.orderingIndex)) return true;
        bufferedBytes_ += message.size();
        if (++waitingCount_ > limits_.maxOrderedWaiting || bufferedBytes_ > limits_.maxBufferedBytes) return false;
        waiting_[ch].emplace(header.orderingIndex, Waiting{std::move(message)});
        return true;
    }
    delivered_.push_back(std::move(message));
    // E.g. read index 4 with 6 held: delivering 5 moves to 6, which is found, delivered and
    // removed, leaving the read index at 7.
    orderedRead_[ch] = Next24(orderedRead_[ch]);
    for (auto next = waiting_[ch].find(orderedRead_[ch]); next != waiting_[ch].end();
         next = waiting_[ch].find(orderedRead_[ch])) {
        bufferedBytes_ -= next->second.bytes.size();
        --waitingCount_;
        delivered_.push_back(std::move(next->second.bytes));
        waiting_[ch].erase(next);
        orderedRead_[ch] = Next24(orderedRead_[ch]);
    }
    return true;
}

// 1000 ms until an RTT sample exists, else 2·srtt + 4·variation + 30 clamped to 100..2000 ms; e.g.
// srtt 50 and variation 10 give 170 ms.
std::chrono::milliseconds ReliabilityLayer::RetransmitTimeout() const {
    if (srttMs_ < 0) return std::chrono::milliseconds(1000);
    const double rto = std::clamp(2 * srttMs_ + 4 * rttVarMs_ + 30, 100.0, 2000.0);
    return std::chrono::milliseconds(static_cast<long>(rto));
}

// Dead only while reliable packets are unacknowledged and no parseable datagram arrived within
// timeout.
bool ReliabilityLayer::IsDead(Clock::time_point now, Clock::duration timeout) const {
    return !resend_.empty() && now - lastReceive_ > timeout;
}

// Writes the gathered packets as one datagram under the next number, then resets the batch. Only
// the first datagram of an Update call is written with continuous false.
void ReliabilityLayer::FlushDatagram(std::vector<const OutPacket*>& packets, std::size_t& bytes, bool& continuous,
                                     Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out) {
    if (packets.empty()) return;
    ByteWriter writer;
    const std::uint32_t number = nextDatagram_;
    nextDatagram_ = Next24(nextDatagram_);
    WriteDataDatagramHeader(writer, number, continuous);
    SentDatagram record;
    record.sent = now;
    for (const OutPacket* packet : packets) {
        WriteInternalPacket(writer, packet->header);
        if (IsReliable(packet->header.reliability)) record.reliableNumbers.push_back(packet->header.reliableNumber);
    }
    // Datagrams holding only unreliable packets are not recorded, so ACKs for them find nothing.
    if (!record.reliableNumbers.empty()) history_[number] = std::move(record);
    out.push_back(writer.Take());
    packets.clear();
    bytes = 0;
    continuous = true;
}

// ACKs and NAKs go out first, then overdue resends, then queued packets while the window allows,
// all packed into datagrams of at most mtu minus 28 bytes.
void ReliabilityLayer::Update(Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out) {
    const std::size_t datagramBudget = static_cast<std::size_t>(mtu_ - kUdpHeaderSize);
    if (!acksPending_.empty()) {
        for (auto& d : MakeAckDatagrams(DatagramKind::Ack, NumbersToRanges(std::move(acksPending_)), datagramBudget))
            out.push_back(std::move(d));
        // The vector was moved from above; clear puts it back in a known empty state.
        acksPending_.clear();
    }
    if (!naksPending_.empty()) {
        for (auto& d : MakeAckDatagrams(DatagramKind::Nak, NumbersToRanges(std::move(naksPending_)), datagramBudget))
            out.push_back(std::move(d));
        naksPending_.clear();
    }

    // Internal packets of one datagram stay within the budget less the header reserve.
    const std::size_t packetBudget = datagramBudget - kDatagramHeaderReserve;
    std::vector<const OutPacket*> current;
    std::size_t currentBytes = 0;
    bool continuous = false;
    std::deque<OutPacket> unreliableHold;  // keeps unreliable packets alive until written
    auto add = [&](const OutPacket& packet) {
        const std::size_t size =
            InternalPacketHeaderBytes(packet.header.reliability, packet.header.split) + packet.header.payload.size();
        // A packet larger than the budget still goes out, alone in its own datagram.
        if (!current.empty() && currentBytes + size > packetBudget)
            FlushDatagram(current, currentBytes, continuous, now, out);
        current.push_back(&packet);
        currentBytes += size;
    };

    const auto rto = RetransmitTimeout();
    bool timedOut = false;
    // Resends run before new packets are placed in resend_, so a packet sent in this call is not
    // also resent in it.
    for (auto& [number, packet] : resend_) {
        if (packet.nextResend > now) continue;
        add(packet);
        packet.nextResend = now + rto;
        ++resends_;
        timedOut = true;
    }
    // Any timeout halves the window, never below 8; e.g. 20 becomes 10 and 12 becomes 8.
    if (timedOut) window_ = std::max(kMinWindow, window_ / 2);

    while (!queue_.empty()) {
        OutPacket& front = queue_.front();
        if (IsReliable(front.header.reliability)) {
            // A full window stops the whole queue, so unreliable packets behind a blocked reliable
            // one wait too.
            if (resend_.size() >= window_) break;
            const std::uint32_t number = nextReliable_;
            nextReliable_ = Next24(nextReliable_);
            front.header.reliableNumber = number;
            front.nextResend = now + rto;
            auto placed = resend_.insert_or_assign(number, std::move(front)).first;
            queue_.pop_front();
            lastReliableSend_ = now;
            add(placed->second);
        } else {
            // Held in a deque, whose push_back keeps earlier elements' addresses valid for the
            // pointers in current.
            unreliableHold.push_back(std::move(front));
            queue_.pop_front();
            add(unreliableHold.back());
        }
    }
    FlushDatagram(current, currentBytes, continuous, now, out);
    while (history_.size() > kMaxHistory) history_.erase(history_.begin());
}

// Swapping hands each message to the caller once and leaves the layer's queue empty.
std::deque<std::vector<std::uint8_t>> ReliabilityLayer::TakeDelivered() {
    std::deque<std::vector<std::uint8_t>> out;
    out.swap(delivered_);
    return out;
}

std::vector<std::uint32_t> ReliabilityLayer::TakeAckedReceipts() {
    std::vector<std::uint32_t> out;
    out.swap(ackedReceipts_);
    return out;
}

}  // namespace raknet
