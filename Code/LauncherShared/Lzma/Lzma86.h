// Lzma86 streams: filter byte (0 none, 1 x86 branch converter), 5 LZMA property bytes,
// 64-bit little-endian unpacked size, raw LZMA data. The functions keep the calling
// conventions and result codes of the LZMA SDK's Lzma86 functions, so streams move freely
// between this launcher and the SDK's tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

inline constexpr int SZ_OK = 0;
inline constexpr int SZ_ERROR_DATA = 1;
inline constexpr int SZ_ERROR_MEM = 2;
inline constexpr int SZ_ERROR_UNSUPPORTED = 4;
inline constexpr int SZ_ERROR_PARAM = 5;
inline constexpr int SZ_ERROR_INPUT_EOF = 6;
inline constexpr int SZ_ERROR_OUTPUT_EOF = 7;
inline constexpr int SZ_ERROR_PROGRESS = 10;  // the progress callback asked to stop

inline constexpr std::size_t LZMA86_HEADER_SIZE = 14;

enum Lzma86FilterMode { SZ_FILTER_NO = 0, SZ_FILTER_YES = 1, SZ_FILTER_AUTO = 2 };

// Reads the unpacked size from the header. SZ_ERROR_INPUT_EOF when srcLen < 14.
int Lzma86_GetUnpackSize(const std::uint8_t* src, std::size_t srcLen, std::uint64_t* unpackSize);

// In: *destLen = capacity of dest, *srcLen = bytes available at src.
// Out: *destLen = bytes produced, *srcLen = bytes consumed.
int Lzma86_Decode(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src,
                  std::size_t* srcLen);

// Called between chunks of 1 MiB of output with the bytes produced so far; false stops the
// decode, which then returns SZ_ERROR_PROGRESS (the output holds what was produced; with
// the x86 filter, converted up to the last branch whose five bytes were produced).
using Lzma86Progress = std::function<bool(std::uint64_t produced)>;

// Lzma86_Decode that asks `progress` between chunks, so that a long decode can be stopped.
int Lzma86_DecodeWithProgress(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src,
                              std::size_t* srcLen, const Lzma86Progress& progress);

// Lzma86_Decode into `out`, which grows as output is produced instead of being allocated at
// `capacity` up front: a stream that ends early, or whose header declares far more than it
// holds, costs the memory of what it yields, not of what it declares. Result code and
// *srcLen are exactly those of Lzma86_Decode with a buffer of `capacity` bytes; out.size()
// is its *destLen, and the bytes are the same. `out` first reserves
// Lzma86InitialOutputReserve(capacity, *srcLen) and then doubles, never beyond `capacity`
// (while it moves, the old and the new buffer exist together). The output is the decoder's
// history, so a header's huge dictionary is not reserved either.
// SZ_ERROR_MEM when the memory cannot be had. A `progress` that is set is asked as by
// Lzma86_DecodeWithProgress (once per MiB).
int Lzma86_DecodeGrowing(std::vector<std::uint8_t>& out, std::size_t capacity, const std::uint8_t* src,
                         std::size_t* srcLen, const Lzma86Progress& progress = {});

// The first reservation of a growing decode: the declared size when the stream is at
// least 1/16 of it (honest streams of ordinary data then take one allocation and no
// copies), else 16 times the stream, at least 1 MiB and at most 1 GiB; never more than the
// declared size.
std::size_t Lzma86InitialOutputReserve(std::size_t declared, std::size_t srcLen);

// level 0..9, dictSize in bytes; filterMode SZ_FILTER_AUTO tries with and without the x86
// filter and keeps the smaller. In: *destLen = capacity; out: bytes written.
int Lzma86_Encode(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src,
                  std::size_t srcLen, int level, std::uint32_t dictSize, int filterMode);
