/*
 * Parses the options shared by update and verify, runs the launcher's task runner without a
 * window, and turns how the run ended into an exit code. RunTaskCommand builds TaskSettings from
 * the channel's values with the command-line options laid over them, starts LauncherTaskRunner,
 * and polls it every 100 ms until its report no longer says NotRun. While polling it smooths a
 * download speed and, on a terminal without --verbose, redraws one progress line in place.
 * Afterwards it checks every manifest entry again with CheckEntries at the chosen depth, and
 * returns kExitOk only when none is stale.
 */
#include "TaskCommandSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "App/Channel/ChannelValues.h"
#include "Common/Log.h"
#include "CommandTable.h"
#include "Console.h"
#include "Interrupt.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Delta/DeltaSummary.h"
#include "LauncherModule/Task/TaskRunner.h"
#include "ProgressBar.h"

namespace {

// Maps the runner's phase number to the word shown on the progress line; any phase not listed
// prints as "?".
const char* PhaseName(int phase) {
    switch (phase) {
        case PhaseIdle: return "idle";
        case PhaseConnecting: return "connecting";
        case PhaseChecking: return "checking";
        case PhaseDownloading: return "downloading";
        case PhaseDone: return "done";
        default: return "?";
    }
}

}  // namespace

// Exactly one positional argument, the version, is required. The parse fails on a flag whose value
// is missing, on any other argument starting with '-', on a second positional argument, or when no
// version was given. Later flags overwrite earlier ones, except --mirror, which appends. Example:
// "1.2 --dir /g --deep" sets version "1.2", folder "/g" and depth Deep, and returns true.
bool ParseTaskOptions(std::span<const std::string_view> args, TaskCommandOptions& options) {
    bool haveVersion = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Takes the next argument by advancing the loop index itself, so the value is not read
        // again as a positional argument; it fails when the flag is the last argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (arg == "--base-url") {
            if (!value(options.baseUrl)) return false;
        } else if (arg == "--mirror") {
            std::string mirror;
            if (!value(mirror) || mirror.empty()) return false;
            // Gives each mirror a trailing slash so that names can be appended to it directly; an
            // empty mirror is a usage error.
            if (mirror.back() != '/') mirror += '/';
            options.mirrors.push_back(std::move(mirror));
        } else if (arg == "--dir") {
            if (!value(options.folder)) return false;
        } else if (arg == "--public-key") {
            if (!value(options.publicKey)) return false;
            options.publicKeyGiven = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--no-delta") {
            options.delta = false;
        } else if (arg == "--deep") {
            options.depth = CheckDepth::Deep;
        } else if (!arg.empty() && arg.front() == '-') {
            return false;
        } else if (!haveVersion) {
            options.version = arg;
            haveVersion = true;
        } else {
            return false;
        }
    }
    return haveVersion;
}

// Only the downloading phase adds bytes, rate and ETA. The ETA is the remaining bytes divided by
// the rate, truncated to whole seconds and shown as minutes:seconds; minutes are not capped.
// Example: 40 MiB total, 5 MiB done, 5 MiB/s gives 7 s, "ETA 0:07"; 3725 s gives "62:05".
std::string FormatTaskProgress(int phase, std::uint64_t done, std::uint64_t total, double bytesPerSecond) {
    std::string line = PhaseName(phase);
    if (phase != PhaseDownloading) return line;
    line += "  " + FormatBytes(static_cast<double>(done)) + " / " + FormatBytes(static_cast<double>(total)) + "  " +
            FormatBytes(bytesPerSecond) + "/s";
    // Skipped when there is no rate yet, which would divide by zero, and when done has reached
    // total, which would wrap the unsigned subtraction.
    if (bytesPerSecond > 0 && total > done) {
        const auto seconds = static_cast<unsigned long long>(static_cast<double>(total - done) / bytesPerSecond);
        char eta[48];
        std::snprintf(eta, sizeof eta, "  ETA %llu:%02llu", seconds / 60, seconds % 60);
        line += eta;
    }
    return line;
}

// Both manifest failures share one exit code, and Done and LocalGame both count as success.
// NotRun, NoThread and any value not listed fall through to kExitFailed.
int ExitCodeOf(RunEnd end) {
    switch (end) {
        case RunEnd::ServerUnreachable: return kExitUnreachable;
        case RunEnd::HttpStatus: return kExitHttpStatus;
        case RunEnd::Stalled: return kExitStalled;
        case RunEnd::DiskFull: return kExitDiskFull;
        case RunEnd::NoSpace: return kExitNoSpace;
        case RunEnd::ManifestRefused:
        case RunEnd::ManifestUndecodable: return kExitManifestRefused;
        case RunEnd::SetRefused: return kExitSetRefused;
        case RunEnd::ContentRefused: return kExitContentRefused;
        case RunEnd::Stopped: return kExitInterrupted;
        case RunEnd::Done:
        case RunEnd::LocalGame: return kExitOk;
        case RunEnd::NotRun:
        case RunEnd::NoThread: break;
    }
    return kExitFailed;
}

int RunTaskCommand(const TaskCommandOptions& options, TaskSettings::Mode mode) {
    std::error_code error;
    const std::filesystem::path folder =
        options.folder.empty() ? std::filesystem::current_path() : std::filesystem::absolute(options.folder);
    // Only an update creates the folder, and a verify needs it to exist already. A failed create
    // is left to the is_directory check below.
    if (mode == TaskSettings::Mode::Update) std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "launcher-cli: %s is not a folder\n", folder.c_str());
        return kExitFailed;
    }

    // The launcher's own settings, with what the command line names instead.
    TaskSettings settings = ChannelTaskSettings();
    settings.launcherFolder = ToNativeFolder(Utf8ToWide(folder.string()));
    // --base-url alone drops the channel's mirrors. Any --mirror values then replace the mirror
    // list, so both flags together keep the mirrors given on the command line.
    if (!options.baseUrl.empty()) {
        settings.resourceBaseUrl = options.baseUrl;
        settings.resourceMirrors.clear();
    }
    if (!options.mirrors.empty()) settings.resourceMirrors = options.mirrors;
    // The base URL gets a trailing slash, whether it came from the channel or from the command
    // line.
    if (!settings.resourceBaseUrl.empty() && settings.resourceBaseUrl.back() != '/') settings.resourceBaseUrl += '/';
    // The flag decides, not whether the string is empty, so an explicitly given empty key still
    // replaces the channel's key.
    if (options.publicKeyGiven) settings.publicKeyHex = options.publicKey;
    settings.mode = mode;
    settings.deepCheck = options.depth == CheckDepth::Deep;
    settings.delta = options.delta;

    Console console(options.verbose);
    // Held in an optional so the watch can be destroyed at a chosen point once the runner has
    // finished, rather than at the end of the function.
    std::optional<InterruptWatch> interrupts(std::in_place);

    LauncherTaskRunner runner;
    runner.Start(Utf8ToWide(options.version), settings);
    // No drawing with --verbose, because the log goes to the same terminal, and none when the
    // console is not a terminal.
    const bool drawing = !options.verbose && ::isatty(console.Fd()) == 1;
    auto last = std::chrono::steady_clock::now();
    std::uint64_t lastDone = 0;
    double speed = 0;
    bool drawn = false;
    // An interrupt only asks the runner to stop. The loop keeps polling until the runner itself
    // reports an end, which is then Stopped or whatever it reached first.
    while (true) {
        const TaskRunReport report = runner.Report();
        if (report.end != RunEnd::NotRun) break;
        if (interrupts->Interrupted()) runner.Stop();
        const TaskProgressValues progress = runner.Progress();
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        // The speed is sampled over windows of at least 0.5 s and smoothed 70/30. Example: with 4
        // MiB/s so far and a window measuring 6 MiB/s, the new speed is 0.7*4 + 0.3*6 = 4.6 MiB/s.
        // When the speed is 0, the sample is taken as it is. If done went backwards, the window is
        // skipped but the baseline is still reset.
        if (seconds >= 0.5) {
            if (progress.done >= lastDone) {
                const double current = static_cast<double>(progress.done - lastDone) / seconds;
                speed = speed == 0 ? current : 0.7 * speed + 0.3 * current;
            }
            last = now;
            lastDone = progress.done;
        }
        if (drawing) {
            std::string line = FormatTaskProgress(runner.Phase(), progress.done, progress.total, speed);
            if (progress.setBytes > 0)
                line += "  (" + FormatDeltaLine(progress.total, progress.setBytes, progress.reusedBytes,
                                                progress.rebuiltBytes) + ")";
            // "\r" goes back to the start of the line and "\x1b[K" erases the rest of it, so a
            // shorter line leaves no characters from the longer one before it.
            console.Print("\r" + line + "\x1b[K");
            drawn = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    runner.Wait();
    // Redraws the final state with a newline so that the last progress line stays on screen above
    // the messages that follow.
    if (drawn) console.Print("\r" + FormatTaskProgress(runner.Phase(), runner.Progress().done, runner.Progress().total, speed) + "\x1b[K\n");
    interrupts.reset();

    const TaskRunReport report = runner.Report();
    const char* command = mode == TaskSettings::Mode::Update ? "update" : "verify";
    if (report.end == RunEnd::Stopped) {
        console.Print(std::string(command) + ": stopped\n");
        return kExitInterrupted;
    }
    // A run that ended Done without reading a manifest is still a failure, with kExitFailed; every
    // other failing end maps through ExitCodeOf. The HTTP status is added when it is non-zero, and
    // the log path when one is known.
    if (report.end != RunEnd::Done || !report.manifestRead) {
        std::string message = std::string(command) + ": " +
                              (report.end == RunEnd::Done ? "no manifest could be read" : RunEndName(report.end));
        if (report.end == RunEnd::HttpStatus && report.httpStatus != 0)
            message += " " + std::to_string(report.httpStatus);
        if (!report.failure.empty()) message += " (" + report.failure + ")";
        const std::string logPath = LogFilePath();
        if (!logPath.empty()) message += "\nlog: " + logPath;
        console.Print(message + "\n");
        return report.end == RunEnd::Done ? kExitFailed : ExitCodeOf(report.end);
    }

    // Afterwards every entry must be current, whatever the run found on its way, checked as
    // deeply as the run checked.
    const std::vector<FileState> states =
        CheckEntries(report.manifestList, settings.launcherFolder, {}, 0, options.depth);
    // Relies on CheckEntries returning one state per manifest entry, in the same order, since
    // states[i] names manifestList[i].
    std::size_t stale = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] == FileState::Current) continue;
        ++stale;
        console.Print("stale: " + WideToUtf8(report.manifestList[i].name) + "\n");
    }
    // The delta cost is printed even when no progress line was drawn. A run that fell back to a
    // whole fetch says why instead.
    if (report.fetch == FetchKind::Delta) {
        // Said whether or not the console draws progress: what the update cost.
        console.Print(std::string(command) + ": " +
                      FormatDeltaLine(report.deltaFetchBytes, report.setBytes, report.deltaReusedBytes,
                                      report.deltaTargetBytes) +
                      " (" + std::to_string(report.deltaRequestsMade) + " requests)\n");
    } else if (!report.deltaFallback.empty()) {
        console.Print(std::string(command) + ": fetched without the chunk index: " + report.deltaFallback + "\n");
    }
    char summary[160];
    std::snprintf(summary, sizeof summary, "%s: %zu entries, %zu stale\n", command, report.manifestList.size(), stale);
    console.Print(summary);
    // Success needs every entry current even after a normal end, so a run that left stale files
    // exits with kExitFailed.
    return stale == 0 ? kExitOk : kExitFailed;
}
