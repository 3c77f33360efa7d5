// The reliability layer between two ends joined by a simulated link that loses, delays
// and reorders datagrams, on a simulated clock.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Hex.h"
#include "RakNet/ReliabilityLayer.h"

using namespace raknet;

namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> v(size);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    v[0] = 0x86;
    return v;
}

struct Link {
    // Drops datagram k of a direction when drop(k) says so; delivers the rest a tick later,
    // each tick's batch reversed so that arrival order differs from sending order.
    std::function<bool(int)> drop = [](int) { return false; };
    int sent = 0;
    std::vector<std::vector<std::uint8_t>> inFlight;

    void Carry(std::vector<std::vector<std::uint8_t>>& out) {
        for (auto& d : out)
            if (!drop(sent++)) inFlight.push_back(std::move(d));
        out.clear();
    }
    bool Deliver(ReliabilityLayer& to, Clock::time_point now) {
        auto batch = std::move(inFlight);
        inFlight.clear();
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            if (!to.OnDatagram(*it, now)) return false;
        return true;
    }
};

}  // namespace

TEST(ReliabilityLayer, DeliversEverythingInOrderThroughLossAndReordering) {
    auto now = Clock::time_point{} + std::chrono::hours(1);
    ReliabilityLayer a(1492, {}, now), b(1492, {}, now);
    Link ab, ba;
    ab.drop = [](int k) { return k % 5 == 3; };
    ba.drop = [](int k) { return k % 4 == 1; };

    std::vector<std::vector<std::uint8_t>> sent;
    std::map<std::uint32_t, int> receipts;
    const std::size_t sizes[] = {10, 1432, 1433, 5000, 200000, 1, 70000, 3};
    unsigned seed = 1;
    for (std::size_t size : sizes) {
        sent.push_back(Pattern(size, seed++));
        std::uint32_t receipt = a.Send(sent.back(), Reliability::ReliableOrdered);
        ASSERT_NE(receipt, 0u);
        receipts[receipt] = 0;
    }
    std::vector<std::vector<std::uint8_t>> got;
    std::vector<std::vector<std::uint8_t>> out;
    for (int tick = 0; tick < 3000; ++tick) {
        now += std::chrono::milliseconds(10);
        a.Update(now, out);
        ab.Carry(out);
        b.Update(now, out);
        ba.Carry(out);
        ASSERT_TRUE(ab.Deliver(b, now));
        ASSERT_TRUE(ba.Deliver(a, now));
        for (auto& m : b.TakeDelivered()) got.push_back(std::move(m));
        for (std::uint32_t r : a.TakeAckedReceipts()) ++receipts[r];
        if (got.size() == sent.size() && a.Idle()) break;
    }
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << "message " << i;
    for (auto& [receipt, count] : receipts) EXPECT_EQ(count, 1) << "receipt " << receipt;
    EXPECT_GT(a.Resends(), 0u);
}

TEST(ReliabilityLayer, ReceiptWaitsForEveryFragmentNotOnlyTheLast) {
    auto now = Clock::time_point{} + std::chrono::hours(1);
    ReliabilityLayer a(576, {}, now);
    const std::uint32_t receipt = a.Send(Pattern(3 * 516, 9), Reliability::ReliableOrdered);
    std::vector<std::vector<std::uint8_t>> out;
    a.Update(now, out);
    ASSERT_EQ(out.size(), 3u);
    ASSERT_TRUE(a.OnDatagram(MakeAckDatagrams(DatagramKind::Ack, {{2, 2}}, 548)[0], now));
    EXPECT_TRUE(a.TakeAckedReceipts().empty());
    ASSERT_TRUE(a.OnDatagram(MakeAckDatagrams(DatagramKind::Ack, {{0, 0}}, 548)[0], now));
    EXPECT_TRUE(a.TakeAckedReceipts().empty());
    // The missing fragment goes out again under a new datagram number; its ACK completes it.
    now += std::chrono::seconds(2);
    out.clear();
    a.Update(now, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ToHex({out[0].begin(), out[0].begin() + 4}), "84 03 00 00");
    ASSERT_TRUE(a.OnDatagram(MakeAckDatagrams(DatagramKind::Ack, {{3, 3}}, 548)[0], now));
    EXPECT_EQ(a.TakeAckedReceipts(), std::vector<std::uint32_t>{receipt});
    EXPECT_TRUE(a.Idle());
}

TEST(ReliabilityLayer, ReceiptWaitsForEveryEarlierReliableMessage) {
    // The datagram with the first ordered message is lost, and so is the peer's NAK for
    // it. The ACK of the second message's datagram must not count as its delivery: the
    // peer holds it back until the first arrives.
    auto now = Clock::time_point{} + std::chrono::hours(1);
    ReliabilityLayer a(1492, {}, now), b(1492, {}, now);
    const auto first = Pattern(100, 1), second = Pattern(2000, 2);
    const std::uint32_t r1 = a.Send(first, Reliability::ReliableOrdered);
    std::vector<std::vector<std::uint8_t>> out, back;
    a.Update(now, out);
    ASSERT_EQ(out.size(), 1u);
    out.clear();  // lost
    const std::uint32_t r2 = a.Send(second, Reliability::ReliableOrdered);
    a.Update(now, out);
    ASSERT_EQ(out.size(), 2u);  // two fragments
    for (auto& d : out) ASSERT_TRUE(b.OnDatagram(d, now));
    out.clear();
    EXPECT_TRUE(b.TakeDelivered().empty());
    b.Update(now, back);
    ASSERT_EQ(back.size(), 2u);  // the ACK and the NAK
    ASSERT_EQ(back[0][0], 0xC0);
    ASSERT_EQ(back[1][0], 0xA0);
    ASSERT_TRUE(a.OnDatagram(back[0], now));  // the NAK is lost
    back.clear();
    EXPECT_TRUE(a.TakeAckedReceipts().empty());
    EXPECT_FALSE(a.AllReliableAcknowledged());
    EXPECT_TRUE(a.HasUnackedReliable());

    // The resend timer brings the first message again; now both are delivered, and the
    // receipts come out in sending order.
    now += std::chrono::seconds(2);
    a.Update(now, out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(b.OnDatagram(out[0], now));
    auto delivered = b.TakeDelivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_TRUE(delivered[0] == first);
    EXPECT_TRUE(delivered[1] == second);
    b.Update(now, back);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_TRUE(a.OnDatagram(back[0], now));
    EXPECT_EQ(a.TakeAckedReceipts(), (std::vector<std::uint32_t>{r1, r2}));
    EXPECT_TRUE(a.AllReliableAcknowledged());

    // A reliable message counts as outstanding from the moment it is queued.
    const std::uint32_t r3 = a.Send(Pattern(10, 3), Reliability::Reliable);
    EXPECT_FALSE(a.AllReliableAcknowledged());
    out.clear();
    a.Update(now, out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(b.OnDatagram(out[0], now));
    back.clear();
    b.Update(now, back);
    ASSERT_TRUE(a.OnDatagram(back[0], now));
    EXPECT_EQ(a.TakeAckedReceipts(), std::vector<std::uint32_t>{r3});
    EXPECT_TRUE(a.AllReliableAcknowledged());
}

TEST(ReliabilityLayer, DuplicatesAreAcknowledgedButDeliveredOnce) {
    auto now = Clock::time_point{} + std::chrono::hours(1);
    ReliabilityLayer a(1492, {}, now), b(1492, {}, now);
    a.Send(Pattern(100, 1), Reliability::ReliableOrdered);
    a.Send(Pattern(100, 2), Reliability::Reliable);
    std::vector<std::vector<std::uint8_t>> out;
    a.Update(now, out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(b.OnDatagram(out[0], now));
    ASSERT_TRUE(b.OnDatagram(out[0], now));
    EXPECT_EQ(b.TakeDelivered().size(), 2u);
    std::vector<std::vector<std::uint8_t>> acks;
    b.Update(now, acks);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(ToHex(acks[0]), "C0 00 01 01 00 00 00");
}

TEST(ReliabilityLayer, LimitsStopAPeerFromFillingMemory) {
    auto now = Clock::time_point{} + std::chrono::hours(1);
    ReliabilityLimits limits;
    limits.maxMessageBytes = 10000;
    limits.maxBufferedBytes = 12000;
    limits.maxSplitsInProgress = 2;
    limits.maxOrderedWaiting = 3;
    struct Case {
        const char* name;
        std::vector<std::string> datagrams;
    };
    // reliable split: 50 <bits 2> <rel 3> <count 4> <id 2> <index 4> <payload>
    const Case cases[] = {
        {"split count above the message cap", {"84 00 00 00 50 00 08 00 00 00 00 FF FF 00 00 01 00 00 00 00 AA"}},
        {"too many splits at once",
         {"84 00 00 00 50 00 08 00 00 00 00 00 00 05 00 01 00 00 00 00 AA",
          "84 01 00 00 50 00 08 01 00 00 00 00 00 05 00 02 00 00 00 00 AA",
          "84 02 00 00 50 00 08 02 00 00 00 00 00 05 00 03 00 00 00 00 AA"}},
        {"split count changes", {"84 00 00 00 50 00 08 00 00 00 00 00 00 05 00 01 00 00 00 00 AA",
                                  "84 01 00 00 50 00 08 01 00 00 00 00 00 06 00 01 00 00 00 01 AA"}},
        {"too many ordered messages waiting",
         {"84 00 00 00 60 00 08 00 00 00 01 00 00 00 86", "84 01 00 00 60 00 08 01 00 00 02 00 00 00 86",
          "84 02 00 00 60 00 08 02 00 00 03 00 00 00 86", "84 03 00 00 60 00 08 03 00 00 04 00 00 00 86"}},
    };
    for (const Case& c : cases) {
        ReliabilityLayer b(1492, limits, now);
        bool ok = true;
        for (const auto& d : c.datagrams) ok = ok && b.OnDatagram(Hex(d), now);
        EXPECT_FALSE(ok) << c.name;
    }
    // Within the limits the same kinds of datagrams are fine.
    ReliabilityLayer b(1492, limits, now);
    EXPECT_TRUE(b.OnDatagram(Hex(cases[3].datagrams[0]), now));
    EXPECT_TRUE(b.OnDatagram(Hex("84 01 00 00 60 00 08 01 00 00 00 00 00 00 86"), now));
    EXPECT_EQ(b.TakeDelivered().size(), 2u);
}
