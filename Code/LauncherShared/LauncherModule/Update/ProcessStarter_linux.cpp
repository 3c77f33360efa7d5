// The process starter over posix_spawn. glibc's posix_spawn reports a failed exec (missing
// file, no execute permission) as the call's own error, so a returned pid means the new
// program is running.
#include "LauncherModule/Update/ProcessStarter.h"

#include <signal.h>
#include <spawn.h>

#include "LauncherModule/Files/FileUtil.h"

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::u16string>& arguments, bool newSession) {
    if (arguments.empty() || arguments[0].empty()) return 0;
    std::vector<std::string> texts;
    texts.reserve(arguments.size());
    for (const auto& a : arguments) texts.push_back(WideToUtf8(a));
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return 0;
    // The child starts with no blocked signals and default handling of the ones the caller
    // may ignore, whatever thread of the launcher starts it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    // Only the standard streams go along: the launcher's log file, sockets and the
    // descriptors that hold download locks stay with the launcher.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    pid_t pid = 0;
    const int error = posix_spawn(&pid, texts[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : 0;
}

}  // namespace

StartedProcess StartDetachedProcess(const std::u16string& path, const std::u16string& argument,
                                    WindowRequest /*window*/) {
    if (argument.empty()) return StartedProcess{Spawn({path}, true)};
    return StartedProcess{Spawn({path, argument}, true)};
}

bool StartPlainProcess(const std::vector<std::u16string>& arguments) {
    return Spawn(arguments, false) > 0;
}
