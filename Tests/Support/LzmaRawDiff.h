// Raw LZMA decoding two ways, for tests and the fuzzer that hold our decoder against
// liblzma's: the same stream and output capacity must give the same outcome, the same
// bytes and the same input consumption.
#pragma once

#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Lzma/LzmaDecoder.h"

namespace lzmadiff {

enum class Outcome { Ok, InputEnd, DataError, Unsupported, Memory };

inline const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Ok: return "Ok";
        case Outcome::InputEnd: return "InputEnd";
        case Outcome::DataError: return "DataError";
        case Outcome::Unsupported: return "Unsupported";
        case Outcome::Memory: return "Memory";
    }
    return "?";
}

struct Decoded {
    Outcome outcome = Outcome::Ok;
    std::vector<std::uint8_t> bytes;
    std::size_t consumed = 0;
};

// liblzma's raw LZMA1 decoder with an unknown size, the whole output in one buffer: stops
// when the output is full (Ok), at an end marker (Ok), or when the input runs out first.
inline Decoded Liblzma(const std::uint8_t props[5], const std::uint8_t* in, std::size_t inSize,
                       std::size_t capacity) {
    Decoded d;
    unsigned b = props[0];
    if (inSize < 5) {
        d.outcome = Outcome::InputEnd;
        return d;
    }
    if (b >= 225) {
        d.outcome = Outcome::Unsupported;
        return d;
    }
    lzma_options_lzma options{};
    options.lc = b % 9;
    b /= 9;
    options.lp = b % 5;
    options.pb = b / 5;
    if (options.lc + options.lp > 4) {
        d.outcome = Outcome::Unsupported;
        return d;
    }
    if (capacity == 0) {
        d.outcome = in[0] == 0 ? Outcome::Ok : Outcome::DataError;
        d.consumed = in[0] == 0 ? 5 : 0;
        return d;
    }
    const std::uint32_t dict = static_cast<std::uint32_t>(props[1]) | static_cast<std::uint32_t>(props[2]) << 8 |
                               static_cast<std::uint32_t>(props[3]) << 16 | static_cast<std::uint32_t>(props[4]) << 24;
    // No match reaches further back than the output, so a larger dictionary changes nothing.
    options.dict_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint32_t>(dict, 4096), std::max<std::size_t>(capacity, 4096)));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) {
        d.outcome = Outcome::Memory;
        return d;
    }
    d.bytes.resize(capacity);
    strm.next_in = in;
    strm.avail_in = inSize;
    strm.next_out = d.bytes.data();
    strm.avail_out = capacity;
    lzma_ret ret = LZMA_OK;
    do {
        ret = lzma_code(&strm, LZMA_RUN);
    } while (ret == LZMA_OK && strm.avail_out > 0 && strm.avail_in > 0);
    switch (ret) {
        case LZMA_STREAM_END: d.outcome = Outcome::Ok; break;
        case LZMA_OK:
        case LZMA_BUF_ERROR: d.outcome = strm.avail_out == 0 ? Outcome::Ok : Outcome::InputEnd; break;
        case LZMA_MEM_ERROR: d.outcome = Outcome::Memory; break;
        case LZMA_OPTIONS_ERROR: d.outcome = Outcome::Unsupported; break;
        default: d.outcome = Outcome::DataError; break;
    }
    d.bytes.resize(static_cast<std::size_t>(strm.total_out));
    d.consumed = static_cast<std::size_t>(strm.total_in);
    lzma_end(&strm);
    return d;
}

// Our decoder over the same buffer, called with the limits of `steps` in turn (each step a
// number of bytes more room, cycled; the last limit is the capacity), as a caller that
// hands out its output in stretches does.
inline Decoded Ours(const std::uint8_t props[5], const std::uint8_t* in, std::size_t inSize, std::size_t capacity,
                    const std::vector<std::size_t>& steps = {}) {
    Decoded d;
    lzma::LzmaProperties properties;
    if (inSize < 5) {
        d.outcome = Outcome::InputEnd;
        return d;
    }
    if (!lzma::ParseLzmaProperties(props, properties)) {
        d.outcome = Outcome::Unsupported;
        return d;
    }
    if (capacity == 0) {
        d.outcome = in[0] == 0 ? Outcome::Ok : Outcome::DataError;
        d.consumed = in[0] == 0 ? 5 : 0;
        return d;
    }
    auto decoder = std::make_unique<lzma::LzmaDecoder>(properties, in, inSize);
    d.bytes.resize(capacity);
    lzma::LzmaDecoder::Status status = decoder->Start();
    std::size_t step = 0;
    while (status == lzma::LzmaDecoder::Status::OutputLimit && decoder->Produced() < capacity) {
        std::size_t limit = capacity;
        if (!steps.empty()) {
            limit = std::min(capacity, decoder->Produced() + std::max<std::size_t>(steps[step % steps.size()], 1));
            ++step;
        }
        status = decoder->Decode(d.bytes.data(), limit);
    }
    switch (status) {
        case lzma::LzmaDecoder::Status::OutputLimit:
        case lzma::LzmaDecoder::Status::StreamEnd: d.outcome = Outcome::Ok; break;
        case lzma::LzmaDecoder::Status::InputEnd: d.outcome = Outcome::InputEnd; break;
        case lzma::LzmaDecoder::Status::DataError: d.outcome = Outcome::DataError; break;
    }
    d.bytes.resize(decoder->Produced());
    d.consumed = decoder->Consumed();
    return d;
}

struct Encoded {
    std::uint8_t props[5] = {};
    std::vector<std::uint8_t> stream;
};

// A raw LZMA1 stream of `data` from liblzma's encoder (preset 6 with these settings), with
// or without an end marker.
inline Encoded EncodeRaw(const std::vector<std::uint8_t>& data, unsigned lc, unsigned lp, unsigned pb,
                         std::uint32_t dictSize, bool endMarker) {
    Encoded e;
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.dict_size = dictSize;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_set_ext_size(options, static_cast<std::uint64_t>(data.size()));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    e.props[0] = static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc);
    for (int i = 0; i < 4; ++i) e.props[1 + i] = static_cast<std::uint8_t>(dictSize >> (8 * i));
    e.stream.resize(data.size() + data.size() / 2 + 1024);
    std::size_t written = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), e.stream.data(), &written,
                               e.stream.size()) != LZMA_OK) {
        e.stream.clear();
        return e;
    }
    e.stream.resize(written);
    return e;
}

}  // namespace lzmadiff
