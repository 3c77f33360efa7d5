// Byte ranges as the downloader asks for them, and the check of what a server answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An inclusive range of bytes [first, first + length - 1] of a file of fileSize bytes.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;

    std::uint64_t Last() const { return first + length - 1; }
    bool Empty() const { return length == 0; }
};

// "Range: bytes=<first>-<last>", the one extra header line of every GET (without the
// line end, which the transport adds).
std::string RangeHeaderLine(const ByteRange& range);
// The value part of that header, "<first>-<last>", as libcurl wants it.
std::string RangeValue(const ByteRange& range);

// A parsed "Content-Range: bytes <first>-<last>/<total>" value; total is empty for "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

// Decides whether the answer to a ranged GET may be written: a 206 whose Content-Range
// names exactly the range asked (and the size the HEAD request gave, when it states one),
// or a 200 when the range asked is the whole file. Anything else (an error page, a whole
// file sent in answer to a slice, another slice) is refused, with the reason in *why.
bool AcceptRangeResponse(long status, const std::optional<std::string>& contentRange,
                         const ByteRange& asked, std::uint64_t fileSize, std::string* why);

// The Content-Length of a HEAD answer, read as the leading decimal digits of the value
// (no digits give 0). A negative value or one that overflows gives nothing.
std::optional<std::uint64_t> ParseContentLength(std::string_view value);
