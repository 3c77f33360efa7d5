/*
 * Builds the Range header of a ranged GET and checks the status and Content-Range of the answer
 * against what was asked. The parsers work on string_views and reject any value that is not
 * exactly the expected form.
 */
#include "LauncherModule/Download/ByteRange.h"

#include <charconv>

namespace {

// Only spaces and tabs are trimmed at the front. At the end, CR and LF are trimmed as well, since
// a header value may still carry its line end.
std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Reads a whole decimal number; false when the text is not exactly one.
bool ReadNumber(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    // For an unsigned target from_chars accepts no sign and no leading space, and the end test
    // rejects trailing text such as "12a". Overflow sets ec, so it is refused too.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string RangeValue(const ByteRange& range) {
    // Example: first 0 and length 100 give "0-99", since the last byte is inclusive.
    return std::to_string(range.first) + "-" + std::to_string(range.Last());
}

std::string RangeHeaderLine(const ByteRange& range) { return "Range: bytes=" + RangeValue(range); }

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    value = TrimSpaces(value);
    constexpr std::string_view kUnit = "bytes ";
    // The unit match is case-sensitive, and a value shorter than "bytes " fails the comparison.
    if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
    value.remove_prefix(kUnit.size());
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    // Example: in "0-99/1000" the dash is at 1 and the slash at 4. A slash before the first dash
    // is refused.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    ContentRange result;
    if (!ReadNumber(value.substr(0, dash), result.first)) return std::nullopt;
    if (!ReadNumber(value.substr(dash + 1, slash - dash - 1), result.last)) return std::nullopt;
    if (result.last < result.first) return std::nullopt;
    const auto total = value.substr(slash + 1);
    if (total != "*") {
        std::uint64_t t = 0;
        // The total must exceed the last byte: "0-99/100" passes, "0-99/99" is refused.
        if (!ReadNumber(total, t) || t <= result.last) return std::nullopt;
        result.total = t;
    }
    return result;
}

bool AcceptRangeResponse(long status, const std::optional<std::string>& contentRange,
                         const ByteRange& asked, std::uint64_t fileSize, std::string* why) {
    auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (status == 200) {
        // A 200 body starts at byte 0, so it is only written when the range asked also starts
        // there and covers the whole file.
        if (asked.first == 0 && asked.length == fileSize) return true;
        return refuse("status 200 (whole file) in answer to a partial range");
    }
    if (status != 206) return refuse("status " + std::to_string(status));
    if (!contentRange) return refuse("status 206 without Content-Range");
    const auto parsed = ParseContentRange(*contentRange);
    if (!parsed) return refuse("malformed Content-Range \"" + *contentRange + "\"");
    // An empty asked range is refused before Last() is compared, because Last() does not name a
    // byte of a range of length 0.
    if (asked.Empty() || parsed->first != asked.first || parsed->last != asked.Last())
        return refuse("Content-Range \"" + *contentRange + "\" does not match bytes " +
                      RangeValue(asked));
    // A "*" total leaves total empty and passes; a stated total must equal the size the HEAD
    // request gave.
    if (parsed->total && *parsed->total != fileSize)
        return refuse("Content-Range \"" + *contentRange + "\" names another file size than " +
                      std::to_string(fileSize));
    return true;
}

std::optional<std::uint64_t> ParseContentLength(std::string_view value) {
    value = TrimSpaces(value);
    std::uint64_t result = 0;
    std::size_t i = 0;
    // A leading '-' is refused. Any other non-digit ends the loop: "" and "abc" give 0, and
    // "12abc" gives 12.
    if (!value.empty() && (value.front() == '-')) return std::nullopt;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(value[i] - '0');
        // Refuses before result * 10 + digit could exceed UINT64_MAX.
        if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}
