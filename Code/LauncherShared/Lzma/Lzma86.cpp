// Lzma86: our own LZMA decoder (LzmaDecoder.h) decodes, liblzma encodes (raw LZMA1, no
// container); this file adds the 14-byte header, the x86 converter and the result codes and buffer conventions
// that callers of Lzma86 functions rely on:
//  - decoding fills the output up to its capacity and stops there without error, whatever
//    the header's size says; an end marker before that ends decoding early (fewer bytes);
//    input that runs out first is SZ_ERROR_INPUT_EOF;
//  - encoding writes no end marker: the header carries the size.
#include "Lzma/Lzma86.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "Lzma/LzmaDecoder.h"
#include "Lzma/X86Filter.h"

namespace {

constexpr std::size_t kPropsSize = 5;
constexpr std::size_t kSizeOffset = 1 + kPropsSize;
constexpr std::size_t kRangeCoderInitSize = 5;
constexpr std::uint32_t kMinDictSize = 4096;
constexpr std::uint32_t kMaxEncoderDictSize = 1u << 30;
// Output produced between two progress calls of a decode that has a callback.
constexpr std::size_t kDecodeChunkBytes = 1u << 20;
// Output handed to the decoder per call; the x86 converter goes on after each (a pass over
// the whole output at the end would go through main memory once more). Divides
// kDecodeChunkBytes.
constexpr std::size_t kStretchBytes = 256u << 10;
static_assert(kDecodeChunkBytes % kStretchBytes == 0);
// A growing decode first reserves kReserveRatio times its input, at least kMinReserveBytes
// and at most kMaxReserveBytes (never more than the declared size); see
// Lzma86InitialOutputReserve.
constexpr std::size_t kReserveRatio = 16;
constexpr std::size_t kMinReserveBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxReserveBytes = std::size_t{1} << 30;

void WriteLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct StreamGuard {
    lzma_stream strm = LZMA_STREAM_INIT;
    ~StreamGuard() { lzma_end(&strm); }
};

// Where a decode puts its output: hands out the next stretch of writable bytes as output
// is produced, never past `limit` bytes in all.
class OutputSink {
public:
    explicit OutputSink(std::size_t limit) : limit_(limit) {}
    virtual ~OutputSink() = default;
    std::size_t Limit() const { return limit_; }
    // Writable room for up to `wanted` bytes at offset `done` (done < Limit()); `wanted`
    // may be cut down. nullptr when the room cannot be had.
    virtual std::uint8_t* Room(std::size_t done, std::size_t& wanted) = 0;

private:
    std::size_t limit_;
};

// The caller's buffer of fixed capacity.
class BufferSink final : public OutputSink {
public:
    BufferSink(std::uint8_t* buffer, std::size_t capacity) : OutputSink(capacity), buffer_(buffer) {}
    std::uint8_t* Room(std::size_t done, std::size_t&) override { return buffer_ + done; }

private:
    std::uint8_t* buffer_;
};

// A vector that grows as output is produced: it starts at `initial` bytes and doubles,
// never beyond the limit. The bytes handed out are the vector's own (size follows them).
class VectorSink final : public OutputSink {
public:
    VectorSink(std::vector<std::uint8_t>& out, std::size_t limit, std::size_t initial)
        : OutputSink(limit), out_(out), initial_(std::min(std::max<std::size_t>(initial, 1), limit)) {}

    std::uint8_t* Room(std::size_t done, std::size_t& wanted) override {
        try {
            if (out_.capacity() <= done) {
                const std::size_t doubled = out_.capacity() > Limit() / 2 ? Limit() : out_.capacity() * 2;
                out_.reserve(std::max({done + 1, doubled, initial_}));
            }
            wanted = std::min(wanted, out_.capacity() - done);
            out_.resize(done + wanted);
        } catch (const std::bad_alloc&) {
            return nullptr;
        } catch (const std::length_error&) {
            return nullptr;
        }
        return out_.data() + done;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t initial_;
};

// Raw LZMA decoding with "finish any" semantics: stops when the output is full, at an end
// marker, or with SZ_ERROR_INPUT_EOF when the input runs out before either.
//
// The decoder writes straight into the sink's bytes, which hold the whole output so far:
// that is its history, so no dictionary is allocated whatever the header says, and a
// growing output is still all history after it has moved. The output is handed to the
// decoder a stretch at a time, as the sink makes room; no stretch crosses a multiple of
// the chunk size, and with a progress callback the callback is asked at each such multiple
// below the limit whether to go on.
//
// A `converter` (nullptr: none) is run over the output as it is produced, but only over
// bytes that no later match can reach (further back than the dictionary): the decoder
// reads its history from the output, which must stay as it was decoded. The rest is
// converted when the decode succeeds or is stopped by its progress callback; a failed
// decode may leave a converted start (the caller decodes again without the converter).
int DecodeRawLzma(OutputSink& sink, const std::uint8_t* in, std::size_t inSize,
                  const std::uint8_t* props, std::size_t* produced, std::size_t* consumed,
                  const Lzma86Progress* progress, X86Converter* converter) {
    *produced = 0;
    *consumed = 0;
    if (inSize < kRangeCoderInitSize) return SZ_ERROR_INPUT_EOF;

    lzma::LzmaProperties properties;
    // Lzma86 encoders always write lc 3, lp 0; lc + lp above 4 is refused as liblzma does.
    if (!lzma::ParseLzmaProperties(props, properties)) return SZ_ERROR_UNSUPPORTED;

    const std::size_t outSize = sink.Limit();
    if (outSize == 0) {
        // Nothing to produce: only the range coder's start is read, whose first byte is 0.
        if (in[0] != 0) return SZ_ERROR_DATA;
        *consumed = kRangeCoderInitSize;
        return SZ_OK;
    }

    std::unique_ptr<lzma::LzmaDecoder> decoder(new (std::nothrow) lzma::LzmaDecoder(properties, in, inSize));
    if (!decoder) return SZ_ERROR_MEM;
    const std::uint64_t reach = decoder->HistoryReach();
    std::uint8_t* base = nullptr;  // where the output starts now
    const auto finish = [&](int result) {
        *produced = decoder->Produced();
        *consumed = decoder->Consumed();
        if (converter && base && (result == SZ_OK || result == SZ_ERROR_PROGRESS)) {
            converter->Convert(base, *produced);
        }
        return result;
    };
    for (bool started = false;;) {
        const std::size_t done = decoder->Produced();
        std::size_t wanted = std::min(outSize - done, kStretchBytes - done % kStretchBytes);
        std::uint8_t* const room = sink.Room(done, wanted);
        if (room == nullptr) return finish(SZ_ERROR_MEM);
        // The range coder starts once there is room for output (no room is SZ_ERROR_MEM
        // whatever the stream holds).
        if (!started) {
            started = true;
            if (decoder->Start() == lzma::LzmaDecoder::Status::DataError) return finish(SZ_ERROR_DATA);
        }
        // The output is contiguous from its start, wherever the sink keeps it now.
        base = room - done;
        const lzma::LzmaDecoder::Status status = decoder->Decode(base, done + wanted);
        switch (status) {
            case lzma::LzmaDecoder::Status::OutputLimit:
                break;
            case lzma::LzmaDecoder::Status::StreamEnd:
                return finish(SZ_OK);
            case lzma::LzmaDecoder::Status::InputEnd:
                return finish(SZ_ERROR_INPUT_EOF);
            case lzma::LzmaDecoder::Status::DataError:
                return finish(SZ_ERROR_DATA);
        }
        const std::size_t now = decoder->Produced();
        if (now == outSize) return finish(SZ_OK);
        if (converter && now > reach) converter->Convert(base, static_cast<std::size_t>(now - reach));
        if (progress && now % kDecodeChunkBytes == 0 && !(*progress)(now)) return finish(SZ_ERROR_PROGRESS);
    }
}

struct EncoderSettings {
    int level = 5;
    std::uint32_t dictSize = 0;  // as written in the header
};

// Level outside 0..9 and dictionary 0 take the usual LZMA defaults.
EncoderSettings NormalizeSettings(int level, std::uint32_t dictSize) {
    EncoderSettings s;
    s.level = level < 0 ? 5 : std::min(level, 9);
    if (dictSize == 0) {
        dictSize = s.level <= 5 ? (1u << (s.level * 2 + 14)) : s.level == 6 ? (1u << 25) : (1u << 26);
    }
    s.dictSize = dictSize;
    return s;
}

// The header records the dictionary rounded up to 2^n or 3 * 2^(n-1), at least 4 KiB.
std::uint32_t HeaderDictSize(std::uint32_t dictSize) {
    for (unsigned i = 11; i <= 30; ++i) {
        if (dictSize <= (2u << i)) return 2u << i;
        if (dictSize <= (3u << i)) return 3u << i;
    }
    return dictSize;
}

// Raw LZMA encoding without end marker into out (capacity outSize). Writes the five
// property bytes to props. SZ_ERROR_OUTPUT_EOF when the output does not fit.
int EncodeRawLzma(std::uint8_t* out, std::size_t outSize, const std::uint8_t* in,
                  std::size_t inSize, const EncoderSettings& settings, std::uint8_t* props,
                  std::size_t* written) {
    *written = 0;
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, static_cast<std::uint32_t>(settings.level))) {
        return SZ_ERROR_PARAM;
    }
    // The encoder never needs a window larger than the input; a smaller one saves the
    // time spent clearing match-finder tables. The header keeps the requested size,
    // which any decoder accepts for this stream.
    const std::uint64_t needed = std::max<std::uint64_t>(inSize, kMinDictSize);
    options.dict_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max(settings.dictSize, kMinDictSize), needed));
    options.ext_flags = 0;  // no end marker
    lzma_set_ext_size(options, static_cast<std::uint64_t>(inSize));

    props[0] = static_cast<std::uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    WriteLe32(props + 1, HeaderDictSize(settings.dictSize));

    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                   {LZMA_VLI_UNKNOWN, nullptr}};
    StreamGuard guard;
    lzma_stream& strm = guard.strm;
    lzma_ret ret = lzma_raw_encoder(&strm, filters);
    if (ret == LZMA_MEM_ERROR) return SZ_ERROR_MEM;
    if (ret != LZMA_OK) return SZ_ERROR_PARAM;

    strm.next_in = in;
    strm.avail_in = inSize;
    strm.next_out = out;
    strm.avail_out = outSize;
    // With the output full, one more call tells whether the stream was complete anyway
    // (LZMA_STREAM_END) or still has bytes to write (no progress: LZMA_BUF_ERROR).
    int callsWithFullOutput = 0;
    for (;;) {
        ret = lzma_code(&strm, LZMA_FINISH);
        if (ret == LZMA_STREAM_END) break;
        if (ret == LZMA_BUF_ERROR) return SZ_ERROR_OUTPUT_EOF;
        if (ret != LZMA_OK) return ret == LZMA_MEM_ERROR ? SZ_ERROR_MEM : SZ_ERROR_PARAM;
        if (strm.avail_out == 0 && ++callsWithFullOutput > 2) return SZ_ERROR_OUTPUT_EOF;
    }
    *written = static_cast<std::size_t>(strm.total_out);
    return SZ_OK;
}

}  // namespace

int Lzma86_GetUnpackSize(const std::uint8_t* src, std::size_t srcLen, std::uint64_t* unpackSize) {
    if (srcLen < LZMA86_HEADER_SIZE) return SZ_ERROR_INPUT_EOF;
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= static_cast<std::uint64_t>(src[kSizeOffset + i]) << (8 * i);
    *unpackSize = size;
    return SZ_OK;
}

namespace {

int Decode(OutputSink& sink, std::size_t* destLen, const std::uint8_t* src, std::size_t* srcLen,
           const Lzma86Progress* progress, const std::function<std::uint8_t*()>& output) {
    if (*srcLen < LZMA86_HEADER_SIZE) return SZ_ERROR_INPUT_EOF;
    const std::uint8_t filter = src[0];
    if (filter > 1) {
        *destLen = 0;
        return SZ_ERROR_UNSUPPORTED;
    }
    std::size_t produced = 0;
    std::size_t consumed = 0;
    // The x86 converter goes on over the output as the decode goes, which gives exactly the
    // bytes of one pass over the whole output at the end.
    X86Converter converter(X86Direction::ToRelative);
    const std::size_t payload = *srcLen - LZMA86_HEADER_SIZE;
    const int res = DecodeRawLzma(sink, src + LZMA86_HEADER_SIZE, payload, src + 1,
                                  &produced, &consumed, progress, filter == 1 ? &converter : nullptr);
    *destLen = produced;
    *srcLen = consumed + LZMA86_HEADER_SIZE;
    if (res == SZ_OK || filter != 1 || produced < 5) return res;
    // A failed decode leaves its output as the LZMA decoder produced it, unconverted (the
    // SDK's convention): the bytes are produced once more, without the converter. A decode
    // stopped by its progress callback keeps its output as it is, converted up to the last
    // branch whose five bytes were all produced, so that stopping takes no time.
    if (res != SZ_ERROR_PROGRESS) {
        BufferSink again(output(), produced);
        std::size_t againProduced = 0;
        std::size_t againConsumed = 0;
        (void)DecodeRawLzma(again, src + LZMA86_HEADER_SIZE, payload, src + 1, &againProduced, &againConsumed,
                            nullptr, nullptr);
    }
    return res;
}

int DecodeIntoBuffer(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src, std::size_t* srcLen,
                     const Lzma86Progress* progress) {
    if (*srcLen < LZMA86_HEADER_SIZE) return SZ_ERROR_INPUT_EOF;
    BufferSink sink(dest, *destLen);
    return Decode(sink, destLen, src, srcLen, progress, [dest] { return dest; });
}

}  // namespace

std::size_t Lzma86InitialOutputReserve(std::size_t declared, std::size_t srcLen) {
    const std::size_t fromInput =
        srcLen > kMaxReserveBytes / kReserveRatio ? kMaxReserveBytes : srcLen * kReserveRatio;
    return std::min(declared, std::max(kMinReserveBytes, fromInput));
}

int Lzma86_Decode(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src,
                  std::size_t* srcLen) {
    return DecodeIntoBuffer(dest, destLen, src, srcLen, nullptr);
}

int Lzma86_DecodeWithProgress(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src,
                              std::size_t* srcLen, const Lzma86Progress& progress) {
    return DecodeIntoBuffer(dest, destLen, src, srcLen, progress ? &progress : nullptr);
}

int Lzma86_DecodeGrowing(std::vector<std::uint8_t>& out, std::size_t capacity, const std::uint8_t* src,
                         std::size_t* srcLen, const Lzma86Progress& progress) {
    out.clear();
    if (*srcLen < LZMA86_HEADER_SIZE) return SZ_ERROR_INPUT_EOF;
    const std::size_t reserve = Lzma86InitialOutputReserve(capacity, *srcLen);
    VectorSink sink(out, capacity, reserve);
    std::size_t produced = capacity;
    const int res = Decode(sink, &produced, src, srcLen, progress ? &progress : nullptr,
                           [&out] { return out.data(); });
    out.resize(std::min(produced, out.size()));
    return res;
}

int Lzma86_Encode(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src,
                  std::size_t srcLen, int level, std::uint32_t dictSize, int filterMode) {
    const std::size_t capacity = *destLen;
    *destLen = 0;
    if (capacity < LZMA86_HEADER_SIZE) return SZ_ERROR_OUTPUT_EOF;

    const EncoderSettings settings = NormalizeSettings(level, dictSize);
    if (settings.dictSize > kMaxEncoderDictSize) return SZ_ERROR_PARAM;

    std::uint64_t size = srcLen;
    for (std::size_t i = 0; i < 8; ++i, size >>= 8) {
        dest[kSizeOffset + i] = static_cast<std::uint8_t>(size);
    }

    const bool useFilter = filterMode != SZ_FILTER_NO;
    std::unique_ptr<std::uint8_t[]> filtered;
    if (useFilter && srcLen != 0) {
        filtered.reset(new (std::nothrow) std::uint8_t[srcLen]);
        if (!filtered) return SZ_ERROR_MEM;
        std::memcpy(filtered.get(), src, srcLen);
        X86BranchConvert(filtered.get(), srcLen, X86Direction::ToAbsolute);
    }

    std::uint8_t* const payload = dest + LZMA86_HEADER_SIZE;
    const std::size_t payloadCapacity = capacity - LZMA86_HEADER_SIZE;
    std::size_t bestSize = 0;
    bool bestIsFiltered = false;
    int result = SZ_ERROR_OUTPUT_EOF;

    // First attempt: filtered when a filter is wanted, plain otherwise.
    std::size_t written = 0;
    int res = EncodeRawLzma(payload, payloadCapacity, useFilter ? filtered.get() : src, srcLen,
                            settings, dest + 1, &written);
    if (res == SZ_OK) {
        bestSize = written;
        bestIsFiltered = useFilter;
        result = SZ_OK;
    } else if (res != SZ_ERROR_OUTPUT_EOF) {
        result = res;
    }

    // Automatic mode also tries without the filter and keeps the smaller stream; a tie
    // goes to the plain one. The plain attempt only has to fit where the filtered one did.
    if (filterMode == SZ_FILTER_AUTO && (res == SZ_OK || res == SZ_ERROR_OUTPUT_EOF)) {
        const std::size_t room = result == SZ_OK ? bestSize : payloadCapacity;
        std::unique_ptr<std::uint8_t[]> plain(new (std::nothrow) std::uint8_t[room + 1]);
        if (!plain) {
            result = SZ_ERROR_MEM;
        } else {
            std::uint8_t props[kPropsSize];
            res = EncodeRawLzma(plain.get(), room, src, srcLen, settings, props, &written);
            if (res == SZ_OK) {
                std::memcpy(payload, plain.get(), written);
                std::memcpy(dest + 1, props, kPropsSize);
                bestSize = written;
                bestIsFiltered = false;
                result = SZ_OK;
            } else if (res != SZ_ERROR_OUTPUT_EOF) {
                result = res;
            }
        }
    }

    dest[0] = bestIsFiltered ? 1 : 0;
    *destLen = LZMA86_HEADER_SIZE + (result == SZ_OK ? bestSize : 0);
    return result;
}
