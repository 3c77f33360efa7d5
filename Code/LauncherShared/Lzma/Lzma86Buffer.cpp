#include "Lzma/Lzma86Buffer.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

namespace {

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

std::string CodeText(const char* what, int code) {
    return std::string(what) + " (" + Lzma86ResultName(code) + ")";
}

}  // namespace

const char* Lzma86ResultName(int code) {
    switch (code) {
        case SZ_OK: return "SZ_OK";
        case SZ_ERROR_DATA: return "SZ_ERROR_DATA";
        case SZ_ERROR_MEM: return "SZ_ERROR_MEM";
        case SZ_ERROR_UNSUPPORTED: return "SZ_ERROR_UNSUPPORTED";
        case SZ_ERROR_PARAM: return "SZ_ERROR_PARAM";
        case SZ_ERROR_INPUT_EOF: return "SZ_ERROR_INPUT_EOF";
        case SZ_ERROR_OUTPUT_EOF: return "SZ_ERROR_OUTPUT_EOF";
        default: return "unknown result";
    }
}

Result<std::vector<std::uint8_t>> Lzma86DecodeAll(std::span<const std::uint8_t> stream,
                                                  std::uint64_t maxUnpackSize) {
    std::uint64_t unpackSize = 0;
    if (Lzma86_GetUnpackSize(stream.data(), stream.size(), &unpackSize) != SZ_OK) {
        return Error{"stream shorter than the Lzma86 header"};
    }
    const bool sizeUnknown = unpackSize == kUnknownSize;
    if (!sizeUnknown && unpackSize > maxUnpackSize) {
        return Error{"unpacked size " + std::to_string(unpackSize) + " above the limit of " +
                     std::to_string(maxUnpackSize)};
    }

    // The output grows as the stream yields it, so a header that declares more than the
    // stream holds costs no more than what it holds. A stream of unknown length is decoded
    // up to the limit; its end marker must show up before the output is full.
    std::vector<std::uint8_t> out;
    const std::uint64_t capacity = sizeUnknown ? maxUnpackSize : unpackSize;
    if (capacity > std::numeric_limits<std::size_t>::max()) {
        return Error{"cannot allocate " + std::to_string(capacity) + " bytes"};
    }
    std::size_t consumed = stream.size();
    const int res = Lzma86_DecodeGrowing(out, static_cast<std::size_t>(capacity), stream.data(), &consumed);
    if (res == SZ_ERROR_MEM) return Error{"cannot allocate the output of the stream"};
    if (res != SZ_OK) return Error{CodeText("Lzma86_Decode failed", res)};
    if (!sizeUnknown) {
        if (out.size() != unpackSize) {
            return Error{"decoded " + std::to_string(out.size()) + " bytes, header says " +
                         std::to_string(unpackSize)};
        }
        return out;
    }
    if (out.size() < capacity) return out;
    return Error{"unpacked data exceeds the limit of " + std::to_string(maxUnpackSize)};
}

std::size_t Lzma86MaxEncodedSize(std::size_t inputSize) {
    // LZMA expands incompressible data by a little over 1/64 at worst; leave room for
    // that, the header and the range coder's flush.
    return inputSize + inputSize / 32 + LZMA86_HEADER_SIZE + 4096;
}

Result<std::vector<std::uint8_t>> Lzma86EncodeAll(std::span<const std::uint8_t> data, int level,
                                                  std::uint32_t dictSize,
                                                  Lzma86FilterMode filterMode) {
    std::vector<std::uint8_t> out;
    try {
        out.resize(Lzma86MaxEncodedSize(data.size()));
    } catch (const std::bad_alloc&) {
        return Error{"cannot allocate the output buffer"};
    }
    std::size_t written = out.size();
    const int res =
        Lzma86_Encode(out.data(), &written, data.data(), data.size(), level, dictSize, filterMode);
    if (res != SZ_OK) return Error{CodeText("Lzma86_Encode failed", res)};
    out.resize(written);
    return out;
}
