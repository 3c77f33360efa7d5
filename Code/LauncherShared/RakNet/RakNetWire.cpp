/*
 * Encodes and decodes RakNet's wire format: big-endian integers with 24-bit little-endian sequence
 * numbers, inverted IPv4 addresses, and offline handshake messages carrying the magic bytes. It
 * also covers connected datagrams with their internal packet headers, ACK/NAK range lists, and the
 * connected control messages. ByteReader turns the first short read into a sticky failure and
 * returns zeros from then on, so a parser reads a whole record and checks failed() once. The Make
 * functions build complete messages, and the handshake Parse functions return nothing when the id,
 * length or magic does not match.
 */
#include "RakNet/RakNetWire.h"

#include <algorithm>
#include <cstring>

namespace raknet {

void ByteWriter::U16BE(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
}

void ByteWriter::U32BE(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) U8(static_cast<std::uint8_t>(v >> shift));
}

void ByteWriter::U64BE(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) U8(static_cast<std::uint8_t>(v >> shift));
}

void ByteWriter::U24LE(std::uint32_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v >> 16));
}

// Once any read falls short, failed_ stays set and every later read fails, even one that would
// fit; the test subtracts rather than adding, so pos_ + n cannot overflow.
bool ByteReader::Need(std::size_t n) {
    if (failed_ || data_.size() - pos_ < n) {
        failed_ = true;
        return false;
    }
    return true;
}

std::uint8_t ByteReader::U8() {
    // A failed read returns 0 and moves nothing.
    if (!Need(1)) return 0;
    return data_[pos_++];
}

std::uint16_t ByteReader::U16BE() {
    if (!Need(2)) return 0;
    std::uint16_t v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

std::uint32_t ByteReader::U32BE() {
    if (!Need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_++];
    return v;
}

std::uint64_t ByteReader::U64BE() {
    if (!Need(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_++];
    return v;
}

std::uint32_t ByteReader::U24LE() {
    if (!Need(3)) return 0;
    // Low byte first: the bytes 01 02 03 read as 0x030201.
    std::uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (static_cast<std::uint32_t>(data_[pos_ + 2]) << 16);
    pos_ += 3;
    return v;
}

std::span<const std::uint8_t> ByteReader::Bytes(std::size_t n) {
    if (!Need(n)) return {};
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

std::string Address::ToString() const {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF) + ":" + std::to_string(port);
}

void WriteAddress(ByteWriter& out, const Address& address) {
    out.U8(4);
    // The address bytes in network order, each inverted; the port is not inverted.
    out.U8(static_cast<std::uint8_t>(~(address.ip >> 24)));
    out.U8(static_cast<std::uint8_t>(~(address.ip >> 16)));
    out.U8(static_cast<std::uint8_t>(~(address.ip >> 8)));
    out.U8(static_cast<std::uint8_t>(~address.ip));
    out.U16BE(address.port);
}

std::optional<Address> ReadAddress(ByteReader& in) {
    if (in.U8() != 4) return std::nullopt;
    Address a;
    std::uint32_t inverted = in.U32BE();
    // Inverting the big-endian word undoes the per-byte inversion of WriteAddress in one step.
    a.ip = ~inverted;
    a.port = in.U16BE();
    if (in.failed()) return std::nullopt;
    return a;
}

namespace {

void WriteMagic(ByteWriter& out) { out.Bytes(kOfflineMagic); }

}  // namespace

// The length test comes before memcmp, so a short datagram is never read past its end.
bool HasOfflineMagic(std::span<const std::uint8_t> datagram, std::size_t at) {
    return datagram.size() >= at + kOfflineMagic.size() &&
           std::memcmp(datagram.data() + at, kOfflineMagic.data(), kOfflineMagic.size()) == 0;
}

std::vector<std::uint8_t> MakeOpenConnectionRequest1(int mtu) {
    ByteWriter out;
    out.U8(ID_OPEN_CONNECTION_REQUEST_1);
    WriteMagic(out);
    out.U8(kProtocolVersion);
    // The padding decides the MTU the server answers with.
    std::size_t total = static_cast<std::size_t>(std::max(mtu - kUdpHeaderSize, 25));
    out.Zeros(total - out.bytes().size());
    return out.Take();
}

std::vector<std::uint8_t> MakeOpenConnectionReply1(const OpenConnectionReply1& reply) {
    ByteWriter out;
    out.U8(ID_OPEN_CONNECTION_REPLY_1);
    WriteMagic(out);
    out.U64BE(reply.serverGuid);
    out.U8(reply.hasSecurity ? 1 : 0);
    out.U16BE(reply.mtu);
    return out.Take();
}

std::optional<OpenConnectionReply1> ParseOpenConnectionReply1(std::span<const std::uint8_t> datagram) {
    // 28 bytes is the id, the magic, the GUID, the security byte and the MTU (1 + 16 + 8 + 1 + 2).
    if (datagram.size() < 28 || datagram[0] != ID_OPEN_CONNECTION_REPLY_1 || !HasOfflineMagic(datagram, 1))
        return std::nullopt;
    // Offset 17 skips the id and the 16 magic bytes; the other handshake parsers start there too.
    ByteReader in(datagram.subspan(17));
    OpenConnectionReply1 r;
    r.serverGuid = in.U64BE();
    r.hasSecurity = in.U8() != 0;
    if (r.hasSecurity) return r;  // cookie and key follow; not supported by this peer
    r.mtu = in.U16BE();
    if (in.failed()) return std::nullopt;
    return r;
}

std::vector<std::uint8_t> MakeOpenConnectionRequest2(const OpenConnectionRequest2& request) {
    ByteWriter out;
    out.U8(ID_OPEN_CONNECTION_REQUEST_2);
    WriteMagic(out);
    WriteAddress(out, request.serverAddress);
    out.U16BE(request.mtu);
    out.U64BE(request.clientGuid);
    return out.Take();
}

std::optional<OpenConnectionRequest2> ParseOpenConnectionRequest2(std::span<const std::uint8_t> datagram) {
    // 34 bytes is the id, the magic, the address, the MTU and the GUID (1 + 16 + 7 + 2 + 8).
    if (datagram.size() < 34 || datagram[0] != ID_OPEN_CONNECTION_REQUEST_2 || !HasOfflineMagic(datagram, 1))
        return std::nullopt;
    ByteReader in(datagram.subspan(17));
    OpenConnectionRequest2 r;
    auto address = ReadAddress(in);
    if (!address) return std::nullopt;
    r.serverAddress = *address;
    r.mtu = in.U16BE();
    r.clientGuid = in.U64BE();
    if (in.failed()) return std::nullopt;
    return r;
}

std::vector<std::uint8_t> MakeOpenConnectionReply2(const OpenConnectionReply2& reply) {
    ByteWriter out;
    out.U8(ID_OPEN_CONNECTION_REPLY_2);
    WriteMagic(out);
    out.U64BE(reply.serverGuid);
    WriteAddress(out, reply.clientAddress);
    out.U16BE(reply.mtu);
    // A single bit, most significant first; the rest of the byte is padding.
    out.U8(reply.requiresSecurity ? 0x80 : 0x00);
    return out.Take();
}

std::optional<OpenConnectionReply2> ParseOpenConnectionReply2(std::span<const std::uint8_t> datagram) {
    // 35 bytes is the id, the magic, the GUID, the address, the MTU and the security byte (1 + 16
    // + 8 + 7 + 2 + 1).
    if (datagram.size() < 35 || datagram[0] != ID_OPEN_CONNECTION_REPLY_2 || !HasOfflineMagic(datagram, 1))
        return std::nullopt;
    ByteReader in(datagram.subspan(17));
    OpenConnectionReply2 r;
    r.serverGuid = in.U64BE();
    auto address = ReadAddress(in);
    if (!address) return std::nullopt;
    r.clientAddress = *address;
    r.mtu = in.U16BE();
    r.requiresSecurity = (in.U8() & 0x80) != 0;
    if (in.failed()) return std::nullopt;
    return r;
}

// The id, the magic and the GUID make 25 bytes, which is the minimum ParseOfflineRefusal accepts
// for these ids.
std::vector<std::uint8_t> MakeOfflineRefusal(MessageId id, std::uint64_t serverGuid) {
    ByteWriter out;
    out.U8(id);
    WriteMagic(out);
    out.U64BE(serverGuid);
    return out.Take();
}

// Unlike the other refusals, the protocol version sits between the id and the magic, so the magic
// is looked for at offset 2; 1 + 1 + 16 + 8 makes exactly 26 bytes.
std::vector<std::uint8_t> MakeIncompatibleProtocol(std::uint64_t serverGuid) {
    ByteWriter out;
    out.U8(ID_INCOMPATIBLE_PROTOCOL_VERSION);
    out.U8(kProtocolVersion);
    WriteMagic(out);
    out.U64BE(serverGuid);
    return out.Take();
}

std::optional<MessageId> ParseOfflineRefusal(std::span<const std::uint8_t> datagram) {
    if (datagram.empty()) return std::nullopt;
    switch (datagram[0]) {
        case ID_ALREADY_CONNECTED:
        case ID_NO_FREE_INCOMING_CONNECTIONS:
        case ID_CONNECTION_BANNED:
        case ID_IP_RECENTLY_CONNECTED:
            if (datagram.size() >= 25 && HasOfflineMagic(datagram, 1)) return static_cast<MessageId>(datagram[0]);
            return std::nullopt;
        case ID_INCOMPATIBLE_PROTOCOL_VERSION:
            if (datagram.size() == 26 && HasOfflineMagic(datagram, 2)) return ID_INCOMPATIBLE_PROTOCOL_VERSION;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool IsReliable(Reliability r) {
    return r == Reliability::Reliable || r == Reliability::ReliableOrdered || r == Reliability::ReliableSequenced;
}

bool IsOrdered(Reliability r) {
    return r == Reliability::UnreliableSequenced || r == Reliability::ReliableOrdered ||
           r == Reliability::ReliableSequenced;
}

bool IsSequenced(Reliability r) {
    return r == Reliability::UnreliableSequenced || r == Reliability::ReliableSequenced;
}

// Matches the fields WriteInternalPacket emits; e.g. ReliableOrdered and split give 3 + 3 + 4 + 10
// = 20 bytes.
std::size_t InternalPacketHeaderBytes(Reliability r, bool split) {
    std::size_t n = 3;
    if (IsReliable(r)) n += 3;
    if (IsSequenced(r)) n += 3;
    if (IsOrdered(r)) n += 4;
    if (split) n += 10;
    return n;
}

void WriteInternalPacket(ByteWriter& out, const InternalPacket& p) {
    // The top three bits hold the reliability kind and 0x10 the split flag.
    out.U8(static_cast<std::uint8_t>((static_cast<unsigned>(p.reliability) << 5) | (p.split ? 0x10 : 0)));
    // The length travels in bits in a 16-bit field, so 8191 bytes is the largest payload it can
    // express.
    out.U16BE(static_cast<std::uint16_t>(p.payload.size() * 8));
    if (IsReliable(p.reliability)) out.U24LE(p.reliableNumber);
    if (IsSequenced(p.reliability)) out.U24LE(p.sequencingIndex);
    if (IsOrdered(p.reliability)) {
        out.U24LE(p.orderingIndex);
        out.U8(p.orderingChannel);
    }
    if (p.split) {
        out.U32BE(p.splitCount);
        out.U16BE(p.splitId);
        out.U32BE(p.splitIndex);
    }
    out.Bytes(p.payload);
}

namespace {

// Each range is a flag byte (nonzero for a single number) and one or two 24-bit numbers; a short
// read or min above max fails the whole list.
bool ReadRanges(ByteReader& in, std::vector<Range>& ranges) {
    std::uint16_t count = in.U16BE();
    if (in.failed()) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        Range r;
        bool single = in.U8() != 0;
        r.min = in.U24LE();
        r.max = single ? r.min : in.U24LE();
        if (in.failed() || r.min > r.max) return false;
        ranges.push_back(r);
    }
    return true;
}

}  // namespace

std::optional<ParsedDatagram> ParseConnectedDatagram(std::span<const std::uint8_t> datagram) {
    if (datagram.empty() || (datagram[0] & 0x80) == 0) return std::nullopt;
    ParsedDatagram out;
    ByteReader in(datagram);
    std::uint8_t flags = in.U8();
    // 0x40 marks an ACK, 0x20 without 0x40 a NAK, and anything else with the top bit set is data.
    if (flags & 0x40) {
        out.kind = DatagramKind::Ack;
        if (flags & 0x20) in.Bytes(4);  // the optional "AS" float, never used
        // A bad range discards the whole list, as RakNet's own reader does.
        if (!ReadRanges(in, out.ranges)) return std::nullopt;
        return out;
    }
    if (flags & 0x20) {
        out.kind = DatagramKind::Nak;
        if (!ReadRanges(in, out.ranges)) return std::nullopt;
        return out;
    }
    out.kind = DatagramKind::Data;
    out.number = in.U24LE();
    if (in.failed()) return std::nullopt;
    // Packets are read while at least 4 bytes remain; a shorter tail is ignored without marking
    // the datagram malformed.
    while (in.remaining() >= 4) {
        InternalPacket p;
        std::uint8_t head = in.U8();
        unsigned r = head >> 5;
        p.split = (head & 0x10) != 0;
        std::uint16_t bits = in.U16BE();
        // Kinds 5..7 are local to a sender and never valid here.
        if (bits == 0 || r > 4) {
            // Parsing stops at the first bad packet; the packets already read are kept and
            // malformed is set.
            out.malformed = true;
            break;
        }
        p.reliability = static_cast<Reliability>(r);
        if (IsReliable(p.reliability)) p.reliableNumber = in.U24LE();
        if (IsSequenced(p.reliability)) p.sequencingIndex = in.U24LE();
        if (IsOrdered(p.reliability)) {
            p.orderingIndex = in.U24LE();
            p.orderingChannel = in.U8();
        }
        if (p.split) {
            p.splitCount = in.U32BE();
            p.splitId = in.U16BE();
            p.splitIndex = in.U32BE();
        }
        // Bits round up to whole bytes: 9 bits take 2 bytes.
        p.payload = in.Bytes((bits + 7u) / 8u);
        if (in.failed() || p.orderingChannel >= kNumberOfOrderedStreams ||
            (p.split && (p.splitCount == 0 || p.splitIndex >= p.splitCount))) {
            out.malformed = true;
            break;
        }
        out.packets.push_back(p);
    }
    return out;
}

void WriteDataDatagramHeader(ByteWriter& out, std::uint32_t number, bool continuousSend) {
    // The two header bytes differ only in 0x08, which is set for continuous send; the number is
    // cut to 24 bits.
    out.U8(continuousSend ? 0x8C : 0x84);
    out.U24LE(number & kUint24Mask);
}

// Spreads the ranges over as many datagrams as needed. Each has a 3-byte header, and a range is
// added only while 7 more bytes (the largest record) fit in maxBytes and fewer than 65535 ranges
// are in it. An empty list gives no datagrams.
std::vector<std::vector<std::uint8_t>> MakeAckDatagrams(DatagramKind kind, const std::vector<Range>& ranges,
                                                        std::size_t maxBytes) {
    std::vector<std::vector<std::uint8_t>> result;
    std::size_t i = 0;
    while (i < ranges.size()) {
        ByteWriter out;
        out.U8(kind == DatagramKind::Nak ? 0xA0 : 0xC0);
        out.U16BE(0);  // count, patched below
        std::uint16_t count = 0;
        while (i < ranges.size() && count < 0xFFFF && out.bytes().size() + 7 <= maxBytes) {
            const Range& r = ranges[i];
            if (r.min == r.max) {
                out.U8(1);
                out.U24LE(r.min);
            } else {
                out.U8(0);
                out.U24LE(r.min);
                out.U24LE(r.max);
            }
            ++count;
            ++i;
        }
        auto bytes = out.Take();
        // The count is patched in big-endian once the number of ranges that fit is known.
        bytes[1] = static_cast<std::uint8_t>(count >> 8);
        bytes[2] = static_cast<std::uint8_t>(count);
        result.push_back(std::move(bytes));
    }
    return result;
}

// Sorts, drops duplicates and merges runs: {5, 3, 4, 4, 9} gives 3–5 and 9–9.
std::vector<Range> NumbersToRanges(std::vector<std::uint32_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<Range> ranges;
    for (std::uint32_t n : numbers) {
        if (!ranges.empty() && ranges.back().max + 1 == n)
            ranges.back().max = n;
        else
            ranges.push_back({n, n});
    }
    return ranges;
}

std::vector<std::uint8_t> MakeConnectionRequest(std::uint64_t clientGuid, std::uint64_t time,
                                                std::span<const std::uint8_t> password) {
    ByteWriter out;
    out.U8(ID_CONNECTION_REQUEST);
    out.U64BE(clientGuid);
    out.U64BE(time);
    out.U8(0);  // doSecurity: a whole byte
    // The password is capped at kMaxPasswordBytes whatever the caller passes.
    out.Bytes(password.first(std::min(password.size(), kMaxPasswordBytes)));
    return out.Take();
}

std::optional<ConnectionRequest> ParseConnectionRequest(std::span<const std::uint8_t> message) {
    // 18 bytes is the id, the GUID, the time and the security byte; everything after them is the
    // password, possibly empty.
    if (message.size() < 18 || message[0] != ID_CONNECTION_REQUEST) return std::nullopt;
    ByteReader in(message.subspan(1));
    ConnectionRequest r;
    r.clientGuid = in.U64BE();
    r.time = in.U64BE();
    r.doSecurity = in.U8() != 0;
    // password points into message and is valid only as long as that buffer is.
    r.password = message.subspan(18);
    return r;
}

std::vector<std::uint8_t> MakeConnectionRequestAccepted(const Address& clientAddress, std::uint16_t systemIndex,
                                                        const Address& serverAddress, std::uint64_t requestTime,
                                                        std::uint64_t serverTime) {
    ByteWriter out;
    out.U8(ID_CONNECTION_REQUEST_ACCEPTED);
    WriteAddress(out, clientAddress);
    out.U16BE(systemIndex);
    WriteAddress(out, serverAddress);
    // The address list starts with the server address, and its remaining kNumberOfInternalIds − 1
    // slots are unassigned.
    for (int i = 1; i < kNumberOfInternalIds; ++i) WriteAddress(out, kUnassignedAddress);
    out.U64BE(requestTime);
    out.U64BE(serverTime);
    return out.Take();
}

std::optional<ConnectionRequestAccepted> ParseConnectionRequestAccepted(std::span<const std::uint8_t> message) {
    // The number of ipList entries is a build setting of the peer, so the two times are
    // taken from the end of the message.
    if (message.size() < 1 + 7 + 2 + 16 || message[0] != ID_CONNECTION_REQUEST_ACCEPTED) return std::nullopt;
    // The minimum covers the id, the client address, the system index and the two times; only the
    // client address is read from the front.
    ByteReader in(message.subspan(1));
    auto address = ReadAddress(in);
    if (!address) return std::nullopt;
    ConnectionRequestAccepted r;
    r.clientAddress = *address;
    ByteReader times(message.subspan(message.size() - 16));
    r.requestTime = times.U64BE();
    r.serverTime = times.U64BE();
    return r;
}

std::vector<std::uint8_t> MakeNewIncomingConnection(const Address& serverAddress, const Address& clientAddress,
                                                    std::uint64_t serverTime, std::uint64_t clientTime) {
    ByteWriter out;
    out.U8(ID_NEW_INCOMING_CONNECTION);
    WriteAddress(out, serverAddress);
    WriteAddress(out, clientAddress);
    // As in the accept, the first list slot is the client address and the rest are unassigned.
    for (int i = 1; i < kNumberOfInternalIds; ++i) WriteAddress(out, kUnassignedAddress);
    out.U64BE(serverTime);
    out.U64BE(clientTime);
    return out.Take();
}

// Nine bytes, the exact size AnswerPing accepts.
std::vector<std::uint8_t> MakeConnectedPing(std::uint64_t time) {
    ByteWriter out;
    out.U8(ID_CONNECTED_PING);
    out.U64BE(time);
    return out.Take();
}

// The pong echoes the ping's time first, then adds this peer's own time.
std::vector<std::uint8_t> MakeConnectedPong(std::uint64_t pingTime, std::uint64_t time) {
    ByteWriter out;
    out.U8(ID_CONNECTED_PONG);
    out.U64BE(pingTime);
    out.U64BE(time);
    return out.Take();
}

}  // namespace raknet
