#include "LauncherModule/Download/Downloader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "Common/Log.h"
#include "Common/InternalCheck.h"
#include "LauncherModule/Download/DownloadFiles.h"
#include "LauncherModule/Download/Segments.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Download/Sinks.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"

namespace {

constexpr const char* kSource = "LauncherDownload";

// Log lines show 64-bit positions by their lower 32 bits, as "%d" does.
int Low32(std::uint64_t value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

// The two lines that go to standard output rather than to the log.
void PrintLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The servers one call fetches from: the request's set, or a set of one made of its URL.
class Sources {
public:
    Sources(const std::string& url, MirrorSet* servers, std::vector<std::size_t>* servedBy)
        : servedBy_(servedBy) {
        if (servers) {
            set_ = servers;
            name_ = url;
        } else {
            own_.emplace(MirrorSet::ForUrl(url, &name_));
            set_ = &*own_;
        }
    }
    MirrorSet& Set() { return *set_; }
    std::string Url(std::size_t server) const { return set_->Url(server, name_); }
    // The first server in the set's order that `tried` does not hold; nothing when none is left.
    std::optional<std::size_t> Next(const std::vector<std::size_t>& tried) const {
        for (const std::size_t server : set_->Order())
            if (std::find(tried.begin(), tried.end(), server) == tried.end()) return server;
        return std::nullopt;
    }
    // Notes that the server delivered bytes of the file.
    void Served(std::size_t server) {
        if (!servedBy_) return;
        std::lock_guard lock(servedLock_);
        if (std::find(servedBy_->begin(), servedBy_->end(), server) == servedBy_->end())
            servedBy_->push_back(server);
    }

private:
    std::optional<MirrorSet> own_;
    MirrorSet* set_ = nullptr;
    std::string name_;
    std::vector<std::size_t>* servedBy_;
    std::mutex servedLock_;
};

struct Prepared {
    std::unique_ptr<HttpConnection> connection;
    std::uint64_t size = 0;
    std::size_t server = 0;                 // the one that answered the HEAD request
    std::vector<std::size_t> failedHere;    // the servers whose HEAD request failed in this call
};

// Records a failure in the caller's report, if it gave one; the first one stays.
void Note(DownloadReport* report, const DownloadReport& failure) {
    if (report) report->Note(failure);
}

// Logs that a request goes on at another server.
void LogMove(const char* what, const Sources& sources, std::size_t from, std::size_t to, std::uint64_t position) {
    LogMessage("%s moves from %s to %s at byte %llu", what, sources.Url(from).c_str(), sources.Url(to).c_str(),
               static_cast<unsigned long long>(position));
}

// The steps every mode begins with: split the URL, take the session, learn the size. The
// servers are asked in the set's order until one tells the size; those that fail go
// behind the others.
std::optional<Prepared> Prepare(Sources& sources, const DownloadLimits& limits, std::stop_token stop,
                                DownloadReport* report) {
    Prepared prepared;
    for (const std::size_t server : sources.Set().Order()) {
        if (stop.stop_requested()) return std::nullopt;
        const std::string url = sources.Url(server);
        auto failed = [&](const DownloadReport& failure) {
            Note(report, failure);
            sources.Set().NoteFailure(server);
            prepared.failedHere.push_back(server);
        };
        if (!IsDownloadableUrl(url)) {
            failed({DownloadFailure::BadResponse, 0, 0, "not an http(s) URL"});
            continue;
        }
        const bool gInternetConnect = HttpSessionReady();
        if (!LAUNCHER_CHECK(gInternetConnect, kSource)) {
            Note(report, {DownloadFailure::Unreachable, 0, 0, "no HTTP session"});
            return std::nullopt;
        }
        auto connection = std::make_unique<HttpConnection>(url, limits, stop);
        if (!connection->Ready()) {
            failed({DownloadFailure::Unreachable, 0, 0, "no connection"});
            continue;
        }
        const auto size = connection->QuerySize();
        if (!size) {
            if (stop.stop_requested()) return std::nullopt;
            if (connection->Failure().Failed())
                LogMessage("size of %s unknown: %s", url.c_str(), connection->Failure().Describe().c_str());
            failed(connection->Failure());
            continue;
        }
        prepared.connection = std::move(connection);
        prepared.size = *size;
        prepared.server = server;
        LogMessage("file size: %d\n", Low32(prepared.size));
        return prepared;
    }
    return std::nullopt;
}

// Logs how a transfer ended, in the words the log has always used for it.
void LogTransferEnd(TransferEnd end, const std::string& detail, const ByteRange& range,
                    const std::string& finishLine) {
    switch (end) {
        case TransferEnd::Finished: LogText(finishLine); break;
        case TransferEnd::ReadFailed:
            LogMessage("transfer of bytes %s ended: %s", RangeValue(range).c_str(), detail.c_str());
            LogMessage("read data failed\n");
            break;
        case TransferEnd::Refused:
            LogMessage("answer to bytes %s refused: %s", RangeValue(range).c_str(), detail.c_str());
            break;
        case TransferEnd::WriteFailed: break;  // the sink has logged it
        case TransferEnd::Stopped:
            LogMessage("transfer of bytes %s stopped", RangeValue(range).c_str());
            break;
    }
}

std::string FinishLine(std::uint64_t start, const std::string& lastText) {
    return "start position: " + std::to_string(Low32(start)) + "   block size: " + lastText +
           "  finish.\n";
}

// One segment of a segmented download, owned by its worker while it runs.
struct DownloadSegment {
    std::uint64_t position = 0;
    std::uint64_t remaining = 0;
    int index = 0;
    std::size_t server = 0;  // the server asked now
    TransferEnd end = TransferEnd::Finished;
    DownloadReport failure;  // the first failure of the segment
};

// Fetches the segment's bytes; a server that fails, stalls or answers wrongly is left for
// the next one in the set's order, from the byte the segment has reached.
void RunSegment(DownloadSegment& segment, SharedSegmentFiles& shared, Sources& sources,
                const DownloadLimits& limits, std::stop_token stop, std::uint64_t fileSize) {
    std::vector<std::size_t> tried;
    while (true) {
        const ByteRange range{segment.position, segment.remaining};
        const std::uint64_t begin = segment.position;
        LogMessage("require %s\n", RangeHeaderLine(range).c_str());
        const std::string finish = FinishLine(begin, std::to_string(Low32(range.Last())));
        if (range.Empty()) {
            // An empty segment (files under four bytes) has nothing to ask for.
            LogText(finish);
            return;
        }
        HttpConnection connection(sources.Url(segment.server), limits, stop);
        SegmentSink sink(shared, segment.index, segment.position, segment.remaining);
        std::string detail;
        segment.end = connection.Get(range, fileSize, sink, &detail);
        if (sink.Position() != segment.position) sources.Served(segment.server);
        segment.position = sink.Position();
        segment.remaining = sink.Remaining();
        DownloadReport failure = connection.Failure();
        if (!failure.Failed() && segment.end != TransferEnd::Stopped && segment.remaining != 0)
            failure = {DownloadFailure::BadResponse, 0, 0, "short body"};
        LogTransferEnd(segment.end, detail, range, finish);
        if (segment.remaining == 0 || segment.end == TransferEnd::Stopped || stop.stop_requested()) return;
        segment.failure.Note(failure);
        // The local file failed: another server cannot help.
        if (segment.end == TransferEnd::WriteFailed) return;
        sources.Set().NoteFailure(segment.server);
        tried.push_back(segment.server);
        const std::optional<std::size_t> next = sources.Next(tried);
        if (!next) return;
        LogMove(("segment " + std::to_string(segment.index)).c_str(), sources, segment.server, *next,
                segment.position);
        segment.server = *next;
    }
}

// Moves the finished temporary file over the local name; true when the file is there.
bool ReplaceTarget(const std::string& temporary, const std::string& target) {
    RemovePath(target);
    LogMessage("deleting original file %s", target.c_str());
    RenamePath(temporary, target);
    LogMessage("renaming %s to %s", temporary.c_str(), target.c_str());
    return PathExists(target);
}

DownloadOutcome RunSegmented(const DownloadRequest& request, Sources& sources, const Prepared& prepared,
                             OpenedFile& temporary, const std::string& resumePath,
                             const std::string& target) {
    auto resume = OpenOrCreate(resumePath);
    if (!resume) {
        Note(request.report, {DownloadFailure::WriteFailed, 0, errno, "resume file " + resumePath});
        return DownloadOutcome::NothingFetched;
    }

    SharedSegmentFiles shared;
    shared.temporaryFd = temporary.fd.Get();
    shared.resumeFd = resume->fd.Get();
    shared.progress = request.progress;
    // Unmapped when this function returns, after the workers have ended.
    const ResumeRecordMap resumeMap(resume->fd.Get());
    shared.resumeRecords = resumeMap.Records();

    const std::uint64_t size = prepared.size;
    const auto ranges = SplitIntoSegments(size);
    // The segments go in turn to the server that told the size and the others that have
    // worked as well so far (not those that have just failed to answer).
    std::vector<std::size_t> spread{prepared.server};
    if (request.use == ServerUse::Spread) {
        for (const std::size_t server : sources.Set().Preferred())
            if (server != prepared.server &&
                std::find(prepared.failedHere.begin(), prepared.failedHere.end(), server) == prepared.failedHere.end())
                spread.push_back(server);
    }
    std::array<DownloadSegment, kSegmentCount> segments;
    for (int i = 0; i < kSegmentCount; ++i)
        segments[i] = DownloadSegment{ranges[i].first, ranges[i].length, i,
                                      spread[static_cast<std::size_t>(i) % spread.size()], TransferEnd::Finished, {}};

    // Continue from the resume file only when both files were left by an earlier run.
    if (!temporary.created && !resume->created) {
        std::array<std::uint8_t, kResumeFileBytes> records{};
        if (ReadUpTo(resume->fd.Get(), records.data(), records.size(), 0) > 0) {
            for (int i = 0; i < kSegmentCount; ++i) {
                const ResumeRecord record = DecodeResumeRecord(records.data() + kResumeRecordBytes * i);
                const auto position = ResumePosition(record, ranges[i], size);
                if (!position) {
                    if (record.marker == kResumeMarker)
                        LogMessage("cfg record %d ignored: position %u lies outside its segment", i,
                                   record.position);
                    continue;
                }
                const std::uint64_t delta = *position - ranges[i].first;
                segments[i].position = *position;
                segments[i].remaining -= delta;
                if (request.progress) request.progress->fetch_add(delta);
            }
        }
    }

    bool allStarted = true;
    {
        // jthreads join when they go out of scope: every worker that started has ended
        // before the shared files and the lock are released below.
        std::vector<std::jthread> workers;
        for (auto& segment : segments) {
            LogMessage("start thread %d; datapos: %d; datasize: %d", segment.index,
                       Low32(segment.position), Low32(segment.remaining));
            if (!AddThread(workers, "download segment", RunSegment, std::ref(segment), std::ref(shared),
                           std::ref(sources), std::cref(request.limits), request.stop, size)) {
                PrintLine("create thread failed.");
                allStarted = false;
                break;
            }
        }
    }

    bool complete = allStarted;
    bool stopped = false;
    for (const auto& segment : segments) {
        complete = complete && segment.remaining == 0;
        stopped = stopped || segment.end == TransferEnd::Stopped;
        // A segment that another server completed has not failed.
        if (segment.remaining != 0) Note(request.report, segment.failure);
    }
    // An incomplete download (stopped, refused, cut short, or with workers that did not
    // all start) keeps its temporary and resume files so that the next attempt or run
    // fetches only what is missing; nothing incomplete ever gets the final name.
    if (!complete) {
        if (!allStarted) Note(request.report, {DownloadFailure::WriteFailed, 0, EAGAIN, "worker threads"});
        for (const auto& segment : segments)
            if (segment.remaining != 0)
                LogMessage("segment %d incomplete: %llu bytes missing; kept for resuming", segment.index,
                           static_cast<unsigned long long>(segment.remaining));
        return stopped ? DownloadOutcome::Stopped : DownloadOutcome::Incomplete;
    }

    resume->fd.Close();
    RemovePath(resumePath);
    LogMessage("cfg file %s deleted", resumePath.c_str());
    temporary.fd.Close();
    const bool present = ReplaceTarget(temporary.path, target);
    if (present) {
        LogMessage("file : %s finish.\n", target.c_str());
        return DownloadOutcome::Complete;
    }
    LogMessage("file : %s don't exist", target.c_str());
    Note(request.report, {DownloadFailure::WriteFailed, 0, errno, "rename to " + target});
    return DownloadOutcome::Incomplete;
}

DownloadOutcome RunSingleStream(const DownloadRequest& request, Sources& sources, Prepared& prepared,
                                OpenedFile& temporary, const std::string& target) {
    const std::uint64_t size = prepared.size;
    std::uint64_t count = 0;
    if (size != 0) {
        // The stream goes on from the byte it reached at the next server when one fails.
        std::unique_ptr<HttpConnection> connection = std::move(prepared.connection);
        std::size_t server = prepared.server;
        std::vector<std::size_t> tried;
        DownloadReport failure;
        while (true) {
            const ByteRange range{count, size - count};
            LogMessage("require %s\n", RangeHeaderLine(range).c_str());
            StreamFileSink sink(temporary.fd.Get(), size, request.progress, count);
            std::string detail;
            const TransferEnd end = connection->Get(range, size, sink, &detail);
            if (sink.Count() != count) sources.Served(server);
            count = sink.Count();
            LogTransferEnd(end, detail, range, FinishLine(range.first, std::to_string(range.Last())));
            if (end == TransferEnd::Stopped && count != size) return DownloadOutcome::Stopped;
            failure.Note(connection->Failure());
            if (count == size || end == TransferEnd::WriteFailed || request.stop.stop_requested()) break;
            sources.Set().NoteFailure(server);
            tried.push_back(server);
            const std::optional<std::size_t> next = sources.Next(tried);
            if (!next) break;
            LogMove("stream", sources, server, *next, count);
            server = *next;
            connection = std::make_unique<HttpConnection>(sources.Url(server), request.limits, request.stop);
        }
        if (count != size) Note(request.report, failure);
    }
    if (count != size) {  // the temporary file stays
        Note(request.report, {DownloadFailure::BadResponse, 0, 0, "short body"});
        return DownloadOutcome::Incomplete;
    }
    temporary.fd.Close();
    RemovePath(target);
    const bool renamed = RenamePath(temporary.path, target);
    if (!renamed) Note(request.report, {DownloadFailure::WriteFailed, 0, errno, "rename to " + target});
    RemovePath(temporary.path);
    LogMessage(" file : %s finish.\n", target.c_str());
    return renamed ? DownloadOutcome::Complete : DownloadOutcome::Incomplete;
}

}  // namespace

const char* DownloadOutcomeName(DownloadOutcome outcome) {
    switch (outcome) {
        case DownloadOutcome::Complete: return "complete";
        case DownloadOutcome::Incomplete: return "incomplete";
        case DownloadOutcome::NothingFetched: return "nothing fetched";
        case DownloadOutcome::Stopped: return "stopped";
    }
    return "?";
}

std::string LocalFileName(std::string_view url) {
    const auto slash = url.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string name(url.substr(slash + 1));
    if (name == "." || name == ".." || name.find('\0') != std::string::npos) return {};
    return name;
}

DownloadOutcome DownloadToFile(const DownloadRequest& request) {
    Sources sources(request.url, request.servers, request.servedBy);
    LogMessage("downloading %s\n", sources.Url(0).c_str());
    if (request.report) *request.report = {};
    auto prepared = Prepare(sources, request.limits, request.stop, request.report);
    if (!prepared)
        return request.stop.stop_requested() ? DownloadOutcome::Stopped : DownloadOutcome::NothingFetched;
    if (request.fileSize) request.fileSize->store(prepared->size);
    if (prepared->size > kLargestDownload) {
        LogMessage("file size %llu refused: files of 4 GiB and more are not supported",
                   static_cast<unsigned long long>(prepared->size));
        Note(request.report, {DownloadFailure::BadResponse, 0, 0, "file of 4 GiB or more"});
        return DownloadOutcome::NothingFetched;
    }
    if (prepared->size > request.maxSize) {
        LogMessage("file size %llu refused: more than the %llu bytes this file may have",
                   static_cast<unsigned long long>(prepared->size), static_cast<unsigned long long>(request.maxSize));
        Note(request.report, {DownloadFailure::BadResponse, 0, 0, "file larger than it may be"});
        return DownloadOutcome::NothingFetched;
    }

    const std::string localName = LocalFileName(sources.Url(0));
    if (localName.empty()) {
        PrintLine("Get file name failed.");
        Note(request.report, {DownloadFailure::BadResponse, 0, 0, "no file name in the URL"});
        return DownloadOutcome::NothingFetched;
    }
    const std::string folder =
        NativePath(ToNativeFolder(request.folder.empty() ? LauncherFolder() : request.folder));
    const std::string target = folder + localName;

    auto temporary = OpenTemporaryFile(folder, localName);
    if (!temporary) {
        LogMessage("no temporary file can be opened for %s; download given up", target.c_str());
        Note(request.report, {DownloadFailure::WriteFailed, 0, errno, "temporary file"});
        return DownloadOutcome::NothingFetched;
    }
    if (!SetFileLength(temporary->fd.Get(), prepared->size)) {
        Note(request.report, {DownloadFailure::WriteFailed, 0, errno, "temporary file length"});
        return DownloadOutcome::NothingFetched;
    }
    LogMessage("file created: %s\n", temporary->path.c_str());
    const std::string resumePath = temporary->path + ".cfg";
    LogMessage("cfg file created: %s\n", resumePath.c_str());

    if (request.mode == DownloadMode::Segmented)
        return RunSegmented(request, sources, *prepared, *temporary, resumePath, target);
    return RunSingleStream(request, sources, *prepared, *temporary, target);
}

DownloadOutcome DownloadRangeToMemory(const RangeRequest& request, std::vector<std::uint8_t>& buffer) {
    if (request.report) *request.report = {};
    Sources sources(request.url, request.servers, request.servedBy);
    auto prepared = Prepare(sources, request.limits, request.stop, request.report);
    if (!prepared)
        return request.stop.stop_requested() ? DownloadOutcome::Stopped : DownloadOutcome::NothingFetched;
    const std::uint64_t size = prepared->size;
    if (request.offset > size || request.length > size - request.offset) {
        LogMessage("bytes %llu+%llu lie outside the file of %llu bytes",
                   static_cast<unsigned long long>(request.offset),
                   static_cast<unsigned long long>(request.length),
                   static_cast<unsigned long long>(size));
        Note(request.report, {DownloadFailure::BadResponse, 0, 0, "range outside the file"});
        return DownloadOutcome::NothingFetched;
    }
    buffer.assign(static_cast<std::size_t>(request.length), 0);
    std::uint64_t count = 0;
    TransferEnd end = TransferEnd::Finished;
    DownloadReport failure;
    if (request.length != 0) {
        // A slice taken over by another server goes on from the byte it reached.
        std::unique_ptr<HttpConnection> connection = std::move(prepared->connection);
        std::size_t server = prepared->server;
        std::vector<std::size_t> tried;
        while (true) {
            const ByteRange range{request.offset + count, request.length - count};
            LogMessage("require %s\n", RangeHeaderLine(range).c_str());
            MemorySink sink(buffer, request.progress, count);
            std::string detail;
            end = connection->Get(range, size, sink, &detail);
            LogTransferEnd(end, detail, range, FinishLine(range.first, std::to_string(range.Last())));
            if (sink.Count() != count) sources.Served(server);
            count = sink.Count();
            if (count == request.length || end == TransferEnd::Stopped || request.stop.stop_requested()) break;
            failure.Note(connection->Failure());
            sources.Set().NoteFailure(server);
            tried.push_back(server);
            const std::optional<std::size_t> next = sources.Next(tried);
            if (!next) break;
            LogMove("slice", sources, server, *next, request.offset + count);
            server = *next;
            connection = std::make_unique<HttpConnection>(sources.Url(server), request.limits, request.stop);
        }
    } else {
        LogMessage("require %s\n", RangeHeaderLine(ByteRange{request.offset, 0}).c_str());
    }
    if (count == size) LogMessage("file buffer complete\n");
    if (count == request.length) return DownloadOutcome::Complete;
    if (end == TransferEnd::Stopped) return DownloadOutcome::Stopped;
    Note(request.report, failure);
    Note(request.report, {DownloadFailure::BadResponse, 0, 0, "short body"});
    return DownloadOutcome::Incomplete;
}
