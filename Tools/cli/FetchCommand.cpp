// launcher-cli fetch <url> [--segmented] [--mirror <folder URL>]... [--out <folder>] [--verbose]
// Downloads one file the way the launcher does (one stream, or four resumable segments),
// with a progress bar on a terminal. Each --mirror names a folder that holds the same
// file: the download spreads over them and moves off one that fails, as the launcher's does. Ctrl-C stops the download cleanly: a segmented one
// continues where it stopped when the same command runs again.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/Log.h"
#include "CommandTable.h"
#include "Console.h"
#include "LauncherPX/ChannelSettingsAccess.h"
#include "Interrupt.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Download/Downloader.h"
#include "LauncherModule/Files/FileUtil.h"
#include "ProgressBar.h"

namespace {

struct FetchOptions {
    std::string url;
    DownloadMode mode = DownloadMode::SingleStream;
    std::string folder;
    std::vector<std::string> mirrors;
    bool verbose = false;
};

// Takes flags in any order around exactly one URL. An unknown dash option, a second URL or no URL
// at all returns false, and so does a --mirror or --out with nothing after it. --out takes the
// next argument even when it starts with a dash.
bool ParseOptions(std::span<const std::string_view> args, FetchOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--segmented") {
            options.mode = DownloadMode::Segmented;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--mirror") {
            // An empty mirror is refused here because back() below needs at least one character.
            if (i + 1 >= args.size() || args[i + 1].empty()) return false;
            std::string mirror(args[++i]);
            if (mirror.back() != '/') mirror += '/';
            options.mirrors.push_back(std::move(mirror));
        } else if (arg == "--out") {
            if (i + 1 >= args.size()) return false;
            // An empty --out value is allowed and leaves the current folder in use.
            options.folder = args[++i];
        } else if (!arg.empty() && arg.front() == '-') {
            return false;
        } else if (options.url.empty()) {
            options.url = arg;
        } else {
            return false;
        }
    }
    return !options.url.empty();
}

int RunFetch(std::span<const std::string_view> args) {
    FetchOptions options;
    if (!ParseOptions(args, options)) {
        std::fprintf(stderr, "usage: launcher-cli fetch <url> [--segmented] [--mirror <folder URL>]... [--out <folder>] "
                             "[--verbose]\n");
        return kExitUsage;
    }
    std::error_code error;
    const std::filesystem::path folder =
        options.folder.empty() ? std::filesystem::current_path() : std::filesystem::absolute(options.folder);
    // The error is not checked here: is_directory below catches both a failed create and a path
    // that names a file.
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "launcher-cli: %s is not a folder\n", folder.c_str());
        return kExitFailed;
    }

    // The download thread writes these counters and the drawing loop reads them, so they are
    // atomics.
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::stop_source stop;
    // The URL's folder first, then the mirrors.
    std::string fileName;
    // With mirrors, the request carries only the file name that ForUrl split off plus the folder
    // set. Without mirrors, the full URL goes out alone and servers is never attached.
    std::vector<std::string> bases{MirrorSet::ForUrl(options.url, &fileName).Base(0)};
    bases.insert(bases.end(), options.mirrors.begin(), options.mirrors.end());
    MirrorSet servers(bases);
    DownloadRequest request;
    request.url = options.url;
    if (!options.mirrors.empty()) {
        request.url = fileName;
        request.servers = &servers;
    }
    request.mode = options.mode;
    request.folder = Utf8ToWide(folder.string());
    request.progress = &done;
    request.fileSize = &total;
    request.stop = stop.get_token();
    request.limits = ChannelDownloadLimits();
    DownloadReport failure;
    request.report = &failure;

    // Made before the worker starts, so without --verbose the log lines the download writes to
    // standard error go to /dev/null from its first step.
    Console console(options.verbose);
    // Held in an optional so it can be dropped at the reset below, which gives SIGINT and SIGTERM
    // their default action again before the result is printed.
    std::optional<InterruptWatch> interrupts(std::in_place);

    std::atomic<bool> finished{false};
    // Read only after the download has returned and the worker has joined, so a plain variable is
    // enough.
    DownloadOutcome outcome = DownloadOutcome::NothingFetched;
    std::jthread worker;
    // If no thread can be started, the download runs to its end right here. finished is then
    // already true, so the drawing loop below is skipped.
    if (!StartThread(worker, "fetch", [&] {
            outcome = DownloadToFile(request);
            finished.store(true);
        })) {
        // No progress bar then: the download runs here.
        outcome = DownloadToFile(request);
        finished.store(true);
    }
    // With --verbose the bar gets -1, which is not a terminal, so it draws nothing and the log
    // lines stay whole.
    ProgressBar bar(options.verbose ? -1 : console.Fd());
    // Polls every 20 ms. An interrupt only requests a stop through the token, and the loop keeps
    // drawing until DownloadToFile returns.
    while (!finished.load()) {
        if (interrupts->Interrupted()) stop.request_stop();
        bar.Update(done.load(), total.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.join();
    // One last draw shows the final counts before Finish ends the line.
    bar.Update(done.load(), total.load());
    bar.Finish();
    interrupts.reset();

    const std::string name = LocalFileName(options.url);
    std::string message = std::string("fetch: ") + DownloadOutcomeName(outcome);
    if (outcome == DownloadOutcome::Complete) message += ": " + (folder / name).string();
    if (outcome == DownloadOutcome::Stopped && options.mode == DownloadMode::Segmented)
        message += " (run the same command again to continue)";
    // Failure details are added only for outcomes other than Complete and Stopped, and only when
    // the report recorded a failure.
    if (outcome != DownloadOutcome::Complete && outcome != DownloadOutcome::Stopped && failure.Failed()) {
        message += ": " + failure.Describe();
        if (options.mode == DownloadMode::Segmented && outcome == DownloadOutcome::Incomplete)
            message += " (run the same command again to continue)";
    }
    const std::string logPath = LogFilePath();
    // The log path is added to every result except Complete.
    if (!logPath.empty() && outcome != DownloadOutcome::Complete) message += "\nlog: " + logPath;
    console.Print(message + "\n");

    // Complete gives 0 and Stopped gives 130. Every other outcome is mapped by its failure kind,
    // and None falls through to kExitFailed.
    switch (outcome) {
        case DownloadOutcome::Complete: return kExitOk;
        case DownloadOutcome::Stopped: return kExitInterrupted;
        default: break;
    }
    switch (failure.failure) {
        case DownloadFailure::Unreachable: return kExitUnreachable;
        case DownloadFailure::HttpStatus:
        case DownloadFailure::BadResponse: return kExitHttpStatus;
        case DownloadFailure::Stalled: return kExitStalled;
        case DownloadFailure::WriteFailed: return kExitDiskFull;
        case DownloadFailure::None: break;
    }
    return kExitFailed;
}

const CommandRegistrar kFetch{{"fetch", "fetch <url> [--segmented] [--mirror <folder URL>]... [--out <folder>]",
                               "downloads a file as the launcher does (--verbose shows the log)",
                               RunFetch}};

}  // namespace
