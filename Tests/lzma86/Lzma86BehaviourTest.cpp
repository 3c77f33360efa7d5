// Result codes and buffer conventions of the Lzma86 functions on awkward input.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "Lzma/Lzma86.h"
#include "Lzma/Lzma86Buffer.h"
#include "Lzma/X86Filter.h"
#include "Lzma86TestData.h"
#include "PeakMemory.h"

using namespace lzma86test;

namespace {

const Bytes& TextStream() {
    static const Bytes stream = Lzma86EncodeAll(SampleNamed("text"), 5, 1u << 20, SZ_FILTER_NO).value();
    return stream;
}

enum class Produced { Zero, AllOfCapacity, LessThanCapacity };

// Streams are made from the good one when the test runs, not when tests are registered.
struct DecodeCase {
    std::string name;
    std::function<Bytes(Bytes)> damage;  // applied to a good stream of the text sample
    std::function<std::size_t(std::size_t)> capacity;  // from the text sample's size
    int expected;
    Produced produced;
    bool outputsUntouched = false;  // the call returns before looking at the buffers' lengths
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

Bytes Unchanged(Bytes s) { return s; }
std::size_t Full(std::size_t size) { return size; }
std::function<Bytes(Bytes)> Patch(std::size_t at, std::uint8_t value) {
    return [=](Bytes s) {
        s.at(at) = value;
        return s;
    };
}

std::vector<DecodeCase> DecodeCases() {
    return {
        {"header_short", [](Bytes s) { s.resize(13); return s; }, Full, SZ_ERROR_INPUT_EOF, Produced::Zero, true},
        {"filter_byte_2", Patch(0, 2), Full, SZ_ERROR_UNSUPPORTED, Produced::Zero},
        {"filter_byte_255", Patch(0, 255), Full, SZ_ERROR_UNSUPPORTED, Produced::Zero},
        {"properties_out_of_range", Patch(1, 225), Full, SZ_ERROR_UNSUPPORTED, Produced::Zero},
        // lc 4 + lp 1: valid for the SDK's decoder, beyond liblzma's lc + lp <= 4.
        {"properties_lc_plus_lp_above_4", Patch(1, (2 * 5 + 1) * 9 + 4), Full, SZ_ERROR_UNSUPPORTED, Produced::Zero},
        {"range_coder_first_byte_not_zero", Patch(LZMA86_HEADER_SIZE, 1), Full, SZ_ERROR_DATA, Produced::Zero},
        {"payload_under_5_bytes", [](Bytes s) { s.resize(LZMA86_HEADER_SIZE + 4); return s; }, Full,
         SZ_ERROR_INPUT_EOF, Produced::Zero},
        {"payload_truncated", [](Bytes s) { s.resize(s.size() - 50); return s; }, Full, SZ_ERROR_INPUT_EOF,
         Produced::LessThanCapacity},
        {"capacity_half", Unchanged, [](std::size_t n) { return n / 2; }, SZ_OK, Produced::AllOfCapacity},
        {"capacity_zero", Unchanged, [](std::size_t) { return std::size_t{0}; }, SZ_OK, Produced::Zero},
        {"capacity_exact", Unchanged, Full, SZ_OK, Produced::AllOfCapacity},
        // The output ends where the caller's buffer ends, not where the header says.
        {"header_size_ignored_for_decoding", Patch(6, 0), Full, SZ_OK, Produced::AllOfCapacity},
        // A declared 4 GiB dictionary is not allocated for a 20 KB output.
        {"huge_declared_dictionary",
         [](Bytes s) {
             s[2] = s[3] = s[4] = s[5] = 0xFF;
             return s;
         },
         Full, SZ_OK, Produced::AllOfCapacity},
    };
}

class Lzma86DecodeResult : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Lzma86DecodeResult, MatchesTheConvention) {
    const DecodeCase& c = GetParam();
    const Bytes& input = SampleNamed("text");
    const Bytes stream = c.damage(TextStream());
    const std::size_t capacity = c.capacity(input.size());
    Bytes out(capacity + 1, 0xAB);
    constexpr std::size_t kSentinel = 777777;
    std::size_t produced = c.outputsUntouched ? kSentinel : capacity;
    std::size_t consumed = stream.size();
    const int result = Lzma86_Decode(out.data(), &produced, stream.data(), &consumed);
    ASSERT_EQ(result, c.expected) << Lzma86ResultName(result);
    if (c.outputsUntouched) {
        EXPECT_EQ(produced, kSentinel);
        EXPECT_EQ(consumed, stream.size());
        return;
    }
    switch (c.produced) {
        case Produced::Zero: EXPECT_EQ(produced, 0u); break;
        case Produced::AllOfCapacity: EXPECT_EQ(produced, capacity); break;
        case Produced::LessThanCapacity: EXPECT_LT(produced, capacity); break;
    }
    EXPECT_LE(consumed, stream.size());
    EXPECT_EQ(out[capacity], 0xAB) << "wrote past the capacity";
    if (result == SZ_OK || c.produced == Produced::LessThanCapacity) {
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced), input.begin()))
            << "decoded prefix differs";
    }
}

// The growing decode gives exactly what a decode into a buffer of the declared capacity
// gives: result code, bytes produced and consumed, and the bytes themselves.
TEST_P(Lzma86DecodeResult, GrowingDecodeGivesTheSame) {
    const DecodeCase& c = GetParam();
    const Bytes stream = c.damage(TextStream());
    const std::size_t capacity = c.capacity(SampleNamed("text").size());
    Bytes fixed(capacity, 0);
    std::size_t fixedOut = capacity;
    std::size_t fixedIn = stream.size();
    const int fixedResult = Lzma86_Decode(fixed.data(), &fixedOut, stream.data(), &fixedIn);
    Bytes grown{1, 2, 3};  // whatever it held is replaced
    std::size_t grownIn = stream.size();
    EXPECT_EQ(Lzma86_DecodeGrowing(grown, capacity, stream.data(), &grownIn), fixedResult);
    EXPECT_EQ(grownIn, fixedIn);
    if (c.outputsUntouched) {
        EXPECT_TRUE(grown.empty());
        return;
    }
    ASSERT_EQ(grown.size(), fixedOut);
    EXPECT_TRUE(std::equal(grown.begin(), grown.end(), fixed.begin()));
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

namespace {

// A decode with a progress callback is asked between chunks of 1 MiB; the same bytes come
// out as without one, and a callback that answers false ends the decode at once.
TEST(Lzma86DecodeWithProgress, AsksBetweenChunksAndStopsWhenTold) {
    // 5 MiB and a little more, with a pattern so the stream is small but not trivial.
    Bytes input(5 * (1u << 20) + 1234);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 12));
    for (Lzma86FilterMode mode : {SZ_FILTER_NO, SZ_FILTER_YES}) {
        SCOPED_TRACE(mode);
        const Bytes stream = Lzma86EncodeAll(input, 1, 1u << 20, mode).value();

        std::vector<std::uint64_t> asked;
        Bytes out(input.size());
        std::size_t outLength = out.size();
        std::size_t inLength = stream.size();
        ASSERT_EQ(Lzma86_DecodeWithProgress(out.data(), &outLength, stream.data(), &inLength,
                                            [&](std::uint64_t produced) {
                                                asked.push_back(produced);
                                                return true;
                                            }),
                  SZ_OK);
        EXPECT_EQ(outLength, input.size());
        EXPECT_TRUE(out == input);
        EXPECT_EQ(asked, (std::vector<std::uint64_t>{1u << 20, 2u << 20, 3u << 20, 4u << 20, 5u << 20}));

        // Told to stop at the second question: two chunks produced, the rest never decoded.
        std::fill(out.begin(), out.end(), 0);
        outLength = out.size();
        inLength = stream.size();
        int questions = 0;
        EXPECT_EQ(Lzma86_DecodeWithProgress(out.data(), &outLength, stream.data(), &inLength,
                                            [&](std::uint64_t) { return ++questions < 2; }),
                  SZ_ERROR_PROGRESS);
        EXPECT_EQ(questions, 2);
        EXPECT_EQ(outLength, 2u << 20);
        EXPECT_LT(inLength, stream.size());

        // Chunks change nothing about the result: truncated streams and smaller capacities
        // give the same code, output and input counts as one call without a callback.
        const struct {
            const char* what;
            std::size_t streamBytes;
            std::size_t capacity;
        } shapes[] = {
            {"whole", stream.size(), input.size()},
            {"capacity of 2.5 chunks", stream.size(), (5u << 20) / 2},
            {"capacity of exactly 3 chunks", stream.size(), 3u << 20},
            {"stream cut near its end", stream.size() - 50, input.size()},
            {"stream cut in half", stream.size() / 2, input.size()},
        };
        for (const auto& shape : shapes) {
            SCOPED_TRACE(shape.what);
            Bytes plain(shape.capacity, 0), chunked(shape.capacity, 0);
            std::size_t plainOut = shape.capacity, plainIn = shape.streamBytes;
            std::size_t chunkedOut = shape.capacity, chunkedIn = shape.streamBytes;
            const int plainResult = Lzma86_Decode(plain.data(), &plainOut, stream.data(), &plainIn);
            const int chunkedResult = Lzma86_DecodeWithProgress(chunked.data(), &chunkedOut, stream.data(),
                                                                &chunkedIn, [](std::uint64_t) { return true; });
            EXPECT_EQ(chunkedResult, plainResult);
            EXPECT_EQ(chunkedOut, plainOut);
            EXPECT_EQ(chunkedIn, plainIn);
            EXPECT_TRUE(chunked == plain);

            std::vector<std::uint64_t> grownAsked, chunkedAsked;
            Bytes grown;
            std::size_t grownIn = shape.streamBytes;
            chunkedOut = shape.capacity;
            chunkedIn = shape.streamBytes;
            (void)Lzma86_DecodeWithProgress(chunked.data(), &chunkedOut, stream.data(), &chunkedIn,
                                            [&](std::uint64_t n) { chunkedAsked.push_back(n); return true; });
            EXPECT_EQ(Lzma86_DecodeGrowing(grown, shape.capacity, stream.data(), &grownIn,
                                           [&](std::uint64_t n) { grownAsked.push_back(n); return true; }),
                      plainResult);
            EXPECT_EQ(grownIn, plainIn);
            EXPECT_EQ(grownAsked, chunkedAsked);
            ASSERT_EQ(grown.size(), plainOut);
            EXPECT_TRUE(std::equal(grown.begin(), grown.end(), plain.begin()));
        }

        // A growing decode stops when told, too, with the chunks produced so far.
        Bytes grown;
        inLength = stream.size();
        questions = 0;
        EXPECT_EQ(Lzma86_DecodeGrowing(grown, input.size(), stream.data(), &inLength,
                                       [&](std::uint64_t) { return ++questions < 2; }),
                  SZ_ERROR_PROGRESS);
        EXPECT_EQ(grown.size(), 2u << 20);
        EXPECT_TRUE(std::equal(grown.begin(), grown.end(), input.begin()));
    }
}

}  // namespace

namespace {

// Output far larger than 16 times the stream makes the growing decode grow several times
// and start over with a larger dictionary; the bytes still come out right, with the x86
// filter too, and the buffer never gets larger than the declared size.
TEST(Lzma86DecodeGrowing, GrowsPastItsFirstReserveWithoutChangingTheBytes) {
    Bytes input(9 * (1u << 20) + 77);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = (i % 4096) < 5 ? 0xE8 : static_cast<std::uint8_t>(i >> 16);
    for (Lzma86FilterMode mode : {SZ_FILTER_NO, SZ_FILTER_YES}) {
        SCOPED_TRACE(mode);
        const Bytes stream = Lzma86EncodeAll(input, 5, 1u << 22, mode).value();
        ASSERT_LT(stream.size() * 16, input.size()) << "the sample must compress well to make the decode grow";
        // Below the 4 MiB dictionary too, so that the decode starts over with a larger one.
        ASSERT_LT(Lzma86InitialOutputReserve(input.size(), stream.size()), 1u << 22);

        Bytes grown;
        std::size_t consumed = stream.size();
        ASSERT_EQ(Lzma86_DecodeGrowing(grown, input.size(), stream.data(), &consumed), SZ_OK);
        EXPECT_EQ(consumed, stream.size());
        EXPECT_TRUE(grown == input);
        EXPECT_LE(grown.capacity(), input.size());

        // With a progress callback: asked once at each MiB, in order, though the decode
        // may start over with a larger dictionary on the way.
        std::vector<std::uint64_t> asked;
        consumed = stream.size();
        ASSERT_EQ(Lzma86_DecodeGrowing(grown, input.size(), stream.data(), &consumed,
                                       [&](std::uint64_t n) { asked.push_back(n); return true; }),
                  SZ_OK);
        EXPECT_TRUE(grown == input);
        std::vector<std::uint64_t> expected;
        for (std::uint64_t at = 1u << 20; at < input.size(); at += 1u << 20) expected.push_back(at);
        EXPECT_EQ(asked, expected);

        // The same stream with one more byte declared than it holds runs out of input.
        Bytes tooFew;
        consumed = stream.size();
        EXPECT_EQ(Lzma86_DecodeGrowing(tooFew, input.size() + 1, stream.data(), &consumed), SZ_ERROR_INPUT_EOF);
        EXPECT_EQ(tooFew.size(), input.size());
    }
}

// The x86 converter runs while the stream is decoded. A decode that fails still leaves its
// output as the LZMA data gives it, not converted back (the SDK's convention); one that
// succeeds with a smaller capacity converts up to the end of that capacity only.
TEST(Lzma86DecodeX86, FailedDecodeLeavesTheOutputUnconverted) {
    const Bytes& input = SampleNamed("x86_binary");
    const Bytes stream = Lzma86EncodeAll(input, 5, 1u << 20, SZ_FILTER_YES).value();
    ASSERT_EQ(stream.at(0), 1);
    Bytes absolute = input;
    X86BranchConvert(absolute.data(), absolute.size(), X86Direction::ToAbsolute);
    ASSERT_FALSE(absolute == input);

    const Bytes truncated(stream.begin(), stream.end() - 200);
    Bytes out(input.size(), 0);
    std::size_t outLength = out.size();
    std::size_t inLength = truncated.size();
    ASSERT_EQ(Lzma86_Decode(out.data(), &outLength, truncated.data(), &inLength), SZ_ERROR_INPUT_EOF);
    ASSERT_GT(outLength, 1u << 19);
    ASSERT_LT(outLength, input.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLength), absolute.begin()));

    Bytes grown;
    inLength = truncated.size();
    ASSERT_EQ(Lzma86_DecodeGrowing(grown, input.size(), truncated.data(), &inLength), SZ_ERROR_INPUT_EOF);
    ASSERT_EQ(grown.size(), outLength);
    EXPECT_TRUE(std::equal(grown.begin(), grown.end(), absolute.begin()));

    // A capacity that ends amid the data: converted exactly as one pass over that much.
    for (const std::size_t capacity : {std::size_t{(1u << 20) + 3}, input.size() - 2}) {
        SCOPED_TRACE(capacity);
        Bytes part(capacity, 0);
        outLength = capacity;
        inLength = stream.size();
        ASSERT_EQ(Lzma86_Decode(part.data(), &outLength, stream.data(), &inLength), SZ_OK);
        ASSERT_EQ(outLength, capacity);
        Bytes expected(absolute.begin(), absolute.begin() + static_cast<std::ptrdiff_t>(capacity));
        X86BranchConvert(expected.data(), expected.size(), X86Direction::ToRelative);
        EXPECT_TRUE(part == expected);
    }
}

// The decoder reads its history from the output, so the x86 converter may only change
// bytes no later match reads: whatever the dictionary, from 4 KiB (the converter close
// behind the decoder) to more than the output (all converted at the end), every way of
// decoding gives the original bytes, and a smaller capacity gives them converted as one
// pass over that much.
TEST(Lzma86DecodeX86, ConverterStaysBehindTheDecoderAtAnyDictionarySize) {
    const Bytes& input = SampleNamed("x86_binary");
    Bytes absolute = input;
    X86BranchConvert(absolute.data(), absolute.size(), X86Direction::ToAbsolute);
    for (const std::uint32_t dict : {4096u, 1u << 16, 1u << 20, 1u << 23}) {
        SCOPED_TRACE(dict);
        const Bytes stream = Lzma86EncodeAll(input, 1, dict, SZ_FILTER_YES).value();
        ASSERT_EQ(stream.at(0), 1);

        Bytes out(input.size(), 0);
        std::size_t outLength = out.size();
        std::size_t inLength = stream.size();
        ASSERT_EQ(Lzma86_Decode(out.data(), &outLength, stream.data(), &inLength), SZ_OK);
        EXPECT_TRUE(out == input);

        Bytes grown;
        inLength = stream.size();
        ASSERT_EQ(Lzma86_DecodeGrowing(grown, input.size(), stream.data(), &inLength,
                                       [](std::uint64_t) { return true; }),
                  SZ_OK);
        EXPECT_TRUE(grown == input);

        const std::size_t capacity = input.size() - 1000;
        Bytes part(capacity, 0);
        outLength = capacity;
        inLength = stream.size();
        ASSERT_EQ(Lzma86_Decode(part.data(), &outLength, stream.data(), &inLength), SZ_OK);
        Bytes expected(absolute.begin(), absolute.begin() + static_cast<std::ptrdiff_t>(capacity));
        X86BranchConvert(expected.data(), expected.size(), X86Direction::ToRelative);
        EXPECT_TRUE(part == expected);
    }
}

TEST(Lzma86DecodeGrowing, FirstReserveIsTheDeclaredSizeForHonestStreams) {
    const struct {
        std::size_t declared, stream, expected;
    } cases[] = {
        {100u << 20, 40u << 20, 100u << 20},  // ordinary data: the declared size at once
        {100u << 20, 7u << 20, 100u << 20},   // 16 times the stream covers it
        {190u << 20, 28, 1u << 20},           // a tiny stream declaring much: 1 MiB
        {190u << 20, 1u << 20, 16u << 20},    // 16 times the stream
        {300, 28, 300},                       // never more than declared
        {std::size_t{8} << 30, std::size_t{1} << 30, std::size_t{1} << 30},  // at most 1 GiB at once
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lzma86InitialOutputReserve(c.declared, c.stream), c.expected) << c.declared << " " << c.stream;
    }
}

// A few bytes of stream that declare hundreds of megabytes (of output, and of dictionary
// too) cost about what they yield: the decode fails as before (input ends), without
// clearing or reserving the declared size.
TEST(Lzma86DecodeGrowing, TinyStreamDeclaringHugeSizeStaysSmall) {
    const std::uint64_t declared = 400ull << 20;
    for (const bool hugeDictionary : {false, true}) {
        SCOPED_TRACE(hugeDictionary ? "huge dictionary declared" : "dictionary of 1 MiB");
        Bytes stream(TextStream().begin(), TextStream().begin() + 40);
        for (int i = 0; i < 8; ++i) stream[6 + i] = static_cast<std::uint8_t>(declared >> (8 * i));
        if (hugeDictionary) stream[2] = stream[3] = stream[4] = stream[5] = 0xFF;
        const testsupport::MeasuredWork growing = testsupport::MeasurePeakMemory([&] {
            Bytes out;
            std::size_t consumed = stream.size();
            const int result = Lzma86_DecodeGrowing(out, declared, stream.data(), &consumed);
            return std::to_string(result) + " " + std::to_string(out.size());
        });
        EXPECT_LT(growing.peakGrowthBytes, 16u << 20);
        EXPECT_LT(growing.peakAddressGrowthBytes, 16u << 20);

        // The measure itself sees a decode that clears the declared size up front.
        const testsupport::MeasuredWork upFront = testsupport::MeasurePeakMemory([&] {
            Bytes out(declared);
            std::size_t outLength = out.size();
            std::size_t inLength = stream.size();
            const int result = Lzma86_Decode(out.data(), &outLength, stream.data(), &inLength);
            return std::to_string(result) + " " + std::to_string(outLength);
        });
        EXPECT_EQ(growing.outcome, upFront.outcome);
        EXPECT_EQ(growing.outcome.substr(0, 2), std::to_string(SZ_ERROR_INPUT_EOF) + " ");
        EXPECT_GT(upFront.peakGrowthBytes, 300u << 20);
    }
}

}  // namespace
