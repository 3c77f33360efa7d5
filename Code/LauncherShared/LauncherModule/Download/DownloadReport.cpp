/*
 * Turns a DownloadReport into one log line: the failure name, then the status or the OS error text
 * where that kind carries one, then the detail in parentheses.
 */
#include "LauncherModule/Download/DownloadReport.h"

#include <cstring>

const char* DownloadFailureName(DownloadFailure failure) {
    switch (failure) {
        case DownloadFailure::None: return "none";
        case DownloadFailure::Unreachable: return "server unreachable";
        case DownloadFailure::HttpStatus: return "HTTP status";
        case DownloadFailure::Stalled: return "stalled";
        case DownloadFailure::BadResponse: return "bad response";
        case DownloadFailure::WriteFailed: return "write failed";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::string DownloadReport::Describe() const {
    std::string text = DownloadFailureName(failure);
    if (failure == DownloadFailure::HttpStatus) text += " " + std::to_string(httpStatus);
    // An osError of 0 means unknown, so no text is added. Example: "write failed: No space left on
    // device (temporary file)".
    if (failure == DownloadFailure::WriteFailed && osError != 0) text += std::string(": ") + std::strerror(osError);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}
