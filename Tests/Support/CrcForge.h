// Changes four bytes of a byte string so that its CRC-32 becomes a chosen value: a file
// that differs from another but has the same length and CRC-32, which only a check by
// SHA-256 tells apart. Over GF(2) the CRC of a fixed-length string changes linearly with the
// bits flipped, and any 32 consecutive bits can reach every CRC.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "LauncherModule/Manifest/FileCheck.h"

namespace testsupport {

// Rewrites bytes [at, at + 4) of `bytes` so that Crc32(bytes) == target; false when the
// system of equations has no solution (it always has one for four consecutive bytes).
inline bool ForgeCrc32(std::string& bytes, std::size_t at, std::uint32_t target) {
    if (at + 4 > bytes.size()) return false;
    auto crc = [&] { return Crc32(bytes.data(), bytes.size()); };
    const std::uint32_t base = crc();
    // Column i: how flipping bit i of the four bytes changes the CRC.
    std::array<std::uint32_t, 32> column{};
    for (int i = 0; i < 32; ++i) {
        bytes[at + i / 8] = static_cast<char>(bytes[at + i / 8] ^ (1 << (i % 8)));
        column[i] = crc() ^ base;
        bytes[at + i / 8] = static_cast<char>(bytes[at + i / 8] ^ (1 << (i % 8)));
    }
    // Solve sum(x_i * column_i) = base ^ target by elimination on the rows (CRC bits); each
    // row is kept as 32 coefficient bits plus the right-hand side.
    std::array<std::uint64_t, 32> rows{};
    const std::uint32_t want = base ^ target;
    for (int r = 0; r < 32; ++r) {
        std::uint64_t row = 0;
        for (int i = 0; i < 32; ++i)
            if ((column[i] >> r) & 1u) row |= std::uint64_t{1} << i;
        if ((want >> r) & 1u) row |= std::uint64_t{1} << 32;
        rows[r] = row;
    }
    std::array<int, 32> pivotRow{};
    pivotRow.fill(-1);
    int next = 0;
    for (int i = 0; i < 32; ++i) {
        int found = -1;
        for (int r = next; r < 32; ++r)
            if ((rows[r] >> i) & 1u) {
                found = r;
                break;
            }
        if (found < 0) continue;
        std::swap(rows[next], rows[found]);
        for (int r = 0; r < 32; ++r)
            if (r != next && ((rows[r] >> i) & 1u)) rows[r] ^= rows[next];
        pivotRow[i] = next++;
    }
    for (int r = next; r < 32; ++r)
        if ((rows[r] >> 32) & 1u) return false;
    for (int i = 0; i < 32; ++i)
        if (pivotRow[i] >= 0 && ((rows[pivotRow[i]] >> 32) & 1u))
            bytes[at + i / 8] = static_cast<char>(bytes[at + i / 8] ^ (1 << (i % 8)));
    return crc() == target;
}

}  // namespace testsupport
