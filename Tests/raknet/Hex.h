// Hex fixtures for the wire tests: "84 00 00 00" <-> bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Every character that is not a hex digit is skipped, so spaces and separators are free. Digits
// pair up into bytes, and a trailing lone digit is dropped: "84 0" gives {0x84}.
inline std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        value = value * 16 + static_cast<unsigned>(v);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Room for two upper-case digits, a space and the NUL that snprintf writes.
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    // Removes the trailing space; an empty input gives an empty string.
    if (!out.empty()) out.pop_back();
    return out;
}
