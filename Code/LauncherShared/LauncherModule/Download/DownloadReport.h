// Why a download, or one request of it, did not complete: the first cause, kept so that
// the caller can say which of the ways a download fails it met.
#pragma once

#include <string>

enum class DownloadFailure {
    None,
    Unreachable,  // no connection could be made (name lookup, refused, connect timeout) or it was lost
    HttpStatus,   // the server answered with an error status (DownloadReport::httpStatus)
    Stalled,      // a transfer stalled or trickled below the minimum rate, or the deadline passed
    BadResponse,  // the answer was not what was asked for (no size, wrong range, short body)
    WriteFailed,  // the local file could not be written (DownloadReport::osError, e.g. ENOSPC)
};
const char* DownloadFailureName(DownloadFailure failure);

// Filled by a download call that was given one: the first cause of failure, or None.
struct DownloadReport {
    DownloadFailure failure = DownloadFailure::None;
    int httpStatus = 0;  // with HttpStatus
    int osError = 0;     // errno, with WriteFailed
    std::string detail;  // a short text for logs

    bool Failed() const { return failure != DownloadFailure::None; }
    // Keeps the first failure: later ones are usually its consequences.
    void Note(const DownloadReport& other) {
        if (!Failed() && other.Failed()) *this = other;
    }
    // One line for logs and consoles, e.g. "HTTP status 404" or "write failed: No space left on device".
    std::string Describe() const;
};
