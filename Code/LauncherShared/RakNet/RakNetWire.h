// The byte layout of the RakNet 4.081 wire protocol (protocol version 6, IPv4, no
// security, 64-bit times): offline handshake messages, the connected datagram header,
// ACK/NAK range lists and the internal packets that carry messages and fragments.
//
// Byte order is mixed on this wire: the 24-bit counters (datagram number, reliable
// message number, ordering and sequencing index, range bounds) are little-endian, every
// other multi-byte integer is big-endian. Every field of this exchange falls on a byte
// boundary, so a byte reader and writer are all that is needed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace raknet {

inline constexpr std::uint8_t kProtocolVersion = 6;

// Message identifiers (the first byte of a message).
enum MessageId : std::uint8_t {
    ID_CONNECTED_PING = 0x00,
    ID_UNCONNECTED_PING = 0x01,
    ID_CONNECTED_PONG = 0x03,
    ID_OPEN_CONNECTION_REQUEST_1 = 0x05,
    ID_OPEN_CONNECTION_REPLY_1 = 0x06,
    ID_OPEN_CONNECTION_REQUEST_2 = 0x07,
    ID_OPEN_CONNECTION_REPLY_2 = 0x08,
    ID_CONNECTION_REQUEST = 0x09,
    ID_SND_RECEIPT_ACKED = 0x0E,
    ID_SND_RECEIPT_LOSS = 0x0F,
    ID_CONNECTION_REQUEST_ACCEPTED = 0x10,
    ID_CONNECTION_ATTEMPT_FAILED = 0x11,
    ID_ALREADY_CONNECTED = 0x12,
    ID_NEW_INCOMING_CONNECTION = 0x13,
    ID_NO_FREE_INCOMING_CONNECTIONS = 0x14,
    ID_DISCONNECTION_NOTIFICATION = 0x15,
    ID_CONNECTION_LOST = 0x16,
    ID_CONNECTION_BANNED = 0x17,
    ID_INVALID_PASSWORD = 0x18,
    ID_INCOMPATIBLE_PROTOCOL_VERSION = 0x19,
    ID_IP_RECENTLY_CONNECTED = 0x1A,
    ID_TIMESTAMP = 0x1B,
    ID_UNCONNECTED_PONG = 0x1C,
    ID_USER_PACKET_ENUM = 0x86,
};

// Reliability as it travels (3 bits). The *_WITH_ACK_RECEIPT kinds are local only.
enum class Reliability : std::uint8_t {
    Unreliable = 0,
    UnreliableSequenced = 1,
    Reliable = 2,
    ReliableOrdered = 3,
    ReliableSequenced = 4,
};

inline constexpr std::array<std::uint8_t, 16> kOfflineMagic = {
    0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
    0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

// MTUs tried in order by the connecting side; IP+UDP overhead subtracted from them.
inline constexpr std::array<int, 3> kMtuSizes = {1492, 1200, 576};
inline constexpr int kMaximumMtu = 1492;
inline constexpr int kMinimumMtu = 576;
inline constexpr int kUdpHeaderSize = 28;
inline constexpr int kDatagramHeaderReserve = 9;
inline constexpr int kMaxMessageHeaderReserve = 23;
inline constexpr int kNumberOfOrderedStreams = 32;
inline constexpr int kNumberOfInternalIds = 10;
inline constexpr std::size_t kMaxPasswordBytes = 255;
inline constexpr std::uint32_t kUint24Mask = 0xFFFFFF;

// Largest message sent whole, and the fragment size of larger ones, at a given MTU.
constexpr int FragmentSizeForMtu(int mtu) {
    return mtu - kUdpHeaderSize - kDatagramHeaderReserve - kMaxMessageHeaderReserve;
}

class ByteWriter {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16BE(std::uint16_t v);
    void U32BE(std::uint32_t v);
    void U64BE(std::uint64_t v);
    void U24LE(std::uint32_t v);
    void Bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; a read past the end sets failed() and yields zeros.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t U8();
    std::uint16_t U16BE();
    std::uint32_t U32BE();
    std::uint64_t U64BE();
    std::uint32_t U24LE();
    std::span<const std::uint8_t> Bytes(std::size_t n);
    std::size_t remaining() const { return failed_ ? 0 : data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool failed() const { return failed_; }

private:
    bool Need(std::size_t n);
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// An IPv4 address and port in host byte order.
struct Address {
    std::uint32_t ip = 0;    // e.g. 0x7F000001 for 127.0.0.1
    std::uint16_t port = 0;
    bool operator==(const Address&) const = default;
    auto operator<=>(const Address&) const = default;
    std::string ToString() const;  // "127.0.0.1:34344"
};

// 7 bytes: 0x04, the four address bytes inverted, the port big-endian.
void WriteAddress(ByteWriter& out, const Address& address);
std::optional<Address> ReadAddress(ByteReader& in);
// The unassigned address (0.0.0.0:0) as the ipList entries carry it.
inline constexpr Address kUnassignedAddress{};

// ---- Offline handshake ----

bool HasOfflineMagic(std::span<const std::uint8_t> datagram, std::size_t at);

std::vector<std::uint8_t> MakeOpenConnectionRequest1(int mtu);
struct OpenConnectionReply1 {
    std::uint64_t serverGuid = 0;
    bool hasSecurity = false;
    std::uint16_t mtu = 0;
};
std::vector<std::uint8_t> MakeOpenConnectionReply1(const OpenConnectionReply1& reply);
std::optional<OpenConnectionReply1> ParseOpenConnectionReply1(std::span<const std::uint8_t> datagram);

struct OpenConnectionRequest2 {
    Address serverAddress;
    std::uint16_t mtu = 0;
    std::uint64_t clientGuid = 0;
};
std::vector<std::uint8_t> MakeOpenConnectionRequest2(const OpenConnectionRequest2& request);
std::optional<OpenConnectionRequest2> ParseOpenConnectionRequest2(std::span<const std::uint8_t> datagram);

struct OpenConnectionReply2 {
    std::uint64_t serverGuid = 0;
    Address clientAddress;
    std::uint16_t mtu = 0;
    bool requiresSecurity = false;
};
std::vector<std::uint8_t> MakeOpenConnectionReply2(const OpenConnectionReply2& reply);
std::optional<OpenConnectionReply2> ParseOpenConnectionReply2(std::span<const std::uint8_t> datagram);

// The 25-byte refusals (already connected, no free connections, banned, recently
// connected) and the 26-byte incompatible-protocol answer.
std::vector<std::uint8_t> MakeOfflineRefusal(MessageId id, std::uint64_t serverGuid);
std::vector<std::uint8_t> MakeIncompatibleProtocol(std::uint64_t serverGuid);
// The refusal id when the datagram is one of those answers, else nothing.
std::optional<MessageId> ParseOfflineRefusal(std::span<const std::uint8_t> datagram);

// ---- Connected datagrams ----

// One message or one fragment of a split message.
struct InternalPacket {
    Reliability reliability = Reliability::Unreliable;
    bool split = false;
    std::uint32_t reliableNumber = 0;
    std::uint32_t sequencingIndex = 0;
    std::uint32_t orderingIndex = 0;
    std::uint8_t orderingChannel = 0;
    std::uint32_t splitCount = 0;
    std::uint16_t splitId = 0;
    std::uint32_t splitIndex = 0;
    std::span<const std::uint8_t> payload;  // points into the parsed datagram, or the sender's buffer
};

bool IsReliable(Reliability r);
bool IsOrdered(Reliability r);    // carries an ordering index and channel
bool IsSequenced(Reliability r);  // carries a sequencing index
std::size_t InternalPacketHeaderBytes(Reliability r, bool split);
void WriteInternalPacket(ByteWriter& out, const InternalPacket& packet);

struct Range {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool operator==(const Range&) const = default;
};

enum class DatagramKind { Data, Ack, Nak };

struct ParsedDatagram {
    DatagramKind kind = DatagramKind::Data;
    std::uint32_t number = 0;             // data datagrams
    std::vector<InternalPacket> packets;  // data datagrams, in order
    std::vector<Range> ranges;            // ACK and NAK
    bool malformed = false;  // a packet or range was rejected; what came before it stands
};

// Parses a datagram from a connected peer (first byte has bit 7 set). Nothing when the
// header itself is unusable. Payloads point into the given bytes.
std::optional<ParsedDatagram> ParseConnectedDatagram(std::span<const std::uint8_t> datagram);

// Header of a data datagram (0x84: valid, slow start) and its number.
void WriteDataDatagramHeader(ByteWriter& out, std::uint32_t number, bool continuousSend);
// ACK (0xC0) or NAK (0xA0) datagrams holding the ranges, each within maxBytes.
std::vector<std::vector<std::uint8_t>> MakeAckDatagrams(DatagramKind kind, const std::vector<Range>& ranges,
                                                        std::size_t maxBytes);

// Sorted numbers → maximal consecutive ranges.
std::vector<Range> NumbersToRanges(std::vector<std::uint32_t> numbers);

// ---- Connected control messages ----

std::vector<std::uint8_t> MakeConnectionRequest(std::uint64_t clientGuid, std::uint64_t time,
                                                std::span<const std::uint8_t> password);
struct ConnectionRequest {
    std::uint64_t clientGuid = 0;
    std::uint64_t time = 0;
    bool doSecurity = false;
    std::span<const std::uint8_t> password;
};
std::optional<ConnectionRequest> ParseConnectionRequest(std::span<const std::uint8_t> message);

std::vector<std::uint8_t> MakeConnectionRequestAccepted(const Address& clientAddress, std::uint16_t systemIndex,
                                                        const Address& serverAddress, std::uint64_t requestTime,
                                                        std::uint64_t serverTime);
struct ConnectionRequestAccepted {
    Address clientAddress;
    std::uint64_t requestTime = 0;
    std::uint64_t serverTime = 0;
};
std::optional<ConnectionRequestAccepted> ParseConnectionRequestAccepted(std::span<const std::uint8_t> message);

std::vector<std::uint8_t> MakeNewIncomingConnection(const Address& serverAddress, const Address& clientAddress,
                                                    std::uint64_t serverTime, std::uint64_t clientTime);
std::vector<std::uint8_t> MakeConnectedPing(std::uint64_t time);
std::vector<std::uint8_t> MakeConnectedPong(std::uint64_t pingTime, std::uint64_t time);

}  // namespace raknet
