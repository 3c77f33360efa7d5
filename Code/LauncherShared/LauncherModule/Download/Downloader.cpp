#include "LauncherModule/Download/Downloader.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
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

struct Prepared {
    std::unique_ptr<HttpConnection> connection;
    std::uint64_t size = 0;
};

// Records a failure in the caller's report, if it gave one; the first one stays.
void Note(DownloadReport* report, const DownloadReport& failure) {
    if (report) report->Note(failure);
}

// The steps every mode begins with: split the URL, take the session, learn the size.
std::optional<Prepared> Prepare(const std::string& url, const DownloadLimits& limits,
                                std::stop_token stop, DownloadReport* report) {
    if (!IsDownloadableUrl(url)) {
        Note(report, {DownloadFailure::BadResponse, 0, 0, "not an http(s) URL"});
        return std::nullopt;
    }
    const bool gInternetConnect = HttpSessionReady();
    if (!LAUNCHER_CHECK(gInternetConnect, kSource)) {
        Note(report, {DownloadFailure::Unreachable, 0, 0, "no HTTP session"});
        return std::nullopt;
    }
    Prepared prepared;
    prepared.connection = std::make_unique<HttpConnection>(url, limits, stop);
    if (!prepared.connection->Ready()) {
        Note(report, {DownloadFailure::Unreachable, 0, 0, "no connection"});
        return std::nullopt;
    }
    const auto size = prepared.connection->QuerySize();
    if (!size) {
        if (prepared.connection->Failure().Failed())
            LogMessage("size of %s unknown: %s", url.c_str(), prepared.connection->Failure().Describe().c_str());
        Note(report, prepared.connection->Failure());
        return std::nullopt;
    }
    prepared.size = *size;
    LogMessage("file size: %d\n", Low32(prepared.size));
    return prepared;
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
    TransferEnd end = TransferEnd::Finished;
    DownloadReport failure;
};

void RunSegment(DownloadSegment& segment, SharedSegmentFiles& shared, const std::string& url,
                const DownloadLimits& limits, std::stop_token stop, std::uint64_t fileSize) {
    const ByteRange range{segment.position, segment.remaining};
    const std::uint64_t begin = segment.position;
    LogMessage("require %s\n", RangeHeaderLine(range).c_str());
    const std::string finish = FinishLine(begin, std::to_string(Low32(range.Last())));
    if (range.Empty()) {
        // An empty segment (files under four bytes) has nothing to ask for.
        LogText(finish);
        return;
    }
    HttpConnection connection(url, limits, stop);
    SegmentSink sink(shared, segment.index, segment.position, segment.remaining);
    std::string detail;
    segment.end = connection.Get(range, fileSize, sink, &detail);
    segment.position = sink.Position();
    segment.remaining = sink.Remaining();
    segment.failure = connection.Failure();
    if (!segment.failure.Failed() && segment.end != TransferEnd::Stopped && segment.remaining != 0)
        segment.failure = {DownloadFailure::BadResponse, 0, 0, "short body"};
    LogTransferEnd(segment.end, detail, range, finish);
}

// Moves the finished temporary file over the local name; true when the file is there.
bool ReplaceTarget(const std::string& temporary, const std::string& target) {
    RemovePath(target);
    LogMessage("deleting original file %s", target.c_str());
    RenamePath(temporary, target);
    LogMessage("renaming %s to %s", temporary.c_str(), target.c_str());
    return PathExists(target);
}

DownloadOutcome RunSegmented(const DownloadRequest& request, const Prepared& prepared,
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
    std::array<DownloadSegment, kSegmentCount> segments;
    for (int i = 0; i < kSegmentCount; ++i)
        segments[i] = DownloadSegment{ranges[i].first, ranges[i].length, i, TransferEnd::Finished, {}};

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
                           std::cref(request.url), std::cref(request.limits), request.stop, size)) {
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
        Note(request.report, segment.failure);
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

DownloadOutcome RunSingleStream(const DownloadRequest& request, Prepared& prepared,
                                OpenedFile& temporary, const std::string& target) {
    const std::uint64_t size = prepared.size;
    const ByteRange range{0, size};
    std::uint64_t count = 0;
    if (!range.Empty()) {
        LogMessage("require %s\n", RangeHeaderLine(range).c_str());
        StreamFileSink sink(temporary.fd.Get(), size, request.progress);
        std::string detail;
        const TransferEnd end = prepared.connection->Get(range, size, sink, &detail);
        count = sink.Count();
        LogTransferEnd(end, detail, range, FinishLine(0, std::to_string(range.Last())));
        if (end == TransferEnd::Stopped && count != size) return DownloadOutcome::Stopped;
        Note(request.report, prepared.connection->Failure());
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
    LogMessage("downloading %s\n", request.url.c_str());
    if (request.report) *request.report = {};
    auto prepared = Prepare(request.url, request.limits, request.stop, request.report);
    if (!prepared)
        return request.stop.stop_requested() ? DownloadOutcome::Stopped : DownloadOutcome::NothingFetched;
    if (request.fileSize) request.fileSize->store(prepared->size);
    if (prepared->size > kLargestDownload) {
        LogMessage("file size %llu refused: files of 4 GiB and more are not supported",
                   static_cast<unsigned long long>(prepared->size));
        Note(request.report, {DownloadFailure::BadResponse, 0, 0, "file of 4 GiB or more"});
        return DownloadOutcome::NothingFetched;
    }

    const std::string localName = LocalFileName(request.url);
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
        return RunSegmented(request, *prepared, *temporary, resumePath, target);
    return RunSingleStream(request, *prepared, *temporary, target);
}

DownloadOutcome DownloadRangeToMemory(const RangeRequest& request, std::vector<std::uint8_t>& buffer) {
    if (request.report) *request.report = {};
    auto prepared = Prepare(request.url, request.limits, request.stop, request.report);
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
    const ByteRange range{request.offset, request.length};
    LogMessage("require %s\n", RangeHeaderLine(range).c_str());
    MemorySink sink(buffer, request.progress);
    TransferEnd end = TransferEnd::Finished;
    if (!range.Empty()) {
        std::string detail;
        end = prepared->connection->Get(range, size, sink, &detail);
        LogTransferEnd(end, detail, range,
                       FinishLine(request.offset, std::to_string(range.Last())));
    }
    if (sink.Count() == size) LogMessage("file buffer complete\n");
    if (sink.Count() == request.length) return DownloadOutcome::Complete;
    if (end == TransferEnd::Stopped) return DownloadOutcome::Stopped;
    Note(request.report, prepared->connection->Failure());
    Note(request.report, {DownloadFailure::BadResponse, 0, 0, "short body"});
    return DownloadOutcome::Incomplete;
}
