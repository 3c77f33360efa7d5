// Client and server peers over real UDP sockets on 127.0.0.1, run in turns on one thread.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "RakNet/ClientPeer.h"
#include "RakNet/ServerPeer.h"
#include "RakNetDatagrams.h"

using namespace raknet;
using namespace std::chrono_literals;

namespace {

const std::string kPassword = "Wq7tLm2ZpR4cYx8K";

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> v(size);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    v[0] = 0x86;
    return v;
}

struct Harness {
    ServerPeer server;
    ClientPeer client;
    std::vector<ServerEvent> serverEvents;
    std::vector<ClientEvent> clientEvents;

    Harness(ServerOptions serverOptions, ClientOptions clientOptions)
        : server(std::move(serverOptions)), client(std::move(clientOptions)) {
        EXPECT_TRUE(server.Start()) << server.error();
        EXPECT_TRUE(client.Start()) << client.error();
    }
    void Connect(const std::string& password) {
        ASSERT_TRUE(client.Connect("127.0.0.1", server.LocalAddress().port, password));
    }
    // Runs both peers until done() or the limit; false when the limit was reached.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            client.RunFor(2ms);
            while (auto e = client.NextEvent()) clientEvents.push_back(std::move(*e));
            server.RunFor(2ms);
            while (auto e = server.NextEvent()) serverEvents.push_back(std::move(*e));
            if (done()) return true;
        }
        return false;
    }
    int CountClient(ClientEvent::Type type) const {
        return static_cast<int>(std::count_if(clientEvents.begin(), clientEvents.end(),
                                              [&](const ClientEvent& e) { return e.type == type; }));
    }
    int CountServer(ServerEvent::Type type) const {
        return static_cast<int>(std::count_if(serverEvents.begin(), serverEvents.end(),
                                              [&](const ServerEvent& e) { return e.type == type; }));
    }
    std::vector<std::vector<std::uint8_t>> ServerMessages() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (auto& e : serverEvents)
            if (e.type == ServerEvent::Type::Message) out.push_back(e.data);
        return out;
    }
};

ServerOptions Server() {
    ServerOptions o;
    o.password = kPassword;
    return o;
}

}  // namespace

TEST(RakNetPeers, ConnectSendLargeAndSmallMessagesWithReceiptsAndDisconnect) {
    Harness h(Server(), {});
    h.Connect(kPassword);
    ASSERT_TRUE(h.PumpUntil([&] { return h.CountClient(ClientEvent::Type::Connected) == 1; }));
    EXPECT_EQ(h.client.mtu(), 1492);
    ASSERT_TRUE(h.PumpUntil([&] { return h.CountServer(ServerEvent::Type::NewConnection) == 1; }));

    const auto big = Pattern(3u << 20, 1);
    const auto small = Pattern(40, 2);
    auto r1 = h.client.Send(big);
    auto r2 = h.client.Send(small);
    ASSERT_TRUE(r1 && r2);
    ASSERT_TRUE(h.PumpUntil([&] { return h.CountClient(ClientEvent::Type::ReceiptAcked) == 2; }));
    auto messages = h.ServerMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0] == big);
    EXPECT_TRUE(messages[1] == small);

    h.client.Disconnect();
    ASSERT_TRUE(h.PumpUntil([&] {
        return h.CountServer(ServerEvent::Type::Disconnected) == 1 && h.client.state() == ClientPeer::State::Closed;
    }));
    EXPECT_EQ(h.CountClient(ClientEvent::Type::Disconnected), 1);
    ASSERT_TRUE(h.PumpUntil([&] { return h.server.ConnectionCount() == 0; }, 3s));
}

TEST(RakNetPeers, WrongPasswordIsRefusedAndNothingIsDelivered) {
    struct Case {
        const char* name;
        std::string password;
    };
    const Case cases[] = {{"different", "Wq7tLm2ZpR4cYx8k"}, {"prefix", "Wq7tLm2ZpR4cYx8"},
                          {"with terminator", std::string(kPassword) + '\0'}, {"empty", ""}};
    for (const Case& c : cases) {
        Harness h(Server(), {});
        h.Connect(c.password);
        ASSERT_TRUE(h.PumpUntil([&] { return h.CountClient(ClientEvent::Type::InvalidPassword) == 1; })) << c.name;
        EXPECT_FALSE(h.client.Send(Pattern(10, 1))) << c.name;
        ASSERT_TRUE(h.PumpUntil([&] { return h.server.ConnectionCount() == 0; }, 3s)) << c.name;
        EXPECT_EQ(h.CountServer(ServerEvent::Type::PasswordRefused), 1) << c.name;
        EXPECT_EQ(h.CountServer(ServerEvent::Type::NewConnection), 0) << c.name;
    }
}

TEST(RakNetPeers, PacketLossBothWaysStillDeliversEverything) {
    // Every 4th connected datagram the client sends and every 5th it receives is lost,
    // the handshake's offline datagrams included now and then.
    int out = 0, in = 0;
    ClientOptions clientOptions;
    clientOptions.dropFilter = [&](Direction d, std::span<const std::uint8_t> data) {
        if ((data[0] & 0x80) == 0) return false;
        return d == Direction::Outgoing ? (++out % 4 == 0) : (++in % 5 == 0);
    };
    Harness h(Server(), std::move(clientOptions));
    h.Connect(kPassword);
    ASSERT_TRUE(h.PumpUntil([&] { return h.CountServer(ServerEvent::Type::NewConnection) == 1; }));
    std::vector<std::vector<std::uint8_t>> sent;
    for (unsigned i = 0; i < 5; ++i) {
        sent.push_back(Pattern(i == 2 ? (1u << 20) : 100 + i * 3000, i + 7));
        ASSERT_TRUE(h.client.Send(sent.back()));
    }
    ASSERT_TRUE(h.PumpUntil([&] { return h.CountClient(ClientEvent::Type::ReceiptAcked) == 5; }));
    auto messages = h.ServerMessages();
    ASSERT_EQ(messages.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(messages[i] == sent[i]) << i;
    EXPECT_GT(h.client.Resends(), 0u);
}

TEST(RakNetPeers, MessageAboveTheServerCapDropsTheConnection) {
    ServerOptions options = Server();
    options.limits.maxMessageBytes = 100000;
    options.limits.maxBufferedBytes = 120000;
    Harness h(std::move(options), {});
    h.Connect(kPassword);
    ASSERT_TRUE(h.PumpUntil([&] { return h.CountServer(ServerEvent::Type::NewConnection) == 1; }));
    ASSERT_TRUE(h.client.Send(Pattern(300000, 3)));
    // The first fragment tells the message will not fit: nothing of it is gathered.
    std::size_t peak = 0;
    ASSERT_TRUE(h.PumpUntil([&] {
        peak = std::max(peak, h.server.BufferedBytes());
        return h.CountServer(ServerEvent::Type::ConnectionLost) == 1;
    }));
    EXPECT_EQ(peak, 0u);
    EXPECT_EQ(h.server.Counters().protocolBreaks, 1u);
    EXPECT_TRUE(h.ServerMessages().empty());
    EXPECT_EQ(h.server.ConnectionCount(), 0u);
}

TEST(RakNetPeers, NoServerMeansTheAttemptFails) {
    UdpSocket silent;  // bound but never read: no answer and no port-unreachable either
    ASSERT_TRUE(silent.Open({0x7F000001, 0}));
    ClientOptions options;
    options.connectionAttempts = 3;
    options.attemptInterval = 20ms;
    ClientPeer client(options);
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.Connect("127.0.0.1", silent.LocalAddress().port, kPassword));
    std::optional<ClientEvent> event;
    for (int i = 0; i < 100 && !event; ++i) {
        client.RunFor(10ms);
        event = client.NextEvent();
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, ClientEvent::Type::ConnectionFailed);
    // Four handshake datagrams arrived, the first padded for the largest MTU.
    std::array<std::uint8_t, 2048> buffer;
    Address from;
    std::vector<std::size_t> sizes;
    while (auto n = silent.ReceiveFrom(buffer, from)) sizes.push_back(*n);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1464, 1172, 548, 548}));
}

TEST(RakNetPeers, ServerAnswersOfflineRequestsLikeRakNet) {
    ServerPeer server(Server());
    ASSERT_TRUE(server.Start());
    UdpSocket raw;
    ASSERT_TRUE(raw.Open({0x7F000001, 0}));
    auto exchange = [&](std::vector<std::uint8_t> datagram) {
        raw.SendTo(datagram, server.LocalAddress());
        server.RunFor(30ms);
        std::array<std::uint8_t, 2048> buffer;
        Address from;
        raw.Wait(100ms);
        auto n = raw.ReceiveFrom(buffer, from);
        return n ? std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + *n) : std::vector<std::uint8_t>{};
    };
    auto ocr1 = MakeOpenConnectionRequest1(1200);
    auto reply1 = ParseOpenConnectionReply1(exchange(ocr1));
    ASSERT_TRUE(reply1);
    EXPECT_EQ(reply1->mtu, 1200);
    ocr1[17] = 5;  // an older protocol
    EXPECT_EQ(ParseOfflineRefusal(exchange(ocr1)), ID_INCOMPATIBLE_PROTOCOL_VERSION);
    EXPECT_TRUE(exchange(std::vector<std::uint8_t>(ocr1.begin(), ocr1.begin() + 24)).empty());  // too short
    auto reply2 = ParseOpenConnectionReply2(exchange(MakeOpenConnectionRequest2({server.LocalAddress(), 1200, 77})));
    ASSERT_TRUE(reply2);
    EXPECT_EQ(reply2->clientAddress, raw.LocalAddress());
    // The same request again is answered again; another GUID from the same address is not.
    EXPECT_TRUE(ParseOpenConnectionReply2(exchange(MakeOpenConnectionRequest2({server.LocalAddress(), 1200, 77}))));
    EXPECT_EQ(ParseOfflineRefusal(exchange(MakeOpenConnectionRequest2({server.LocalAddress(), 1200, 78}))),
              ID_ALREADY_CONNECTED);
    // A message other than the connection request, before the password, ends the slot.
    ByteWriter w;
    WriteDataDatagramHeader(w, 0, false);
    InternalPacket p;
    p.reliability = Reliability::Reliable;
    std::vector<std::uint8_t> user{0x86, 1, 2};
    p.payload = user;
    WriteInternalPacket(w, p);
    exchange(w.Take());
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(RakNetPeers, ReceiptAndGoodbyeWaitForTheLostFirstOrderedDatagram) {
    // The datagram with the connection's first ordered message (the client's
    // NEW_INCOMING_CONNECTION) is lost, and so is the server's NAK for it. The server
    // acknowledges the later datagrams but holds their messages back until the first one
    // arrives, so neither a receipt nor the end of the goodbye may come before that.
    bool lostFirst = false, lostNak = false;
    ClientOptions options;
    options.dropFilter = [&](Direction d, std::span<const std::uint8_t> data) {
        if (d == Direction::Outgoing && !lostFirst && testsupport::CarriesMessage(data, ID_NEW_INCOMING_CONNECTION))
            return lostFirst = true;
        if (d == Direction::Incoming && lostFirst && !lostNak && testsupport::IsNak(data)) return lostNak = true;
        return false;
    };
    Harness h(Server(), std::move(options));
    h.Connect(kPassword);
    ASSERT_TRUE(h.PumpUntil([&] { return h.CountClient(ClientEvent::Type::Connected) == 1; }));
    const auto first = Pattern(100, 1), second = Pattern(5000, 2);
    ASSERT_TRUE(h.client.Send(first));
    ASSERT_TRUE(h.client.Send(second));
    std::vector<std::size_t> deliveredAtReceipt;
    ASSERT_TRUE(h.PumpUntil([&] {
        while (deliveredAtReceipt.size() < static_cast<std::size_t>(h.CountClient(ClientEvent::Type::ReceiptAcked)))
            deliveredAtReceipt.push_back(h.ServerMessages().size());
        return deliveredAtReceipt.size() == 2;
    }));
    EXPECT_TRUE(lostFirst);
    EXPECT_TRUE(lostNak);
    // Each receipt found its message already handed to the server's owner.
    EXPECT_GE(deliveredAtReceipt[0], 1u);
    EXPECT_EQ(deliveredAtReceipt[1], 2u);

    // Once more for the goodbye: the first datagram of a new connection is lost with its
    // NAK, then the client says goodbye at once. It closes only after the server has it all.
    lostFirst = lostNak = false;
    ClientOptions again;
    again.dropFilter = [&](Direction d, std::span<const std::uint8_t> data) {
        if (d == Direction::Outgoing && !lostFirst && testsupport::CarriesMessage(data, ID_NEW_INCOMING_CONNECTION))
            return lostFirst = true;
        if (d == Direction::Incoming && lostFirst && !lostNak && testsupport::IsNak(data)) return lostNak = true;
        return false;
    };
    Harness g(Server(), std::move(again));
    g.Connect(kPassword);
    ASSERT_TRUE(g.PumpUntil([&] { return g.CountClient(ClientEvent::Type::Connected) == 1; }));
    ASSERT_TRUE(g.client.Send(first));
    g.client.Disconnect();
    bool closedEarly = false;
    ASSERT_TRUE(g.PumpUntil([&] {
        if (g.client.state() == ClientPeer::State::Closed && g.ServerMessages().empty()) closedEarly = true;
        return g.client.state() == ClientPeer::State::Closed && g.CountServer(ServerEvent::Type::Disconnected) == 1;
    }, 5s));
    EXPECT_FALSE(closedEarly);
    EXPECT_TRUE(lostFirst);
    EXPECT_TRUE(g.client.AllAcknowledged());
    ASSERT_EQ(g.ServerMessages().size(), 1u);
    EXPECT_TRUE(g.ServerMessages()[0] == first);
}

// Every slot held by a half-open handshake (an open-connection request and nothing after
// it, from many source ports): a real client still gets in, by taking the oldest
// unfinished slot; once every slot is an established connection, the next one is refused
// and established connections are never pushed out.
TEST(RakNetPeers, HalfOpenFloodCannotLockOutClientsButEstablishedSlotsStay) {
    ServerOptions options = Server();
    options.maxConnections = 4;
    ServerPeer server(options);
    ASSERT_TRUE(server.Start());
    std::vector<std::unique_ptr<UdpSocket>> flood;
    for (int i = 0; i < 12; ++i) {
        flood.push_back(std::make_unique<UdpSocket>());
        ASSERT_TRUE(flood.back()->Open({0x7F000001, 0}));
        flood.back()->SendTo(MakeOpenConnectionRequest2({server.LocalAddress(), 1492, 1000u + i}),
                             server.LocalAddress());
    }
    for (int i = 0; i < 20 && server.Counters().handshakes < 12; ++i) server.RunFor(5ms);
    EXPECT_EQ(server.Counters().handshakes, 12u);
    EXPECT_EQ(server.ConnectionCount(), 4u);
    EXPECT_EQ(server.Counters().evicted, 8u);

    std::vector<std::unique_ptr<ClientPeer>> clients;
    auto connected = [&](ClientPeer& c) {
        for (int i = 0; i < 400 && c.state() != ClientPeer::State::Connected && c.state() != ClientPeer::State::Closed;
             ++i) {
            c.RunFor(2ms);
            server.RunFor(2ms);
            while (server.NextEvent()) {
            }
        }
        // Let the server see the client's last handshake message.
        for (int i = 0; i < 10; ++i) {
            server.RunFor(2ms);
            c.RunFor(1ms);
        }
        return c.state() == ClientPeer::State::Connected;
    };
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<ClientPeer>());
        ASSERT_TRUE(clients.back()->Start());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", server.LocalAddress().port, kPassword));
        EXPECT_TRUE(connected(*clients.back())) << i;
    }
    EXPECT_EQ(server.EstablishedCount(), 4u);
    // A fifth real client and more half-open requests find every slot established.
    ClientOptions quick;
    quick.connectionAttempts = 2;
    quick.attemptInterval = 20ms;
    quick.handshakeTimeout = 500ms;
    ClientPeer fifth(quick);
    ASSERT_TRUE(fifth.Start());
    ASSERT_TRUE(fifth.Connect("127.0.0.1", server.LocalAddress().port, kPassword));
    EXPECT_FALSE(connected(fifth));
    std::optional<ClientEvent> event = fifth.NextEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, ClientEvent::Type::Refused);
    EXPECT_EQ(event->refusal, ID_NO_FREE_INCOMING_CONNECTIONS);
    EXPECT_EQ(server.EstablishedCount(), 4u);
    EXPECT_GE(server.Counters().refusedFull, 1u);
}

// Two clients whose large messages never complete (the last fragment of each is always
// lost on the way) push the server's buffers past its total budget: the connection
// holding the most is dropped, the total stays within the budget, and a third client
// still gets its message through.
TEST(RakNetPeers, TotalBufferBudgetDropsTheLargestHolder) {
    ServerOptions options = Server();
    options.limits.maxMessageBytes = 1u << 20;
    options.limits.maxBufferedBytes = 2u << 20;
    options.maxTotalBufferedBytes = 300000;
    ServerPeer server(options);
    ASSERT_TRUE(server.Start());
    std::vector<ServerEvent> events;
    auto pump = [&](ClientPeer& c, const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            c.RunFor(1ms);
            while (c.NextEvent()) {
            }
            server.RunFor(1ms);
            while (auto e = server.NextEvent()) events.push_back(std::move(*e));
        }
        return done();
    };
    ClientOptions stalled;
    stalled.dropFilter = [](Direction d, std::span<const std::uint8_t> data) {
        if (d != Direction::Outgoing || data.empty() || (data[0] & 0xE0) != 0x80) return false;
        auto parsed = ParseConnectedDatagram(data);
        return parsed && std::any_of(parsed->packets.begin(), parsed->packets.end(), [](const InternalPacket& p) {
                   return p.split && p.splitIndex + 1 == p.splitCount;
               });
    };
    ClientPeer a(stalled), b(stalled), c;
    std::size_t peak = 0;
    for (ClientPeer* client : {&a, &b}) {
        ASSERT_TRUE(client->Start());
        ASSERT_TRUE(client->Connect("127.0.0.1", server.LocalAddress().port, kPassword));
        ASSERT_TRUE(pump(*client, [&] { return client->state() == ClientPeer::State::Connected; }));
        ASSERT_TRUE(client->Send(Pattern(client == &a ? 200000 : 180000, 5)));
        pump(*client, [&] {
            peak = std::max(peak, server.BufferedBytes());
            return client == &a ? server.BufferedBytes() > 170000 : server.Counters().overBudget > 0;
        });
    }
    EXPECT_EQ(server.Counters().overBudget, 1u);
    EXPECT_LE(peak, 300000u);
    EXPECT_LE(server.BufferedBytes(), 300000u);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const ServerEvent& e) { return e.type == ServerEvent::Type::ConnectionLost; }),
              1);
    // a (200,000 bytes, the most) went; b's connection stays.
    EXPECT_EQ(server.EstablishedCount(), 1u);
    for (const ServerEvent& e : events)
        if (e.type == ServerEvent::Type::ConnectionLost) {
            EXPECT_EQ(e.address.port, a.localAddress().port);
        }
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Connect("127.0.0.1", server.LocalAddress().port, kPassword));
    ASSERT_TRUE(pump(c, [&] { return c.state() == ClientPeer::State::Connected; }));
    const auto small = Pattern(50000, 6);
    ASSERT_TRUE(c.Send(small));
    ASSERT_TRUE(pump(c, [&] {
        return std::any_of(events.begin(), events.end(), [&](const ServerEvent& e) {
            return e.type == ServerEvent::Type::Message && e.data == small;
        });
    }));
}
