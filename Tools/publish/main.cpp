// launcher-publish: what a channel operator runs to publish a game version for the launcher.
//
//   launcher-publish --version V --input <game folder> --output <folder>
//                    [--key <secret key file>] [--compress auto|always|never] [--x64] [--no-chunks] [--base-version V]
//   launcher-publish keygen <secret key file> <public key file>
//   launcher-publish sign <file> --key <secret key file>
//   launcher-publish next-update-name <launcher | build folder>
#include <unistd.h>

#include <filesystem>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LauncherModule/Update/VersionStamp.h"
#include "Publisher.h"

namespace {

// Prints to standard error and returns nothing, so each caller picks its own exit status: 2 after
// bad arguments, 0 after an explicit --help.
void Usage() {
    std::fputs(
        "usage:\n"
        "  launcher-publish --version V --input <game folder> --output <folder>\n"
        "                   [--key <secret key file>] [--compress auto|always|never] [--x64] [--no-chunks] [--base-version V]\n"
        "  launcher-publish keygen <secret key file> <public key file>\n"
        "  launcher-publish sign <file> --key <secret key file>\n"
        "  launcher-publish next-update-name <launcher | build folder>\n",
        stderr);
}

// A one-line bar on standard error, redrawn at most ten times a second.
class ProgressBar {
public:
    // When disabled, Show returns at once, so no drawing code runs at all.
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    void Show(const PublishProgress& progress) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // The call that reports every file done always draws, even within 100 ms of the previous
        // draw, so the bar ends on its true value and gets its closing newline; with zero files
        // the very first call is that last one.
        const bool last = progress.filesDone == progress.filesTotal;
        if (!last && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        // With nothing to measure, the bar stays empty until the last call and then shows full;
        // otherwise it is bytesDone / bytesTotal, e.g. 3 MiB of 12 MiB gives 0.25.
        const double fraction = progress.bytesTotal == 0
                                    ? (last ? 1.0 : 0.0)
                                    : static_cast<double>(progress.bytesDone) / progress.bytesTotal;
        constexpr int kWidth = 40;
        // Truncation toward zero: 0.25 of 40 gives 10 '#' then 30 '.', and the bar is all '#' only
        // once the fraction reaches 1.
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(filled, '#');
        bar.resize(kWidth, '.');
        // The leading carriage return makes each draw overwrite the previous one on the same line;
        // the percentage is truncated too, so 0.999 prints 99%.
        std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu files", bar.c_str(),
                     static_cast<int>(fraction * 100), progress.filesDone, progress.filesTotal);
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    // Starts at the clock's epoch, so the first Show draws immediately.
    std::chrono::steady_clock::time_point lastDraw_{};
};

// Options may come in any order and a repeated option's last value wins; every option except the
// two flags takes the next argument as its value, even one that starts with "--".
int RunPublish(const std::vector<std::string>& args) {
    PublishOptions options;
    bool haveVersion = false, haveInput = false, haveOutput = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--x64") {
            options.x64 = true;
        } else if (arg == "--no-chunks") {
            options.chunkIndex = false;
        } else if (!hasValue) {
            std::fprintf(stderr, "launcher-publish: %s needs a value\n", arg.c_str());
            Usage();
            return 2;
        } else if (arg == "--version") {
            options.version = args[++i];
            haveVersion = true;
        } else if (arg == "--input") {
            options.input = args[++i];
            haveInput = true;
        } else if (arg == "--output") {
            options.output = args[++i];
            haveOutput = true;
        } else if (arg == "--base-version") {
            options.baseVersion = args[++i];
        } else if (arg == "--key") {
            options.secretKey = args[++i];
        } else if (arg == "--compress") {
            const std::string& mode = args[++i];
            if (mode == "auto") options.compress = CompressMode::Auto;
            else if (mode == "always") options.compress = CompressMode::Always;
            else if (mode == "never") options.compress = CompressMode::Never;
            else {
                std::fprintf(stderr, "launcher-publish: --compress takes auto, always or never\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "launcher-publish: unknown option %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    // Presence is what counts: "--version" with an empty string satisfies it.
    if (!haveVersion || !haveInput || !haveOutput) {
        Usage();
        return 2;
    }

    // The bar is drawn only when standard error is a terminal, so redirected output gets no
    // carriage-return lines.
    ProgressBar bar(::isatty(STDERR_FILENO) == 1);
    // The lambda holds a reference to bar, which outlives the Publish call it is used in.
    options.progress = [&bar](const PublishProgress& progress) { bar.Show(progress); };
    auto result = Publish(options);
    if (!result) {
        std::fprintf(stderr, "launcher-publish: %s\n", result.error().c_str());
        return 1;
    }
    const PublishSummary& summary = result.value();
    // Stored size as a percentage of original size, e.g. 30 MB stored of 120 MB prints 25.0%; an
    // empty game folder prints 100% rather than dividing by zero.
    const double ratio = summary.originalBytes == 0
                             ? 100.0
                             : 100.0 * static_cast<double>(summary.storedBytes) / summary.originalBytes;
    std::printf("%s: %zu files (%zu compressed), %llu bytes stored of %llu original (%.1f%%), "
                "package crc %08x, %s\n",
                summary.setName.c_str(), summary.files, summary.compressedFiles,
                static_cast<unsigned long long>(summary.storedBytes),
                static_cast<unsigned long long>(summary.originalBytes), ratio, summary.packageCrc,
                summary.signedManifest ? "signed" : "unsigned");
    // Keyed on the option, not on the summary, so the chunk line appears whenever chunks were
    // requested, even with zero new chunks.
    if (options.chunkIndex)
        std::printf("chunk index: %llu chunks, %llu new in the store (%llu bytes), the rest already stored\n",
                    static_cast<unsigned long long>(summary.chunks), static_cast<unsigned long long>(summary.newChunks),
                    static_cast<unsigned long long>(summary.newStoredBytes));
    for (const auto& path : summary.written) std::printf("  wrote %s\n", path.c_str());
    return 0;
}

// GenerateKeyPair never replaces existing files, so rerunning with the same names exits with
// status 1 instead of overwriting a key.
int RunKeygen(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        Usage();
        return 2;
    }
    const Status status = GenerateKeyPair(args[0], args[1]);
    if (!status) {
        std::fprintf(stderr, "launcher-publish: %s\n", status.error().c_str());
        return 1;
    }
    std::printf("secret key: %s (keep it private)\npublic key: %s (the channel's content key)\n",
                args[0].c_str(), args[1].c_str());
    return 0;
}

int RunSign(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[1] != "--key") {
        Usage();
        return 2;
    }
    const Status status = SignFile(args[0], args[2]);
    if (!status) {
        std::fprintf(stderr, "launcher-publish: %s\n", status.error().c_str());
        return 1;
    }
    std::printf("wrote %s.sig\n", args[0].c_str());
    return 0;
}

// The name under which the next update of a built launcher is published: its file name
// with (its version + 1) before the extension, from the version stamp it carries. A build
// folder stands for the Launcher in it.
int RunNextUpdateName(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        Usage();
        return 2;
    }
    std::filesystem::path launcher = args[0];
    std::error_code error;
    // If is_directory fails, e.g. for a missing path, the error is kept in `error` and the path is
    // used as given, leaving the stamp reader to report the problem.
    if (std::filesystem::is_directory(launcher, error)) launcher /= "Launcher";
    const VersionStamp stamp = ReadVersionStamp(launcher.string());
    if (stamp.status != VersionStampStatus::Found) {
        std::fprintf(stderr, "launcher-publish: %s %s\n", launcher.string().c_str(),
                     DescribeVersionStamp(stamp).c_str());
        return 1;
    }
    // Example: "build/Launcher.exe" stamped with version 41 prints "Launcher42.exe"; a build
    // folder prints "Launcher42", since "Launcher" has no extension.
    std::printf("%s%lld%s\n", launcher.stem().string().c_str(), stamp.version + 1,
                launcher.extension().string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        Usage();
        // Running with no arguments is an error (2), while an explicit help request succeeds (0).
        return args.empty() ? 2 : 0;
    }
    // Subcommands are recognised only as the first argument, and each receives the arguments after
    // it.
    if (args[0] == "keygen") return RunKeygen({args.begin() + 1, args.end()});
    if (args[0] == "sign") return RunSign({args.begin() + 1, args.end()});
    if (args[0] == "next-update-name") return RunNextUpdateName({args.begin() + 1, args.end()});
    // Anything else, including an option in first place, is parsed as a publish run.
    return RunPublish(args);
}
