/*
 * Moves the launcher into a per-user folder. The start-up step first checks whether the running
 * executable already lies under the per-user base. If not, it copies the executable to the target,
 * starts that copy with the channel's redirect arguments and tells the caller to end. The helpers
 * build the target path, split the arguments and do the copy and the start.
 */
#include "LauncherModule/Update/PerUserInstall.h"

#include "Common/Log.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Update/ProcessStarter.h"

std::u16string PerUserInstallTarget(const std::u16string& perUserBase,
                                    const std::u16string& userDataFolder,
                                    const std::u16string& baseName, const std::u16string& extension) {
    // With base "/home/u/Documents/", folder "Game", name "Launcher" and extension "", the result
    // is "/home/u/Documents/Game/Launcher".
    return ToNativeSeparators(perUserBase + userDataFolder + u"/" + baseName + extension);
}

bool InstallToPerUserFolder(const std::u16string& executablePath, const std::u16string& installTarget) {
    // The copy keeps the executable's permissions; its outcome matters less than whether a
    // launcher is now there.
    (void)CopyFileCreatingFolder(executablePath, installTarget);
    // The target counts as installed even when this copy failed, as long as some file is there.
    return IsFile(installTarget);
}

std::u16string RedirectCommandLine(const std::u16string& installTarget,
                                   const std::u16string& redirectArguments) {
    return installTarget + u" " + redirectArguments;
}

std::vector<std::u16string> RedirectArgumentList(const std::u16string& installTarget,
                                                 const std::u16string& redirectArguments) {
    // The target stays one word even if it holds spaces, because it is never split.
    std::vector<std::u16string> arguments{installTarget};
    std::u16string word;
    for (char16_t c : redirectArguments) {
        // Runs of blanks give no empty words, and quotes are not honoured: "-a  -b" gives "-a" and
        // "-b".
        if (c == u' ' || c == u'\t') {
            if (!word.empty()) arguments.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) arguments.push_back(std::move(word));
    return arguments;
}

bool StartPerUserCopy(const std::u16string& installTarget, const std::u16string& redirectArguments) {
    return StartPlainProcess(RedirectArgumentList(installTarget, redirectArguments));
}

PerUserOutcome RunPerUserInstallStep(const PerUserInstallRequest& request) {
    LogMessage("Launcher:TryUserDir");
    const std::u16string& base = request.perUserBase;
    // The per-user copy itself arrives here and goes on starting, so it does not copy and restart
    // itself again.
    if (LiesUnderFolder(request.executablePath, base)) {
        return PerUserOutcome::ContinueStart;
    }
    const std::u16string target = PerUserInstallTarget(base, request.userDataFolder,
                                                       request.baseName, request.extension);
    if (InstallToPerUserFolder(request.executablePath, target)) {
        if (StartPerUserCopy(target, request.redirectArguments)) {
            LogMessage("RedirectUserDirLaunch");
        } else {
            LogMessage("Failed RedirectUserLaunch");
        }
        // The process ends even when the copy could not be started, because a launcher now exists
        // at the target.
        return PerUserOutcome::EndProcess;
    }
    LogMessage("Cannot Install Launcher To User Dir");
    // A failed install lets this launcher go on from where it lies.
    return PerUserOutcome::ContinueStart;
}

