// A chunk's name: the 128-bit BLAKE2b hash of its bytes (libsodium's generic hash). 128 bits
// keep accidental collisions out of reach (about 2^64 chunks before one is likely) and make a
// forged chunk as hard as a second preimage (2^128); the index that names the ids is signed
// and every rebuilt file is checked against its SHA-256 as well. Half of a 256-bit id is a
// third of the index: the index is fetched with every update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

using ChunkId = std::array<std::uint8_t, 16>;

ChunkId ChunkIdOf(const std::uint8_t* data, std::size_t size);
std::string ChunkIdHex(const ChunkId& id);

struct ChunkIdHash {
    std::size_t operator()(const ChunkId& id) const noexcept {
        std::size_t value;
        std::memcpy(&value, id.data(), sizeof value);  // the id is already a good hash
        return value;
    }
};
