/*
 * Names a chunk by the 16-byte unkeyed libsodium generic hash of its bytes and prints that name as
 * 32 hex digits.
 */
#include "LauncherModule/Delta/ChunkId.h"

#include <sodium.h>

ChunkId ChunkIdOf(const std::uint8_t* data, std::size_t size) {
    ChunkId id{};
    crypto_generichash(id.data(), id.size(), data, size, nullptr, 0);
    return id;
}

std::string ChunkIdHex(const ChunkId& id) {
    char hex[sizeof(ChunkId) * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, id.data(), id.size());
    return hex;
}
