// The figures a delta update shows a player or an operator: how much is fetched, of how
// large a set, and how much of the updated entries was found locally. Windows and consoles
// put them in their own words.
#pragma once

#include <cstdint>
#include <string>

struct DeltaFigures {
    std::string toFetch;  // MiB with one decimal: "12.4"
    std::string setSize;  // MiB: "1,024" (whole, grouped by thousands) from 100 MiB up, else "3.5"
    std::string reused;   // percent with one decimal: "98.8"
};

// `reused` is the share of `rebuilt` (the bytes of the entries updated) found locally.
DeltaFigures ComputeDeltaFigures(std::uint64_t toFetch, std::uint64_t setBytes, std::uint64_t reused,
                                 std::uint64_t rebuilt);

// "12.4 of 1,024 MiB to fetch, 98.8 % reused"
std::string FormatDeltaLine(std::uint64_t toFetch, std::uint64_t setBytes, std::uint64_t reused,
                            std::uint64_t rebuilt);
