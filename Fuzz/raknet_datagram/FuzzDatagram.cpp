// Feeds arbitrary bytes to the datagram parser and, through a receiving reliability layer
// with small limits, to duplicate filtering, reassembly and ordering. The first byte picks
// how the rest is cut into datagrams.
#include <cstddef>
#include <cstdint>
#include <span>

#include "RakNet/RakNetWire.h"
#include "RakNet/ReliabilityLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace raknet;
    if (size == 0) return 0;
    std::span<const std::uint8_t> input(data + 1, size - 1);

    if (auto parsed = ParseConnectedDatagram(input)) {
        // Whatever parsed must serialise again within its own length.
        ByteWriter out;
        for (const InternalPacket& p : parsed->packets) WriteInternalPacket(out, p);
        if (out.bytes().size() > input.size()) __builtin_trap();
    }
    ParseOpenConnectionReply1(input);
    ParseOpenConnectionReply2(input);
    ParseOpenConnectionRequest2(input);
    ParseOfflineRefusal(input);
    ParseConnectionRequest(input);
    ParseConnectionRequestAccepted(input);

    ReliabilityLimits limits;
    limits.maxMessageBytes = 1 << 16;
    limits.maxBufferedBytes = 1 << 17;
    limits.maxReliableHoles = 4096;
    auto now = Clock::time_point{} + std::chrono::hours(1);
    ReliabilityLayer layer(576, limits, now);
    const std::size_t chunk = 16 + (data[0] % 64) * 8;
    std::vector<std::vector<std::uint8_t>> sink;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        auto piece = input.subspan(at, std::min(chunk, input.size() - at));
        std::vector<std::uint8_t> datagram(piece.begin(), piece.end());
        if (!datagram.empty()) datagram[0] |= 0x80;
        if (!layer.OnDatagram(datagram, now)) break;
        now += std::chrono::milliseconds(5);
        layer.Update(now, sink);
        sink.clear();
        layer.TakeDelivered();
    }
    return 0;
}
