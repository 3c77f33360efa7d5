// Result codes and buffer conventions of the Lzma86 functions on awkward input.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Lzma/Lzma86.h"
#include "Lzma/Lzma86Buffer.h"
#include "Lzma86TestData.h"

using namespace lzma86test;

namespace {

const Bytes& TextStream() {
    static const Bytes stream = Lzma86EncodeAll(SampleNamed("text"), 5, 1u << 20, SZ_FILTER_NO).value();
    return stream;
}

struct DecodeCase {
    std::string name;
    Bytes stream;
    std::size_t capacity;
    int expected;
    std::size_t expectedProduced;  // checked when the result is SZ_OK or the header was read
    bool outputsUntouched;         // the call returns before looking at the buffers' lengths
};

std::vector<DecodeCase> DecodeCases() {
    const Bytes& good = TextStream();
    const std::size_t size = SampleNamed("text").size();
    auto patched = [&](std::size_t at, std::uint8_t value) {
        Bytes s = good;
        s[at] = value;
        return s;
    };
    Bytes truncated(good.begin(), good.end() - 50);
    Bytes shortPayload(good.begin(), good.begin() + LZMA86_HEADER_SIZE + 4);
    return {
        {"header_short", Bytes(good.begin(), good.begin() + 13), size, SZ_ERROR_INPUT_EOF, 0, true},
        {"filter_byte_2", patched(0, 2), size, SZ_ERROR_UNSUPPORTED, 0, false},
        {"filter_byte_255", patched(0, 255), size, SZ_ERROR_UNSUPPORTED, 0, false},
        {"properties_out_of_range", patched(1, 225), size, SZ_ERROR_UNSUPPORTED, 0, false},
        // lc 4 + lp 1: valid for the SDK's decoder, beyond liblzma's lc + lp <= 4.
        {"properties_lc_plus_lp_above_4", patched(1, (2 * 5 + 1) * 9 + 4), size, SZ_ERROR_UNSUPPORTED, 0, false},
        {"range_coder_first_byte_not_zero", patched(LZMA86_HEADER_SIZE, 1), size, SZ_ERROR_DATA, 0, false},
        {"payload_under_5_bytes", shortPayload, size, SZ_ERROR_INPUT_EOF, 0, false},
        {"payload_truncated", truncated, size, SZ_ERROR_INPUT_EOF, SIZE_MAX, false},
        {"capacity_half", good, size / 2, SZ_OK, size / 2, false},
        {"capacity_zero", good, 0, SZ_OK, 0, false},
        {"capacity_exact", good, size, SZ_OK, size, false},
        // The output ends where the caller's buffer ends, not where the header says.
        {"header_size_ignored_for_decoding", patched(6, 0), size, SZ_OK, size, false},
        // A declared 4 GiB dictionary is not allocated for a 20 KB output.
        {"huge_declared_dictionary", [&] { Bytes s = good; s[2] = s[3] = s[4] = s[5] = 0xFF; return s; }(),
         size, SZ_OK, size, false},
    };
}

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Lzma86DecodeResult : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Lzma86DecodeResult, MatchesTheConvention) {
    const DecodeCase& c = GetParam();
    const Bytes& input = SampleNamed("text");
    Bytes out(c.capacity + 1, 0xAB);
    constexpr std::size_t kSentinel = 777777;
    std::size_t produced = c.outputsUntouched ? kSentinel : c.capacity;
    std::size_t consumed = c.outputsUntouched ? kSentinel - 1 : c.stream.size();
    if (c.outputsUntouched) {
        ASSERT_EQ(Lzma86_Decode(out.data(), &produced, c.stream.data(), (consumed = c.stream.size(), &consumed)),
                  c.expected);
        EXPECT_EQ(produced, kSentinel);
        EXPECT_EQ(consumed, c.stream.size());
        return;
    }
    const int result = Lzma86_Decode(out.data(), &produced, c.stream.data(), &consumed);
    ASSERT_EQ(result, c.expected) << Lzma86ResultName(result);
    if (c.expectedProduced == SIZE_MAX) {
        EXPECT_LT(produced, c.capacity);
    } else {
        EXPECT_EQ(produced, c.expectedProduced);
    }
    EXPECT_LE(consumed, c.stream.size());
    EXPECT_EQ(out[c.capacity], 0xAB) << "wrote past the capacity";
    if (result == SZ_OK || c.expectedProduced == SIZE_MAX) {
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced), input.begin()))
            << "decoded prefix differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Lzma86, Lzma86DecodeResult, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Lzma86Encode, OutputCapacityIsHonouredExactly) {
    const Bytes& input = SampleNamed("random");
    for (Lzma86FilterMode mode : {SZ_FILTER_NO, SZ_FILTER_YES, SZ_FILTER_AUTO}) {
        const Bytes reference = Lzma86EncodeAll(input, 5, 1u << 20, mode).value();
        // Exactly enough room gives the same stream.
        Bytes out(reference.size() + 1, 0xCD);
        std::size_t written = reference.size();
        ASSERT_EQ(Lzma86_Encode(out.data(), &written, input.data(), input.size(), 5, 1u << 20, mode), SZ_OK);
        EXPECT_EQ(written, reference.size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), out.begin()));
        EXPECT_EQ(out[reference.size()], 0xCD);
        // One byte less does not fit.
        written = reference.size() - 1;
        EXPECT_EQ(Lzma86_Encode(out.data(), &written, input.data(), input.size(), 5, 1u << 20, mode),
                  SZ_ERROR_OUTPUT_EOF);
        EXPECT_EQ(written, LZMA86_HEADER_SIZE);
    }
}

TEST(Lzma86Encode, RefusesWhatCannotWork) {
    const Bytes& input = SampleNamed("text");
    Bytes out(Lzma86MaxEncodedSize(input.size()));
    std::size_t written = 13;
    EXPECT_EQ(Lzma86_Encode(out.data(), &written, input.data(), input.size(), 5, 1u << 20, SZ_FILTER_NO),
              SZ_ERROR_OUTPUT_EOF);
    EXPECT_EQ(written, 0u);
    written = out.size();
    EXPECT_EQ(Lzma86_Encode(out.data(), &written, input.data(), input.size(), 5, (1u << 30) + 1, SZ_FILTER_NO),
              SZ_ERROR_PARAM);
}

// The report upload's fall-back settings and out-of-range levels still make valid streams;
// the header rounds the dictionary the way LZMA headers do.
TEST(Lzma86Encode, SettingsAndHeaderDictionary) {
    struct Case {
        int level;
        std::uint32_t dict;
        std::uint32_t headerDict;
    };
    const Case cases[] = {{0, 256, 4096},        {9, 16u << 20, 16u << 20}, {5, 0, 1u << 24},
                          {-1, 0, 1u << 24},     {12, 3000000, 3u << 20},   {7, (1u << 20) + 1, 3u << 19}};
    const Bytes& input = SampleNamed("text");
    for (const Case& c : cases) {
        Result<Bytes> stream = Lzma86EncodeAll(input, c.level, c.dict, SZ_FILTER_AUTO);
        ASSERT_TRUE(stream) << stream.error();
        const Bytes& s = stream.value();
        EXPECT_EQ(static_cast<std::uint32_t>(s[2] | s[3] << 8 | s[4] << 16 | s[5] << 24), c.headerDict)
            << "level " << c.level << " dict " << c.dict;
        Result<Bytes> back = Lzma86DecodeAll(s, 1u << 20);
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(back.value() == input);
    }
}

TEST(Lzma86DecodeAll, RefusesSizesAboveTheLimitAndMismatches) {
    Bytes stream = TextStream();
    const std::size_t size = SampleNamed("text").size();
    EXPECT_FALSE(Lzma86DecodeAll(stream, size - 1));
    EXPECT_TRUE(Lzma86DecodeAll(stream, size));

    Bytes huge = stream;
    huge[13] = 0x40;  // 2^62 bytes declared
    Result<Bytes> refused = Lzma86DecodeAll(huge, 1u << 30);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("limit"), std::string::npos) << refused.error();

    Bytes longer = stream;  // header promises one byte more than the data holds
    longer[6] = static_cast<std::uint8_t>(longer[6] + 1);
    EXPECT_FALSE(Lzma86DecodeAll(longer, 1u << 20));
    EXPECT_FALSE(Lzma86DecodeAll(Bytes(stream.begin(), stream.begin() + 13), 1u << 20));
}

}  // namespace
