// The byte layouts of the handshake and of connected datagrams, checked against a worked
// exchange between two RakNet 4.081 peers (password "Wq5gAo9OmP1oNr8I").
#include <gtest/gtest.h>

#include <string>

#include "Hex.h"
#include "RakNet/RakNetWire.h"
#include "RakNet/ReliabilityLayer.h"

using namespace raknet;

namespace {

// Sixteen bytes spliced into every expected offline message right after its id byte; the refusal
// comment below calls this the magic.
const std::string M = "00 FF FF 00 FE FE FE FE FD FD FD FD 12 34 56 78";
// Address pairs a 32-bit IPv4 value with a port; these two fill the address fields of the
// handshake and connected messages below.
const Address kServer{0xC0000201, 7777};      // 192.0.2.1:7777
const Address kClient{0xC6336407, 50000};     // 198.51.100.7:50000
// Fixed GUIDs so the expected bytes can embed them: kServerGuid appears as 01 23 45 67 89 AB CD
// EF, most significant byte first.
constexpr std::uint64_t kServerGuid = 0x0123456789ABCDEFull;
constexpr std::uint64_t kClientGuid = 0x1122334455667788ull;
const std::string kPassword = "Wq5gAo9OmP1oNr8I";

// Copies a string's characters into a byte vector, so the over-long password test can pass raw
// bytes.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(RakNetWire, OfflineHandshakeMatchesTheWorkedExchange) {
    // The first request is zero-padded to fill the MTU: 1492 gives 1464 bytes and 576 gives 548,
    // each 28 below the value passed. Only the first 18 bytes (id, magic and one more byte) carry
    // data.
    auto ocr1 = MakeOpenConnectionRequest1(1492);
    ASSERT_EQ(ocr1.size(), 1464u);
    EXPECT_EQ(ToHex({ocr1.begin(), ocr1.begin() + 18}), ToHex(Hex("05 " + M + " 06")));
    EXPECT_TRUE(std::all_of(ocr1.begin() + 18, ocr1.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(MakeOpenConnectionRequest1(576).size(), 548u);

    // Reply 1 is id, magic, server GUID, a zero byte for the false flag, then the MTU 1492 as 05
    // D4 (0x05D4).
    EXPECT_EQ(ToHex(MakeOpenConnectionReply1({kServerGuid, false, 1492})),
              ToHex(Hex("06 " + M + " 01 23 45 67 89 AB CD EF 00 05 D4")));
    EXPECT_EQ(ToHex(MakeOpenConnectionRequest2({kServer, 1492, kClientGuid})),
              ToHex(Hex("07 " + M + " 04 3F FF FD FE 1E 61 05 D4 11 22 33 44 55 66 77 88")));
    EXPECT_EQ(ToHex(MakeOpenConnectionReply2({kServerGuid, kClient, 1492, false})),
              ToHex(Hex("08 " + M + " 01 23 45 67 89 AB CD EF 04 39 CC 9B F8 C3 50 05 D4 00")));

    // Parsing the bytes built above must return every field, so builder and parser agree on the
    // layout.
    auto reply2 = ParseOpenConnectionReply2(Hex("08 " + M + " 01 23 45 67 89 AB CD EF 04 39 CC 9B F8 C3 50 05 D4 00"));
    ASSERT_TRUE(reply2);
    EXPECT_EQ(reply2->clientAddress, kClient);
    EXPECT_EQ(reply2->mtu, 1492);
    EXPECT_EQ(reply2->serverGuid, kServerGuid);
    // Round trip at MTU 1200: the server address and client GUID survive a value other than 1492.
    auto request2 = ParseOpenConnectionRequest2(MakeOpenConnectionRequest2({kServer, 1200, kClientGuid}));
    ASSERT_TRUE(request2);
    EXPECT_EQ(request2->serverAddress, kServer);
    EXPECT_EQ(request2->clientGuid, kClientGuid);

    // Refusals: 25 bytes with the magic after the id; the protocol answer has the version first.
    EXPECT_EQ(ParseOfflineRefusal(MakeOfflineRefusal(ID_ALREADY_CONNECTED, kServerGuid)), ID_ALREADY_CONNECTED);
    // The protocol refusal is 26 bytes, one more than the 25-byte refusals, yet
    // ParseOfflineRefusal still reports its id.
    EXPECT_EQ(ParseOfflineRefusal(MakeIncompatibleProtocol(kServerGuid)), ID_INCOMPATIBLE_PROTOCOL_VERSION);
    EXPECT_EQ(MakeIncompatibleProtocol(kServerGuid).size(), 26u);
    // Three bytes are too short for either layout, so no id comes back.
    EXPECT_FALSE(ParseOfflineRefusal(Hex("12 00 FF")));
}

TEST(RakNetWire, ConnectedExchangeMatchesTheWorkedExchange) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    ReliabilityLayer client(1492, {}, t0);
    // Every byte of tc0 differs, so its big-endian copy 01 .. 08 is easy to find in the expected
    // message.
    const std::uint64_t tc0 = 0x0102030405060708ull;
    const auto* pw = reinterpret_cast<const std::uint8_t*>(kPassword.data());
    // Sent Reliable, so its frame flag is 40 and carries no ordering index, unlike the 60 frames
    // of ReliableOrdered below.
    client.Send(MakeConnectionRequest(kClientGuid, tc0, {pw, kPassword.size()}), Reliability::Reliable);
    std::vector<std::vector<std::uint8_t>> out;
    client.Update(t0, out);
    ASSERT_EQ(out.size(), 1u);
    // Datagram number 0 follows 84 as three little-endian bytes; the bit length 01 10 is 272 bits,
    // the 34-byte request, then reliable index 0.
    EXPECT_EQ(ToHex(out[0]), ToHex(Hex("84 00 00 00  40 01 10 00 00 00  09 11 22 33 44 55 66 77 88 "
                                       "01 02 03 04 05 06 07 08 00 "
                                       "57 71 37 74 4C 6D 32 5A 70 52 34 63 59 78 38 4B")));

    // The server receives it and acknowledges datagram 0.
    ReliabilityLayer server(1492, {}, t0);
    // A false return from OnDatagram means the datagram was rejected; the ASSERT ends the test
    // there.
    ASSERT_TRUE(server.OnDatagram(out[0], t0));
    auto delivered = server.TakeDelivered();
    ASSERT_EQ(delivered.size(), 1u);
    auto request = ParseConnectionRequest(delivered[0]);
    ASSERT_TRUE(request);
    EXPECT_EQ(std::string(request->password.begin(), request->password.end()), kPassword);
    std::vector<std::vector<std::uint8_t>> back;
    // Update flushes the pending ACK for datagram 0: one range, flag 01 for a single number, then
    // 00 00 00.
    server.Update(t0, back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(ToHex(back[0]), "C0 00 01 01 00 00 00");

    // ACCEPTED is 96 bytes; NEW_INCOMING (94 bytes, ordering index 0) and a ping share datagram 1.
    auto accepted = MakeConnectionRequestAccepted(kClient, 0, kServer, tc0, 42);
    EXPECT_EQ(accepted.size(), 96u);
    auto parsed = ParseConnectionRequestAccepted(accepted);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->clientAddress, kClient);
    EXPECT_EQ(parsed->requestTime, tc0);
    EXPECT_EQ(parsed->serverTime, 42u);
    auto incoming = MakeNewIncomingConnection(kServer, kClient, 42, 43);
    EXPECT_EQ(incoming.size(), 94u);
    client.Send(incoming, Reliability::ReliableOrdered);
    client.Send(MakeConnectedPing(44), Reliability::Unreliable);
    out.clear();
    client.Update(t0, out);
    ASSERT_EQ(out.size(), 1u);
    // Datagram 1 starts with the ordered frame: 02 F0 is 752 bits, the 94-byte message, reliable
    // index 1, ordering index 0 on channel 0, then message id 13.
    EXPECT_EQ(ToHex({out[0].begin(), out[0].begin() + 15}), "84 01 00 00 60 02 F0 01 00 00 00 00 00 00 13");
    // The unreliable ping frame ends the datagram: flag 00 with no indexes, 00 48 is 72 bits (9
    // bytes), id 00 and the 8-byte time 44 (2C).
    EXPECT_EQ(ToHex({out[0].end() - 12, out[0].end()}), "00 00 48 00 00 00 00 00 00 00 00 2C");

    client.Send(MakeConnectedPong(1, 2), Reliability::Unreliable);
    out.clear();
    client.Update(t0, out);
    ASSERT_EQ(out.size(), 1u);
    // Datagram 2 carries one unreliable frame of 0x88 = 136 bits: id 03 and the two 8-byte times 1
    // and 2.
    EXPECT_EQ(ToHex(out[0]), ToHex(Hex("84 02 00 00 00 00 88 03 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02")));

    // The first user message: reliable number 2, ordering index 1 on channel 0.
    client.Send(Hex("86 00 01 02 03 04 05 06 07 08"), Reliability::ReliableOrdered);
    out.clear();
    client.Update(t0, out);
    ASSERT_EQ(out.size(), 1u);
    // 0x50 = 80 bits for the 10-byte message; reliable index 2 because the request took 0 and the
    // incoming message 1.
    EXPECT_EQ(ToHex(out[0]), "84 03 00 00 60 00 50 02 00 00 01 00 00 00 86 00 01 02 03 04 05 06 07 08");

    client.Send({ID_DISCONNECTION_NOTIFICATION}, Reliability::ReliableOrdered);
    out.clear();
    client.Update(t0, out);
    ASSERT_EQ(out.size(), 1u);
    // One byte, 8 bits; reliable index 3 and ordering index 2 in datagram 4.
    EXPECT_EQ(ToHex(out[0]), "84 04 00 00 60 00 08 03 00 00 02 00 00 00 15");
}

TEST(RakNetWire, SplitMessageFragmentsMatchTheWorkedExchange) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    ReliabilityLayer client(1492, {}, t0);
    // These two reliable sends use reliable indexes 0 and 1 and ordering index 0, so the fragments
    // start at reliable 2 and ordering 1.
    client.Send({ID_CONNECTION_REQUEST, 1}, Reliability::Reliable);
    client.Send(MakeNewIncomingConnection(kServer, kClient, 1, 2), Reliability::ReliableOrdered);
    std::vector<std::vector<std::uint8_t>> out;
    client.Update(t0, out);
    out.clear();
    std::vector<std::uint8_t> big(4000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    client.Send(big, Reliability::ReliableOrdered);
    client.Update(t0, out);
    ASSERT_EQ(out.size(), 3u);
    // Flag 70 marks a split ordered frame; 2C C0 is 11456 bits (1432 bytes) and 23 80 is 9088 bits
    // (1136 bytes); each fragment has its own reliable index 2, 3, 4 but shares ordering index 1,
    // split count 3, split id 0, and split index 0, 1, 2.
    const char* headers[] = {
        "70 2C C0 02 00 00 01 00 00 00 00 00 00 03 00 00 00 00 00 00",
        "70 2C C0 03 00 00 01 00 00 00 00 00 00 03 00 00 00 00 00 01",
        "70 23 80 04 00 00 01 00 00 00 00 00 00 03 00 00 00 00 00 02",
    };
    // 1432 + 1432 + 1136 = 4000; each datagram adds 4 header bytes and a 20-byte frame header.
    const std::size_t sizes[] = {1432, 1432, 1136};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(out[i].size(), 4 + 20 + sizes[i]);
        EXPECT_EQ(ToHex({out[i].begin() + 4, out[i].begin() + 24}), headers[i]) << "fragment " << i;
    }

    // Reassembled whatever order the fragments arrive in.
    ReliabilityLayer server(1492, {}, t0);
    ASSERT_TRUE(server.OnDatagram(out[0], t0));  // rel 2 before 0 and 1: still a new number
    ASSERT_TRUE(server.OnDatagram(out[2], t0));
    EXPECT_TRUE(server.TakeDelivered().empty());
    // The middle fragment completes the message last, after the first and third arrived out of
    // order.
    ASSERT_TRUE(server.OnDatagram(out[1], t0));
    // Ordering index 1 waits for index 0, which never came in this test.
    EXPECT_TRUE(server.TakeDelivered().empty());
}

TEST(RakNetWire, AckRangeLists) {
    // Numbers 1 and 2 merge into one range: count 00 01, flag 00 since min and max differ, then 01
    // 00 00 and 02 00 00 little-endian.
    EXPECT_EQ(ToHex(MakeAckDatagrams(DatagramKind::Ack, NumbersToRanges({1, 2}), 1464).at(0)),
              "C0 00 01 00 01 00 00 02 00 00");
    // Unsorted input {5, 0, 2, 1} becomes 0..2 and 5; the lone 5 takes flag 01 and one number.
    EXPECT_EQ(ToHex(MakeAckDatagrams(DatagramKind::Ack, NumbersToRanges({5, 0, 2, 1}), 1464).at(0)),
              "C0 00 02 00 00 00 00 02 00 00 01 05 00 00");
    auto parsed = ParseConnectedDatagram(Hex("C0 00 02 00 00 00 00 02 00 00 01 05 00 00"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, DatagramKind::Ack);
    EXPECT_EQ(parsed->ranges, (std::vector<Range>{{0, 2}, {5, 5}}));
    auto nak = ParseConnectedDatagram(Hex("A0 00 01 01 07 00 00"));
    ASSERT_TRUE(nak);
    EXPECT_EQ(nak->kind, DatagramKind::Nak);
    // Many ranges are spread over several datagrams within the budget.
    std::vector<std::uint32_t> odd;
    // 1000 even numbers give 1000 single ranges, none adjacent; at a 548-byte budget they spill
    // over several datagrams, and the summed count shows none lost or repeated.
    for (std::uint32_t i = 0; i < 1000; ++i) odd.push_back(i * 2);
    auto many = MakeAckDatagrams(DatagramKind::Ack, NumbersToRanges(odd), 548);
    EXPECT_GT(many.size(), 1u);
    std::size_t total = 0;
    for (auto& d : many) {
        EXPECT_LE(d.size(), 548u);
        total += ParseConnectedDatagram(d)->ranges.size();
    }
    EXPECT_EQ(total, 1000u);
}

TEST(RakNetWire, MalformedDatagramsAreRejectedWhereRakNetRejectsThem) {
    // parses says whether any result comes back, packets counts frames kept and malformed flags a
    // bad frame after the header.
    struct Case {
        const char* name;
        std::string hex;
        bool parses;
        std::size_t packets;
        bool malformed;
    };
    // A bad frame keeps earlier frames: with four trailing zero bytes a frame is attempted and
    // flagged, while three are taken as padding.
    const Case cases[] = {
        {"offline id", "05 00", false, 0, false},
        {"empty", "", false, 0, false},
        {"header cut short", "84 00", false, 0, false},
        {"zero bit length", "84 00 00 00 00 00 00 00", true, 0, true},
        {"channel 32", "84 00 00 00 60 00 08 00 00 00 00 00 00 20 15", true, 0, true},
        {"split index not below count", "84 00 00 00 50 00 08 00 00 00 00 00 00 02 00 00 00 00 00 02 15", true, 0, true},
        {"split count zero", "84 00 00 00 50 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 15", true, 0, true},
        {"payload truncated", "84 00 00 00 00 00 40 01 02", true, 0, true},
        {"local-only reliability", "84 00 00 00 E0 00 08 00 00 00 00 00 00 00 15", true, 0, true},
        {"good then bad", "84 00 00 00 00 00 08 15 00 00 00 00", true, 1, true},
        {"fewer than 32 bits left", "84 00 00 00 00 00 08 15 00 00 00", true, 1, false},
        {"trailing padding", "84 00 00 00 00 00 08 15 00 00", true, 1, false},
        {"two packets", "84 00 00 00 00 00 08 15 40 00 08 01 00 00 86", true, 2, false},
        {"ack min above max", "C0 00 01 00 05 00 00 01 00 00", false, 0, false},
        {"ack count beyond data", "C0 00 05 01 00 00 00", false, 0, false},
    };
    for (const Case& c : cases) {
        auto parsed = ParseConnectedDatagram(Hex(c.hex));
        EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->packets.size(), c.packets) << c.name;
        EXPECT_EQ(parsed->malformed, c.malformed) << c.name;
    }
}

TEST(RakNetWire, ConnectionRequestCarriesThePasswordWithoutPrefix) {
    auto request = MakeConnectionRequest(kClientGuid, 5, std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()));
    // 18 fixed bytes plus the 16 password bytes, with no length prefix; a 300-byte password is cut
    // to 255, giving 273.
    EXPECT_EQ(request.size(), 34u);
    std::string longPassword(300, 'x');
    auto capped = MakeConnectionRequest(kClientGuid, 5, Bytes(longPassword));
    EXPECT_EQ(capped.size(), 18u + 255u);
    EXPECT_FALSE(ParseConnectionRequest(Hex("09 00")));
}
