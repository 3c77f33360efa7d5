#include "LauncherModule/Update/SelfUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "Common/Log.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Download/ByteRange.h"
#include "LauncherModule/Download/Downloader.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Update/ProcessStarter.h"
#include "LauncherModule/Update/UpdateSignature.h"
#include "LauncherModule/Update/VersionStamp.h"

namespace {

std::u16string DecimalText(long long value) { return Utf8ToWide(std::to_string(value)); }

using CheckClock = std::chrono::steady_clock;

// Runs work(stop) and asks it to stop when the whole check's time is up at `end`. Without a
// watchdog thread the work still ends by its own connect and speed limits.
template <typename Work>
auto WithinCheckTime(CheckClock::time_point end, Work work) {
    std::stop_source stop;
    std::mutex lock;
    std::condition_variable_any wake;
    std::jthread watchdog;
    (void)StartThread(watchdog, "update watchdog", [&](std::stop_token finished) {
        std::unique_lock guard(lock);
        const auto done = [&] { return finished.stop_requested(); };
        if (!wake.wait_until(guard, finished, end, done)) stop.request_stop();
    });
    auto result = work(stop.get_token());
    watchdog.request_stop();
    return result;
}

DownloadLimits TransferLimits(const UpdateCheckLimits& limits) {
    DownloadLimits transfer;
    transfer.connectTimeoutSeconds = limits.connectTimeoutSeconds;
    transfer.lowSpeedBytesPerSecond = limits.lowSpeedBytesPerSecond;
    transfer.lowSpeedSeconds = limits.lowSpeedSeconds;
    return transfer;
}

// Fetches one file (a name below the servers' bases) into the folder in a single stream,
// within the check's limits and before the check's end.
DownloadOutcome FetchWithinLimits(MirrorSet& servers, const std::string& name, const std::u16string& folder,
                                  const UpdateCheckLimits& limits, CheckClock::time_point end) {
    return WithinCheckTime(end, [&](std::stop_token stop) {
        DownloadRequest request;
        request.url = name;
        request.servers = &servers;
        request.mode = DownloadMode::SingleStream;
        request.folder = folder;
        request.stop = stop;
        request.limits = TransferLimits(limits);
        return DownloadToFile(request);
    });
}

// The HEAD answer for the update from the first server in the set's order that gives one,
// within the check's limits; nothing when there is none. A server that gives none goes
// behind the others.
std::optional<RemoteFileIdentity> OfferedUpdate(MirrorSet& servers, const std::string& name,
                                                const UpdateCheckLimits& limits, CheckClock::time_point end) {
    if (!HttpSessionReady()) return std::nullopt;
    return WithinCheckTime(end, [&](std::stop_token stop) -> std::optional<RemoteFileIdentity> {
        for (const std::size_t server : servers.Order()) {
            if (stop.stop_requested()) break;
            HttpConnection connection(servers.Url(server, name), TransferLimits(limits), stop);
            std::optional<RemoteFileIdentity> identity;
            if (connection.Ready()) identity = connection.QueryIdentity();
            if (identity) return identity;
            servers.NoteFailure(server);
        }
        return std::nullopt;
    });
}

// The record of a refused update: two lines, the size in decimal and the validator.
std::optional<RemoteFileIdentity> ReadRefusedRecord(const std::u16string& path) {
    std::FILE* file = std::fopen(NativePath(path).c_str(), "rb");
    if (!file) return std::nullopt;
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const std::string record(text, length);
    const std::size_t first = record.find('\n');
    if (first == std::string::npos || record.empty() || record.back() != '\n') return std::nullopt;
    const std::optional<std::uint64_t> size = ParseContentLength(record.substr(0, first));
    if (!size) return std::nullopt;
    return RemoteFileIdentity{*size, record.substr(first + 1, record.size() - first - 2)};
}

void WriteRefusedRecord(const std::u16string& path, const RemoteFileIdentity& refused) {
    const std::string text = std::to_string(refused.size) + "\n" + refused.validator + "\n";
    std::FILE* file = std::fopen(NativePath(path).c_str(), "wb");
    if (!file) return;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) RemoveFile(path);
}

// The downloader stores plain files; whoever may read the update may also run it.
bool MakeExecutable(const std::u16string& path) {
    struct stat info {};
    const std::string native = NativePath(path);
    if (::stat(native.c_str(), &info) != 0) return false;
    const mode_t mode = info.st_mode & 07777;
    return ::chmod(native.c_str(), mode | ((mode & 0444) >> 2)) == 0;
}

// What would keep a signed update from replacing this launcher, checked before it is run
// so that this launcher goes on normally instead: the update must carry the next version
// number (its take-over looks for that number in its own file name), and this launcher's
// folder must take the new file. Empty when nothing is in the way.
std::string WhyUpdateCannotTakeOver(const SelfUpdateContext& context, const std::u16string& updatePath) {
    const long long expected = static_cast<long long>(context.version) + 1;
    const VersionStamp stamp = ReadVersionStamp(NativePath(updatePath));
    if (stamp.status != VersionStampStatus::Found || stamp.version != expected) {
        return "it " + DescribeVersionStamp(stamp) + ", but the update of version " +
               std::to_string(context.version) + " must carry version " + std::to_string(expected) +
               " (build the update with LAUNCHER_VERSION=" + std::to_string(expected) + ")";
    }
    const std::string folder = NativePath(context.launcherFolder);
    if (::access(folder.c_str(), W_OK) != 0) {
        return "the launcher's folder " + folder + " cannot be written (" + std::strerror(errno) + ")";
    }
    return {};
}

}  // namespace

SelfUpdateStep SelectSelfUpdateStep(const std::u16string& firstArgument) {
    if (firstArgument == u"updating") return SelfUpdateStep::TakeOver;
    if (firstArgument == u"updated") return SelfUpdateStep::CleanUp;
    return SelfUpdateStep::CheckForUpdate;
}

std::u16string UpdateFileName(const std::u16string& baseName, int version,
                              const std::u16string& extension) {
    return baseName + DecimalText(static_cast<long long>(version) + 1) + extension;
}

bool RunUpdateCheck(const SelfUpdateContext& context) {
    const auto key = ParseUpdatePublicKey(context.publicKeyHex);
    if (!key) {
        // Updates are executables: without a key to check them against none is fetched.
        LogMessage("Update check skipped: the channel has no update key");
        return false;
    }
    const std::u16string updateName = UpdateFileName(context.baseName, context.version,
                                                     context.extension);
    const std::string url = context.resourceBaseUrl + WideToUtf8(updateName);
    // The resource server first, then its mirrors; what one of them fails to answer is asked
    // of the next.
    std::vector<std::string> bases{context.resourceBaseUrl};
    bases.insert(bases.end(), context.resourceMirrors.begin(), context.resourceMirrors.end());
    MirrorSet servers(bases);
    const std::string name = WideToUtf8(updateName);
    const std::u16string recordFolder = context.dataFolder.empty() ? context.launcherFolder : context.dataFolder;
    const std::u16string recordPath = recordFolder + updateName + u".refused";
    // Only a validator tells that the file is the same; a size alone is not enough.
    // The HEAD request and both transfers share the check's time.
    const CheckClock::time_point checkEnd = CheckClock::now() + context.limits.wholeCheck;
    std::optional<RemoteFileIdentity> offered = OfferedUpdate(servers, name, context.limits, checkEnd);
    if (offered && offered->validator.empty()) offered.reset();
    if (offered && ReadRefusedRecord(recordPath) == offered) {
        LogText("Update " + url + " not fetched: the same file was refused before (" + offered->validator + ")");
        return false;
    }
    LogText("Try Download " + url);
    (void)FetchWithinLimits(servers, name, context.launcherFolder, context.limits, checkEnd);

    const std::u16string updatePath = context.launcherFolder + updateName;
    const std::u16string signaturePath = updatePath + kSignatureSuffix;
    RemoveFile(signaturePath);  // never trust a signature that was lying around
    const std::uint64_t size = FileSize64(updatePath);
    if (IsFile(updatePath) && size != kNoFileSize && size > kMinimumUpdateBytes) {
        (void)FetchWithinLimits(servers, name + ".sig", context.launcherFolder, context.limits, checkEnd);
        const SignatureCheck check = CheckDetachedSignature(updatePath, signaturePath, *key);
        RemoveFile(signaturePath);
        if (check != SignatureCheck::Valid) {
            LogText("Update " + WideToUtf8(updatePath) + " not run: " +
                    DescribeSignatureCheck(check));
            if (offered && offered->size == size) {
                MakeFolderTree(recordFolder);
                WriteRefusedRecord(recordPath, *offered);
            }
        } else if (const std::string why = WhyUpdateCannotTakeOver(context, updatePath); !why.empty()) {
            LogText("Update " + WideToUtf8(updatePath) + " not run: " + why);
        } else if (MakeExecutable(updatePath)) {
            RemoveFile(recordPath);
            const StartedProcess started =
                StartDetachedProcess(updatePath, u"updating", WindowRequest::Hidden);
            if (started.Started()) return true;
        }
    }
    RemoveFile(updatePath);
    return false;
}

bool RunUpdatingStep(const SelfUpdateContext& context) {
    std::this_thread::sleep_for(context.settlePause);
    LogMessage("Run updating");
    const std::u16string versionText = DecimalText(context.version);
    const std::size_t at = context.baseName.find(versionText);
    if (at == std::u16string::npos) {
        LogText("Update not completed: the file name " + WideToUtf8(context.baseName) +
                " does not hold this launcher's version " + WideToUtf8(versionText) +
                ", so the launcher to replace is unknown; going on as " + WideToUtf8(context.executablePath));
        return false;
    }

    const std::u16string target = context.launcherFolder + context.baseName.substr(0, at) +
                                  context.extension;
    LogText("Deleting file: " + WideToUtf8(target));
    // The copy lands beside the target under a temporary name and is renamed over it, so
    // the old launcher stays in place until the new one is complete.
    LogText("Copying file: " + WideToUtf8(context.executablePath) + " to " + WideToUtf8(target));
    if (!CopyFileCreatingFolder(context.executablePath, target)) {
        const std::string why = std::strerror(errno);
        if (IsFile(target)) {
            // The old launcher is untouched: it goes on, started without arguments so that it
            // does not check for this update again at once.
            LogText("Update not completed: copying " + WideToUtf8(context.executablePath) + " to " +
                    WideToUtf8(target) + " failed (" + why + "); the old launcher goes on: Run " +
                    WideToUtf8(target));
            if (StartDetachedProcess(target, u"", WindowRequest::Shown).Started()) return true;
            LogText("Update not completed: " + WideToUtf8(target) + " cannot be started; going on as " +
                    WideToUtf8(context.executablePath));
            return false;
        }
        LogText("Update not completed: copying " + WideToUtf8(context.executablePath) + " to " +
                WideToUtf8(target) + " failed (" + why + "); going on as " + WideToUtf8(context.executablePath));
        return false;
    }
    if (!IsFile(target)) {
        LogText("Update not completed: " + WideToUtf8(target) + " is missing after the copy; going on as " +
                WideToUtf8(context.executablePath));
        return false;
    }

    LogText("Run " + WideToUtf8(target) + " updated");
    if (StartDetachedProcess(target, u"updated", WindowRequest::Shown).Started()) return true;
    LogText("Update not completed: " + WideToUtf8(target) + " cannot be started; going on as " +
            WideToUtf8(context.executablePath));
    return false;
}

bool RunPostUpdateCleanup(const SelfUpdateContext& context) {
    std::this_thread::sleep_for(context.settlePause);
    LogMessage("Run Updated");
    const std::u16string copyPath = context.launcherFolder + context.baseName +
                                    DecimalText(context.version) + context.extension;
    if (IsFile(copyPath)) {
        LogText("Deleting file: " + WideToUtf8(copyPath));
        RemoveFile(copyPath);
    }
    return true;
}
