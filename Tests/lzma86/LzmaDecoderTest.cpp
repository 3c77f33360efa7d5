// Our LZMA decoder against liblzma's on the same raw streams: every valid lc/lp/pb, with
// and without end marker, several dictionary sizes, and damaged streams (truncated,
// corrupted, distances beyond the history or the dictionary, odd capacities). Both must
// agree on the outcome, the bytes and the input consumed, however the output is handed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Lzma86TestData.h"
#include "LzmaRawDiff.h"

using namespace lzma86test;
using lzmadiff::Decoded;
using lzmadiff::Outcome;

namespace {

// Ways of handing out the output: all at once, a byte at a time, uneven steps, pages.
const std::vector<std::vector<std::size_t>>& StepPatterns() {
    static const std::vector<std::vector<std::size_t>> patterns = {{}, {1}, {3, 1, 250, 17}, {4096}};
    return patterns;
}

// About 60 KB with every kind of symbol: machine code, text, runs and short periods (small
// distances, long matches), and random bytes (literals).
const Bytes& MixedSample() {
    static const Bytes sample = [] {
        Bytes b;
        const Bytes& code = SampleNamed("x86_binary");
        b.insert(b.end(), code.begin() + 4096, code.begin() + 4096 + 24 * 1024);
        const Bytes& text = SampleNamed("text");
        b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(text.size(), 16384)));
        for (std::size_t period : {1, 2, 3, 5, 7, 13, 300}) {
            for (std::size_t i = 0; i < 1200; ++i) b.push_back(static_cast<std::uint8_t>('a' + (i % period) * 3));
        }
        std::uint32_t x = 12345;
        for (int i = 0; i < 6000; ++i) {
            x = x * 1103515245u + 12345u;
            b.push_back(static_cast<std::uint8_t>(x >> 24));
        }
        // Far repeats of the start, beyond 4 KiB and beyond 32 KiB back.
        b.insert(b.end(), b.begin() + 100, b.begin() + 3000);
        b.insert(b.end(), b.begin() + 30000, b.begin() + 31000);
        return b;
    }();
    return sample;
}

// Decodes with liblzma once and with ours once per step pattern; every one of ours must
// equal liblzma's. Returns liblzma's.
Decoded ExpectSameAsLiblzma(const std::uint8_t props[5], const Bytes& stream, std::size_t capacity) {
    const Decoded reference = lzmadiff::Liblzma(props, stream.data(), stream.size(), capacity);
    for (const auto& steps : StepPatterns()) {
        SCOPED_TRACE("steps of " + (steps.empty() ? std::string("everything") : std::to_string(steps[0])));
        const Decoded ours = lzmadiff::Ours(props, stream.data(), stream.size(), capacity, steps);
        EXPECT_STREQ(lzmadiff::OutcomeName(ours.outcome), lzmadiff::OutcomeName(reference.outcome));
        EXPECT_EQ(ours.consumed, reference.consumed);
        EXPECT_EQ(ours.bytes.size(), reference.bytes.size());
        EXPECT_TRUE(ours.bytes == reference.bytes) << "bytes differ";
    }
    return reference;
}

TEST(LzmaDecoder, EveryValidLcLpPbWithAndWithoutEndMarker) {
    const Bytes& data = MixedSample();
    for (unsigned lc = 0; lc <= 4; ++lc) {
        for (unsigned lp = 0; lc + lp <= 4; ++lp) {
            for (unsigned pb = 0; pb <= 4; ++pb) {
                for (const bool marker : {false, true}) {
                    SCOPED_TRACE("lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " +
                                 std::to_string(pb) + (marker ? " with end marker" : " without end marker"));
                    const lzmadiff::Encoded e = lzmadiff::EncodeRaw(data, lc, lp, pb, 1u << 16, marker);
                    ASSERT_FALSE(e.stream.empty());
                    const Decoded d = ExpectSameAsLiblzma(e.props, e.stream, data.size());
                    EXPECT_EQ(d.outcome, Outcome::Ok);
                    EXPECT_TRUE(d.bytes == data);
                    EXPECT_EQ(d.consumed, e.stream.size());
                }
            }
        }
    }
}

TEST(LzmaDecoder, DictionarySizes) {
    const Bytes& data = MixedSample();
    // Below the 4 KiB floor, odd sizes, and larger than the output.
    for (std::uint32_t dict : {1u, 4096u, 5000u, 40000u, 1u << 20, 0xFFFFFFFFu}) {
        SCOPED_TRACE(dict);
        const lzmadiff::Encoded e = lzmadiff::EncodeRaw(data, 3, 0, 2, std::clamp(dict, 4096u, 1u << 20), true);
        ASSERT_FALSE(e.stream.empty());
        lzmadiff::Encoded declared = e;
        for (int i = 0; i < 4; ++i) declared.props[1 + i] = static_cast<std::uint8_t>(dict >> (8 * i));
        const Decoded d = ExpectSameAsLiblzma(declared.props, declared.stream, data.size());
        EXPECT_EQ(d.outcome, Outcome::Ok);
        EXPECT_TRUE(d.bytes == data);
    }
}

// A stream made with a large dictionary whose header names a small one: the first match
// that reaches further back than the small dictionary is an error, where liblzma finds it.
TEST(LzmaDecoder, DistanceBeyondTheDeclaredDictionaryFails) {
    const Bytes& data = MixedSample();
    const lzmadiff::Encoded e = lzmadiff::EncodeRaw(data, 3, 0, 2, 1u << 20, false);
    for (std::uint32_t dict : {4096u, 4097u, 20000u}) {
        SCOPED_TRACE(dict);
        lzmadiff::Encoded small = e;
        for (int i = 0; i < 4; ++i) small.props[1 + i] = static_cast<std::uint8_t>(dict >> (8 * i));
        const Decoded d = ExpectSameAsLiblzma(small.props, small.stream, data.size());
        EXPECT_EQ(d.outcome, Outcome::DataError);
        EXPECT_GT(d.bytes.size(), dict);
        EXPECT_LT(d.bytes.size(), data.size());
        EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), data.begin()));
    }
}

struct DamageCase {
    std::string name;
    std::function<Bytes(Bytes)> damage;
    std::function<std::size_t(std::size_t)> capacity;  // from the data's size
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::function<Bytes(Bytes)> Cut(std::function<std::size_t(std::size_t)> length) {
    return [length](Bytes s) {
        s.resize(std::min(s.size(), length(s.size())));
        return s;
    };
}
std::function<Bytes(Bytes)> Flip(std::function<std::size_t(std::size_t)> at, std::uint8_t mask) {
    return [at, mask](Bytes s) {
        s.at(at(s.size())) ^= mask;
        return s;
    };
}
Bytes Same(Bytes s) { return s; }
std::size_t All(std::size_t n) { return n; }

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases = {
        {"intact", Same, All},
        {"capacity_zero", Same, [](std::size_t) { return std::size_t{0}; }},
        {"capacity_one", Same, [](std::size_t) { return std::size_t{1}; }},
        {"capacity_one_short", Same, [](std::size_t n) { return n - 1; }},
        {"capacity_one_more", Same, [](std::size_t n) { return n + 1; }},
        {"capacity_far_more", Same, [](std::size_t n) { return n + 100000; }},
        {"first_byte_not_zero", Flip([](std::size_t) { return 0; }, 0x01), All},
        {"end_marker_then_nonzero_code", Flip([](std::size_t n) { return n - 1; }, 0x01), All},
        {"last_byte_changed", Flip([](std::size_t n) { return n - 1; }, 0x80), All},
        // Garbage after the first byte: the first symbol is a match with nothing before it.
        {"match_before_any_output", [](Bytes s) { s.assign(24, 0xFF); s[0] = 0; return s; }, All},
    };
    for (std::size_t keep : {0, 4, 5, 6, 9}) {
        cases.push_back({"first_" + std::to_string(keep) + "_bytes", Cut([keep](std::size_t) { return keep; }), All});
    }
    for (std::size_t less : {1, 2, 3, 5, 8, 13}) {
        cases.push_back({"truncated_by_" + std::to_string(less), Cut([less](std::size_t n) { return n - less; }), All});
    }
    cases.push_back({"truncated_in_half", Cut([](std::size_t n) { return n / 2; }), All});
    for (int i = 1; i <= 24; ++i) {
        cases.push_back({"corrupted_at_" + std::to_string(i) + "_of_25",
                         Flip([i](std::size_t n) { return 5 + (n - 6) * static_cast<std::size_t>(i) / 25; },
                              static_cast<std::uint8_t>(0x11 * (i % 15 + 1))),
                         All});
    }
    return cases;
}

class LzmaDecoderDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(LzmaDecoderDamage, SameAsLiblzma) {
    const DamageCase& c = GetParam();
    const Bytes& data = MixedSample();
    for (const bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "with end marker" : "without end marker");
        const lzmadiff::Encoded e = lzmadiff::EncodeRaw(data, 3, 0, 2, 1u << 16, marker);
        const Bytes stream = c.damage(e.stream);
        const Decoded d = ExpectSameAsLiblzma(e.props, stream, c.capacity(data.size()));
        // Whatever the damage, what comes out before it is the data.
        ASSERT_LE(d.bytes.size(), data.size());
        if (c.name.rfind("corrupted", 0) != 0 && c.name != "match_before_any_output") {
            EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), data.begin()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LzmaDecoder, LzmaDecoderDamage, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return info.param.name; });

// The table above reaches every outcome, with the results the format gives.
TEST(LzmaDecoder, DamageReachesEveryOutcome) {
    const Bytes& data = MixedSample();
    std::map<std::string, Outcome> seen;
    for (const bool marker : {false, true}) {
        const lzmadiff::Encoded e = lzmadiff::EncodeRaw(data, 3, 0, 2, 1u << 16, marker);
        for (const DamageCase& c : DamageCases()) {
            const Bytes stream = c.damage(e.stream);
            seen[c.name + (marker ? "+marker" : "")] =
                lzmadiff::Ours(e.props, stream.data(), stream.size(), c.capacity(data.size())).outcome;
        }
    }
    EXPECT_EQ(seen["intact"], Outcome::Ok);
    EXPECT_EQ(seen["intact+marker"], Outcome::Ok);
    EXPECT_EQ(seen["first_byte_not_zero"], Outcome::DataError);
    EXPECT_EQ(seen["match_before_any_output"], Outcome::DataError);
    EXPECT_EQ(seen["first_4_bytes"], Outcome::InputEnd);
    EXPECT_EQ(seen["truncated_in_half"], Outcome::InputEnd);
    EXPECT_EQ(seen["truncated_in_half+marker"], Outcome::InputEnd);
    // Without a marker, output beyond the data cannot come; with one, the marker ends it.
    EXPECT_EQ(seen["capacity_one_more"], Outcome::InputEnd);
    EXPECT_EQ(seen["capacity_far_more+marker"], Outcome::Ok);
    EXPECT_EQ(seen["end_marker_then_nonzero_code+marker"], Outcome::DataError);
    int corruptErrors = 0;
    for (const auto& [name, outcome] : seen) corruptErrors += name.rfind("corrupted", 0) == 0 && outcome == Outcome::DataError;
    EXPECT_GT(corruptErrors, 0);
}

}  // namespace
