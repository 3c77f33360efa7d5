// The downloader: moves a file from an HTTP server into a folder (one stream, or four
// resumable segments in parallel) or a slice of a file into memory. Every call learns the
// file's size with a HEAD request first, then asks for bytes with one Range per GET.
//
// A download may name several servers that hold the same file (MirrorSet): the segments
// are spread over them, and a request that fails, stalls or is answered wrongly goes on
// from the byte it reached at the next server, so no byte that arrived is fetched again.
//
// Calls block; they are made from a worker thread (the launcher task, the self-update at
// start-up, the command-line tool). A stop request ends every transfer within about a
// second and leaves the temporary and resume files as they are, so the next segmented
// download of the same URL continues where this one stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "LauncherModule/Download/DownloadReport.h"
#include "LauncherModule/Download/HttpConnection.h"
#include "LauncherModule/Download/Mirrors.h"

enum class DownloadMode {
    SingleStream,  // one GET for the whole file into "<name>.td", renamed when complete
    Segmented,     // four GETs in parallel into "<name>.td", with the resume file "<name>.td.cfg"
};

enum class DownloadOutcome {
    Complete,        // every byte arrived: the file is under its local name / the buffer is full
    Incomplete,      // a transfer ended short (lost connection, refused answer, write error)
    NothingFetched,  // nothing was asked for: bad URL, no size, no file name, files not opened
    Stopped,         // a stop request ended it; the temporary and resume files stay
};
const char* DownloadOutcomeName(DownloadOutcome outcome);

// How a segmented download uses the servers of its MirrorSet.
enum class ServerUse {
    Spread,     // the segments go in turn to the servers that have worked best so far
    OneServer,  // every segment starts at the first of them (moved only when it fails)
};


struct DownloadRequest {
    // Without servers: the file's absolute http(s) URL, UTF-8. With servers: the file's
    // path below each server's base ("Startup7.pkg"). The local name is the text after its
    // last "/".
    std::string url;
    // The servers that hold the file, shared by the downloads of a run. Optional.
    MirrorSet* servers = nullptr;
    // Receives each server (an index into servers) that delivered bytes of the file, once.
    // Optional.
    std::vector<std::size_t>* servedBy = nullptr;
    ServerUse use = ServerUse::Spread;
    DownloadMode mode = DownloadMode::SingleStream;
    // Where the file is stored; empty means the launcher folder.
    std::u16string folder;
    // Raised by every byte written (and, on resuming, by the bytes already present); read
    // by other threads while the download runs. Optional.
    std::atomic<std::uint64_t>* progress = nullptr;
    // Receives the file size the HEAD request gave, for progress displays. Optional.
    std::atomic<std::uint64_t>* fileSize = nullptr;
    // A file the HEAD request says is larger is refused before anything is fetched or
    // created (files of 4 GiB and more are refused in any case).
    std::uint64_t maxSize = 0xFFFFFFFFull;
    std::stop_token stop;
    DownloadLimits limits;
    DownloadReport* report = nullptr;  // optional: why the download failed
};

struct RangeRequest {
    // As in DownloadRequest.
    std::string url;
    MirrorSet* servers = nullptr;
    std::vector<std::size_t>* servedBy = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // Raised by every byte received; read by other threads while the download runs. Optional.
    std::atomic<std::uint64_t>* progress = nullptr;
    std::stop_token stop;
    DownloadLimits limits;
    DownloadReport* report = nullptr;  // optional: why the download failed
};

// Stores the file under its local name in the request's folder.
[[nodiscard]] DownloadOutcome DownloadToFile(const DownloadRequest& request);

// Afterwards the buffer holds exactly request.length bytes; the received bytes replace
// zeros from its start. When nothing could be asked for (no size, a slice outside the
// file) the buffer is left as it was.
[[nodiscard]] DownloadOutcome DownloadRangeToMemory(const RangeRequest& request,
                                                    std::vector<std::uint8_t>& buffer);

// The text after the last "/" of the URL; empty when there is none (or it is "." or "..",
// which name no file).
std::string LocalFileName(std::string_view url);
