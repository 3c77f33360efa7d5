// A stand-in launcher for the self-update and per-user tests. It runs the command-line,
// desktop-shortcut and per-user steps of the launcher's start-up in the same order and
// with the same exits, then records a "normal start" and ends.
//
// Its version number is the version stamp of its own file (VersionStamp.h), the line a
// published build carries inside: the tests append the stamp to copies of this program. The rest comes from the environment:
//   PLAYER_URL         resource server folder (ends with "/")
//   PLAYER_KEY         hex public key for updates ("" for none)
//   PLAYER_RECORD      file that receives one line per finished generation
//   PLAYER_TITLE       when set, the desktop shortcut is written under this title
//   PLAYER_USER_DATA   when set, the per-user installation runs with this data folder
//   PLAYER_REDIRECT    the redirect arguments of the per-user start
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Common/Log.h"
#include "LauncherModule/Download/Mirrors.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Update/DesktopShortcut.h"
#include "LauncherModule/Update/PerUserInstall.h"
#include "LauncherModule/Update/SelfUpdate.h"
#include "LauncherModule/Update/VersionStamp.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Descriptors beyond the standard streams that the program was started with.
int InheritedDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        if (std::atoi(entry.path().filename().c_str()) > 2) ++count;
    }
    return count - 1;  // the iterator's own descriptor
}

int OwnVersion(const std::string& executable) {
    const VersionStamp stamp = ReadVersionStamp(executable);
    return stamp.status == VersionStampStatus::Found ? static_cast<int>(stamp.version) : 0;
}

// One line per generation; a single append write keeps lines of processes apart.
void Record(const std::string& line) {
    const std::string file = Env("PLAYER_RECORD");
    if (file.empty()) return;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

[[noreturn]] void End(const std::string& how, const std::string& detail) {
    Record(how + " " + detail);
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int inherited = InheritedDescriptors();
    const std::u16string executable = CurrentExecutablePath();
    InitProcessPaths(executable);
    const ProcessPaths& paths = GetProcessPaths();
    const int version = OwnVersion(NativePath(executable));

    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(Utf8ToWide(argv[i]));

    std::string detail = NativePath(executable) + " version=" + std::to_string(version) +
                         " session-leader=" + (::getsid(0) == ::getpid() ? "1" : "0") +
                         " inherited-fds=" + std::to_string(inherited) + " args=";
    for (int i = 1; i < argc; ++i) detail += std::string(i > 1 ? "," : "") + argv[i];

    if (!arguments.empty()) {
        SelfUpdateContext context;
        context.executablePath = paths.executablePath;
        context.launcherFolder = paths.launcherFolder;
        context.baseName = paths.baseName;
        context.extension = paths.extension;
        context.version = version;
        context.resourceBaseUrl = Env("PLAYER_URL");
        context.resourceMirrors = ParseMirrorList(Env("PLAYER_MIRRORS"));
        context.publicKeyHex = Env("PLAYER_KEY");
        context.limits.connectTimeoutSeconds = 2;
        context.limits.lowSpeedSeconds = 3;
        context.limits.wholeCheck = std::chrono::seconds(20);
        switch (SelectSelfUpdateStep(arguments[0])) {
            case SelfUpdateStep::TakeOver:
                if (RunUpdatingStep(context)) End("ended-after", "take-over " + detail);
                break;
            case SelfUpdateStep::CleanUp:
                RunPostUpdateCleanup(context);
                break;
            case SelfUpdateStep::CheckForUpdate:
                if (RunUpdateCheck(context)) End("ended-after", "check " + detail);
                break;
        }
    }

    if (const std::string title = Env("PLAYER_TITLE"); !title.empty()) {
        RunDesktopShortcutStep(Utf8ToWide(title), paths.executablePath);
    }

    if (const std::string data = Env("PLAYER_USER_DATA"); !data.empty()) {
        PerUserInstallRequest request;
        request.executablePath = paths.executablePath;
        request.baseName = paths.baseName;
        request.extension = paths.extension;
        request.perUserBase = PerUserBaseFolder();
        request.userDataFolder = Utf8ToWide(data);
        request.redirectArguments = Utf8ToWide(Env("PLAYER_REDIRECT"));
        if (RunPerUserInstallStep(request) == PerUserOutcome::EndProcess) {
            End("ended-after", "redirect " + detail);
        }
    }

    End("normal-start", detail);
}
