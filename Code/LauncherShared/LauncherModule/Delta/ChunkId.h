// A chunk's name: the BLAKE2b-256 hash of its bytes (libsodium's generic hash).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

using ChunkId = std::array<std::uint8_t, 32>;

ChunkId ChunkIdOf(const std::uint8_t* data, std::size_t size);
std::string ChunkIdHex(const ChunkId& id);

struct ChunkIdHash {
    std::size_t operator()(const ChunkId& id) const noexcept {
        std::size_t value;
        std::memcpy(&value, id.data(), sizeof value);  // the id is already a good hash
        return value;
    }
};
