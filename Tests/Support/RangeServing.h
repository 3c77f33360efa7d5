// How the in-process HTTP test servers (cpp-httplib) answer for one file of bytes: HEAD
// with its length and "Accept-Ranges: bytes", GET through a content provider, so that the
// server library applies the request's Range header (206 with Content-Range, 416 for a
// range past the end). Each server keeps its own way of misbehaving in the gate it passes.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace testsupport {

// GET bodies go out in pieces of at most this many bytes.
inline constexpr std::size_t kServedPiece = 2048;
inline constexpr std::uint64_t kNoPieceLimit = std::numeric_limits<std::uint64_t>::max();

// Called before every piece of a GET body with the bytes this response has sent so far;
// returns the most bytes to send now (kNoPieceLimit for a whole piece), or 0 to end the
// response there, as a dropped connection does.
using PieceGate = std::function<std::uint64_t(std::uint64_t sentSoFar)>;

// Answers HEAD for a file of `length` bytes: the length and Accept-Ranges, no body.
inline void AnswerHead(httplib::Response& res, std::uint64_t length) {
    res.set_header("Accept-Ranges", "bytes");
    if (length == 0) {  // a provider of no bytes would leave Content-Length out
        res.set_content("", "application/octet-stream");
        return;
    }
    res.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return true; });
}

// Answers GET with `content`, or the range of it that the request asked for. Bytes that
// went out are added to *sentTotal when one is given.
inline void ServeBytes(httplib::Response& res, std::shared_ptr<const std::string> content, PieceGate gate,
                       std::atomic<std::uint64_t>* sentTotal = nullptr) {
    if (content->empty()) {
        res.set_content("", "application/octet-stream");
        return;
    }
    auto sent = std::make_shared<std::uint64_t>(0);
    const std::size_t size = content->size();
    res.set_content_provider(
        size, "application/octet-stream",
        [content = std::move(content), gate = std::move(gate), sent, sentTotal](
            std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::uint64_t allowed = gate(*sent);
            if (allowed == 0) return false;
            // A range the server moved on purpose may reach past the content: send what
            // there is, then end.
            if (offset >= content->size()) return false;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(allowed, std::min({length, kServedPiece, content->size() - offset})));
            if (!sink.write(content->data() + offset, n)) return false;
            *sent += n;
            if (sentTotal != nullptr) sentTotal->fetch_add(n);
            return true;
        });
}

}  // namespace testsupport
