// Recognising RakNet datagrams on the wire, for tests that lose chosen ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "RakNet/RakNetWire.h"

namespace testsupport {

// A data datagram with a message (or a split message's first part) that starts with the
// identifier.
inline bool CarriesMessage(std::span<const std::uint8_t> datagram, std::uint8_t id) {
    if (datagram.empty() || (datagram[0] & 0xE0) != 0x80) return false;
    auto parsed = raknet::ParseConnectedDatagram(datagram);
    if (!parsed || parsed->kind != raknet::DatagramKind::Data) return false;
    return std::any_of(parsed->packets.begin(), parsed->packets.end(), [&](const raknet::InternalPacket& p) {
        return !p.payload.empty() && p.payload[0] == id && (!p.split || p.splitIndex == 0);
    });
}

inline bool IsNak(std::span<const std::uint8_t> datagram) {
    return !datagram.empty() && (datagram[0] & 0xE0) == 0xA0;
}

}  // namespace testsupport
