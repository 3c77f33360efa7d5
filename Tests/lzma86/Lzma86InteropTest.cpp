// Interoperability with the LZMA SDK's own tool, lzma_alone: streams it writes decode
// here byte for byte, streams written here decode there, and the x86 converter agrees
// with the SDK's in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Lzma/Lzma86.h"
#include "Lzma/Lzma86Buffer.h"
#include "Lzma/X86Filter.h"
#include "Lzma86TestData.h"
#include "TempDir.h"

using namespace lzma86test;

namespace {

// Result starts at -1, which is not SZ_OK, so an outcome the decoder never filled cannot pass as
// success.
struct DecodeOutcome {
    int result = -1;
    Bytes data;
    std::size_t consumed = 0;
};

// Lzma86_Decode takes in/out lengths: produced enters as the buffer capacity and leaves as the
// bytes written, and consumed enters as the stream size and leaves as the bytes read. The resize
// afterwards trims the unused capacity, so a decoder that stops early yields shorter data rather
// than trailing zeros.
DecodeOutcome DecodeWithCapacity(const Bytes& stream, std::size_t capacity) {
    DecodeOutcome outcome;
    outcome.data.resize(capacity);
    std::size_t produced = capacity;
    outcome.consumed = stream.size();
    outcome.result = Lzma86_Decode(outcome.data.data(), &produced, stream.data(), &outcome.consumed);
    outcome.data.resize(produced);
    return outcome;
}

// Sizes the output from the length stored in the header, so it suits only streams whose header
// carries a real size. The check is EXPECT, not ASSERT, so a failed size read still goes on to
// decode with a capacity of 0.
DecodeOutcome DecodeWhole(const Bytes& stream) {
    std::uint64_t size = 0;
    EXPECT_EQ(Lzma86_GetUnpackSize(stream.data(), stream.size(), &size), SZ_OK);
    return DecodeWithCapacity(stream, static_cast<std::size_t>(size));
}

// --- lzma_alone writes, we read ---------------------------------------------------------

struct SdkEncodeCase {
    std::string sample;
    std::string filterSwitch;  // "-f86": automatic filter choice, "-f86+": filter forced
};

// gtest finds this overload by argument lookup and uses it to print the parameter in failure
// messages.
void PrintTo(const SdkEncodeCase& c, std::ostream* os) { *os << c.sample << " " << c.filterSwitch; }

class SdkStreamDecodes : public ::testing::TestWithParam<SdkEncodeCase> {};

TEST_P(SdkStreamDecodes, ByteForByte) {
    const SdkEncodeCase& c = GetParam();
    const Bytes& input = SampleNamed(c.sample);
    testsupport::TempDir dir;
    WriteBytes(dir / "in", input);
    ASSERT_EQ(RunLzmaAlone({"e", (dir / "in").string(), (dir / "out.86").string(), c.filterSwitch}), 0);
    const Bytes stream = ReadBytes(dir / "out.86");
    ASSERT_GE(stream.size(), LZMA86_HEADER_SIZE);
    // A forced filter must set the filter byte to 1. Under "-f86" the SDK may pick either value,
    // so that case checks nothing here.
    if (c.filterSwitch == "-f86+") {
        EXPECT_EQ(stream[0], 1);
    }

    const DecodeOutcome out = DecodeWhole(stream);
    ASSERT_EQ(out.result, SZ_OK);
    EXPECT_TRUE(out.data == input) << "decoded bytes differ";
    // Consumed must reach the end of the file, so no trailing bytes are left unread.
    EXPECT_EQ(out.consumed, stream.size()) << "the whole stream is consumed, as the SDK does";
}

// Each sample appears twice, once per switch, so the suite has two cases per sample name.
std::vector<SdkEncodeCase> SdkEncodeCases() {
    std::vector<SdkEncodeCase> cases;
    for (const std::string& name : SampleNames()) {
        for (const char* sw : {"-f86", "-f86+"}) cases.push_back({name, sw});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lzma86, SdkStreamDecodes, ::testing::ValuesIn(SdkEncodeCases()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // switch text is mapped to a suffix, for example "text_forced".
                             return info.param.sample +
                                    (info.param.filterSwitch == "-f86" ? "_auto" : "_forced");
                         });

// --- we write, lzma_alone reads ---------------------------------------------------------

struct OurEncodeCase {
    std::string sample;
    Lzma86FilterMode mode;
    int level;
};

void PrintTo(const OurEncodeCase& c, std::ostream* os) {
    *os << c.sample << " mode " << c.mode << " level " << c.level;
}

class OurStreamDecodesInSdk : public ::testing::TestWithParam<OurEncodeCase> {};

TEST_P(OurStreamDecodesInSdk, ByteForByte) {
    const OurEncodeCase& c = GetParam();
    const Bytes& input = SampleNamed(c.sample);
    // Arguments are the level, a 16 MiB dictionary (1 << 24) and the filter mode. The header
    // checks below depend on that dictionary value.
    Result<Bytes> stream = Lzma86EncodeAll(input, c.level, 1u << 24, c.mode);
    ASSERT_TRUE(stream) << stream.error();
    const Bytes& s = stream.value();
    // Header: size, and lc 3 / lp 0 / pb 2 with the 16 MiB dictionary.
    std::uint64_t size = 0;
    ASSERT_EQ(Lzma86_GetUnpackSize(s.data(), s.size(), &size), SZ_OK);
    EXPECT_EQ(size, input.size());
    // The LZMA properties byte is (pb * 5 + lp) * 9 + lc, so (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
    EXPECT_EQ(s[1], 0x5D);
    // Bytes 2 to 5 hold the dictionary size, least significant byte first.
    EXPECT_EQ(s[2] | s[3] << 8 | s[4] << 16 | s[5] << 24, 1 << 24);
    // Automatic mode may legitimately choose either value, so only the explicit modes pin byte 0.
    if (c.mode != SZ_FILTER_AUTO) {
        EXPECT_EQ(s[0], c.mode == SZ_FILTER_YES ? 1 : 0);
    }

    testsupport::TempDir dir;
    WriteBytes(dir / "in.86", s);
    // With "-f86" lzma_alone reads the filter byte and undoes the converter when it is 1.
    ASSERT_EQ(RunLzmaAlone({"d", (dir / "in.86").string(), (dir / "out").string(), "-f86"}), 0);
    EXPECT_TRUE(ReadBytes(dir / "out") == input) << "lzma_alone decoded different bytes";

    // A stream without filter is a plain .lzma file after its first byte.
    if (s[0] == 0) {
        // Dropping byte 0 leaves the properties, size and payload that lzma_alone decodes without
        // "-f86".
        WriteBytes(dir / "in.lzma", Bytes(s.begin() + 1, s.end()));
        ASSERT_EQ(RunLzmaAlone({"d", (dir / "in.lzma").string(), (dir / "out2").string()}), 0);
        EXPECT_TRUE(ReadBytes(dir / "out2") == input);
    }
}

std::string OurEncodeCaseName(const OurEncodeCase& c) {
    // Yields names such as "branch_dense_filtered_level5".
    const char* mode = c.mode == SZ_FILTER_NO ? "plain" : c.mode == SZ_FILTER_YES ? "filtered" : "auto";
    return c.sample + "_" + mode + "_level" + std::to_string(c.level);
}

// Three modes per sample at level 5, then three extra cases at levels 9 and 0.
std::vector<OurEncodeCase> OurEncodeCases() {
    std::vector<OurEncodeCase> cases;
    for (const std::string& name : SampleNames()) {
        for (Lzma86FilterMode mode : {SZ_FILTER_NO, SZ_FILTER_YES, SZ_FILTER_AUTO}) {
            cases.push_back({name, mode, 5});
        }
    }
    // The settings of the shipped pack and of the report upload.
    cases.push_back({"text", SZ_FILTER_NO, 9});
    cases.push_back({"branch_dense", SZ_FILTER_AUTO, 9});
    cases.push_back({"text", SZ_FILTER_AUTO, 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lzma86, OurStreamDecodesInSdk, ::testing::ValuesIn(OurEncodeCases()),
                         [](const auto& info) { return OurEncodeCaseName(info.param); });

// Automatic mode keeps whichever of the two streams is smaller (the plain one on a tie).
TEST(Lzma86AutoFilter, KeepsTheSmallerStream) {
    for (const char* name : {"text", "branch_dense", "x86_binary"}) {
        const Bytes& input = SampleNamed(name);
        Result<Bytes> plain = Lzma86EncodeAll(input, 5, 1u << 24, SZ_FILTER_NO);
        Result<Bytes> filtered = Lzma86EncodeAll(input, 5, 1u << 24, SZ_FILTER_YES);
        Result<Bytes> automatic = Lzma86EncodeAll(input, 5, 1u << 24, SZ_FILTER_AUTO);
        ASSERT_TRUE(plain && filtered && automatic);
        // Strictly smaller, so equal sizes count as a win for the plain stream.
        const bool filterWins = filtered.value().size() < plain.value().size();
        EXPECT_EQ(automatic.value()[0], filterWins ? 1 : 0) << name;
        // Comparing the sizes as well as the flag catches a stream that is flagged correctly but
        // encoded differently from the candidate it claims to be.
        EXPECT_EQ(automatic.value().size(), std::min(plain.value().size(), filtered.value().size())) << name;
    }
}

// --- the x86 converter against the SDK's -------------------------------------------------

class X86ConverterMatchesSdk : public ::testing::TestWithParam<std::string> {};

// lzma_alone -f86+ stores the SDK-converted bytes; the same stream with its filter byte
// cleared makes lzma_alone hand them out unconverted.
TEST_P(X86ConverterMatchesSdk, BothDirections) {
    const Bytes& input = SampleNamed(GetParam());
    testsupport::TempDir dir;
    WriteBytes(dir / "in", input);
    ASSERT_EQ(RunLzmaAlone({"e", (dir / "in").string(), (dir / "f.86").string(), "-f86+"}), 0);
    Bytes stream = ReadBytes(dir / "f.86");
    ASSERT_EQ(stream.at(0), 1);
    // With the flag cleared, decoding skips the reverse conversion. The output is then the bytes
    // as the SDK's converter left them.
    stream[0] = 0;
    WriteBytes(dir / "raw.86", stream);
    ASSERT_EQ(RunLzmaAlone({"d", (dir / "raw.86").string(), (dir / "sdk_converted").string(), "-f86"}), 0);
    const Bytes sdkConverted = ReadBytes(dir / "sdk_converted");

    Bytes ours = input;
    // ToAbsolute is the direction applied before compression, the one lzma_alone -f86+ used.
    X86BranchConvert(ours.data(), ours.size(), X86Direction::ToAbsolute);
    ASSERT_EQ(ours.size(), sdkConverted.size());
    const auto mismatch = std::mismatch(ours.begin(), ours.end(), sdkConverted.begin());
    EXPECT_TRUE(mismatch.first == ours.end())
        << "first difference at byte " << (mismatch.first - ours.begin());
    // An empty sample has nothing to change, so only non-empty samples must differ after
    // conversion.
    if (GetParam() != "empty") {
        EXPECT_FALSE(ours == input) << "nothing converted";
    }

    // Converting back must restore the original bytes exactly.
    X86BranchConvert(ours.data(), ours.size(), X86Direction::ToRelative);
    EXPECT_TRUE(ours == input);

    // Converting while the buffer grows, in steps that end inside instructions, before
    // the first opcode and one byte at a time, gives the same bytes in both directions.
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4093}}) {
        // Labels failures with the step that produced them.
        SCOPED_TRACE(step);
        for (const bool toAbsolute : {true, false}) {
            // Each direction starts from the bytes the other direction must arrive at: the input
            // going to absolute, the SDK output going to relative.
            Bytes stepped = toAbsolute ? input : sdkConverted;
            // The converter object keeps its state between Convert calls. Each call sees the whole
            // buffer so far, not just the new bytes.
            X86Converter converter(toAbsolute ? X86Direction::ToAbsolute : X86Direction::ToRelative);
            std::size_t wentThrough = 0;
            // Size grows by step up to the buffer length. For 10 bytes at step 3 the calls see 3,
            // 6, 9 and then 10. A step of 4093 on a shorter buffer makes a single call, and the
            // empty sample still gets one call with size 0 before the break.
            for (std::size_t size = std::min(step, stepped.size());; size = std::min(size + step, stepped.size())) {
                // Only the last call's return value is kept. It must match the one-shot
                // converter's return for the same full buffer.
                wentThrough = converter.Convert(stepped.data(), size);
                if (size == stepped.size()) break;
            }
            Bytes whole = toAbsolute ? input : sdkConverted;
            EXPECT_EQ(wentThrough, X86BranchConvert(whole.data(), whole.size(),
                                                    toAbsolute ? X86Direction::ToAbsolute : X86Direction::ToRelative));
            EXPECT_TRUE(stepped == (toAbsolute ? sdkConverted : input)) << (toAbsolute ? "to absolute" : "to relative");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lzma86, X86ConverterMatchesSdk,
                         ::testing::Values("empty", "random", "branch_dense", "x86_binary"));

// --- plain .lzma streams: known size, end marker, unknown size ----------------------------

struct PlainCase {
    std::string label;
    std::vector<std::string> switches;
    bool viaStdin;
    bool unknownSize;  // lzma_alone writes all ones for the size and ends with an end marker
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.label; }

class PlainLzmaStream : public ::testing::TestWithParam<PlainCase> {};

// A .lzma file behind a zero filter byte is an Lzma86 stream.
TEST_P(PlainLzmaStream, DecodesBehindAZeroFilterByte) {
    const PlainCase& c = GetParam();
    const Bytes& input = SampleNamed("text");
    testsupport::TempDir dir;
    WriteBytes(dir / "in", input);
    std::vector<std::string> args{"e", (dir / "in").string(), (dir / "out.lzma").string()};
    if (c.viaStdin) {
        // The stdin case runs through the shell for its redirections, and stderr is discarded.
        // Reading from stdin, lzma_alone cannot know the length, so the case table expects the
        // unknown-size header.
        const std::string script = "lzma_alone e -si -so < '" + (dir / "in").string() + "' > '" +
                                   (dir / "out.lzma").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(script.c_str()), 0);
    } else {
        // The file-based cases append their switches after the input and output paths.
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        ASSERT_EQ(RunLzmaAlone(args), 0);
    }
    // The braces build a one-element vector holding 0, the filter byte that turns the .lzma file
    // into an Lzma86 stream.
    Bytes stream{0};
    const Bytes lzma = ReadBytes(dir / "out.lzma");
    stream.insert(stream.end(), lzma.begin(), lzma.end());

    std::uint64_t size = 0;
    ASSERT_EQ(Lzma86_GetUnpackSize(stream.data(), stream.size(), &size), SZ_OK);
    if (c.unknownSize) {
        // All 64 size bits set marks an unknown size.
        EXPECT_EQ(size, ~std::uint64_t{0});
        // Room to spare: decoding stops at the end marker with the real length.
        const DecodeOutcome out = DecodeWithCapacity(stream, input.size() + 1000);
        ASSERT_EQ(out.result, SZ_OK);
        EXPECT_TRUE(out.data == input);
        EXPECT_EQ(out.consumed, stream.size());
    } else {
        EXPECT_EQ(size, input.size());
        const DecodeOutcome out = DecodeWhole(stream);
        ASSERT_EQ(out.result, SZ_OK);
        EXPECT_TRUE(out.data == input);
    }
    // The whole-stream helper must accept both header kinds as well, the known size and the
    // all-ones size with end marker.
    Result<Bytes> all = Lzma86DecodeAll(stream, 1u << 20);
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(all.value() == input);
}

INSTANTIATE_TEST_SUITE_P(Lzma86, PlainLzmaStream,
                         ::testing::Values(PlainCase{"known_size", {}, false, false},
                                           PlainCase{"end_marker", {"-eos"}, false, true},
                                           PlainCase{"from_stdin", {}, true, true}),
                         [](const auto& info) { return info.param.label; });

}  // namespace
