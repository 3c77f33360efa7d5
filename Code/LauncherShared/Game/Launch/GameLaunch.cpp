/*
 * Picks the 32- or 64-bit game build, builds its path and argument list, and starts it at most
 * once per armed GameLauncher. Launch chains ChooseGameBitness, GameExecutablePath and
 * BuildGameCommandLine, adds execute permission to the file, converts the arguments to UTF-8 and
 * hands them to StartGameProcess. The started_ flag is the only state. It is set before the
 * process is started and cleared only by Rearm.
 */
#include "Game/Launch/GameLaunch.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstring>

#include "Common/Log.h"
#include "Game/Launch/GameProcess.h"
#include "LauncherModule/Files/FileUtil.h"

bool Is64BitSystem() {
    // Computed on the first call only. A failing uname counts as 32-bit, and so does any machine
    // name not in the list, e.g. i686 or armv7l.
    static const bool answer = [] {
        struct utsname name {};
        if (::uname(&name) != 0) return false;
        for (const char* machine : {"x86_64", "aarch64", "ppc64", "ppc64le", "s390x", "riscv64", "loongarch64"}) {
            if (std::strcmp(name.machine, machine) == 0) return true;
        }
        return false;
    }();
    return answer;
}

GameBitness ChooseGameBitness(bool channelAllows64BitGame) {
    return Is64BitSystem() && channelAllows64BitGame ? GameBitness::Bits64 : GameBitness::Bits32;
}

std::u16string GameExecutablePath(const std::u16string& launcherFolder, GameBitness bitness) {
    // Executables here carry no extension; the folders are those the packages install.
    return ToNativeFolder(launcherFolder) +
           (bitness == GameBitness::Bits64 ? u"Publish/Bin/x64/ReleaseStatic/ZIVare"
                                           : u"Publish/Bin/Win32/ReleaseStatic/ZIVare");
}

GameCommandLine BuildGameCommandLine(const std::u16string& executable, std::uint64_t viewWindowId,
                                     const std::u16string& gameArguments) {
    GameCommandLine line;
    line.executable = executable;
    std::u16string id = Utf8ToWide(std::to_string(viewWindowId));
    line.arguments = {id, gameArguments};
    // This string is for the log only. The process receives line.arguments, where gameArguments
    // stays one element even when it contains spaces.
    line.text = u"\"" + executable + u"\" " + id + u" " + gameArguments;
    return line;
}

GameLauncher::Result GameLauncher::Launch(const std::u16string& launcherFolder, std::uint64_t viewWindowId,
                                          bool channelAllows64BitGame, const std::u16string& gameArguments) {
    Result result;
    if (started_) return result;
    result.attempted = true;

    GameCommandLine line = BuildGameCommandLine(
        GameExecutablePath(launcherFolder, ChooseGameBitness(channelAllows64BitGame)), viewWindowId, gameArguments);
    // Set before the file check and the spawn, so a missing executable or a failed start still
    // blocks later launches until Rearm.
    started_ = true;

    const std::string executable = NativePath(line.executable);
    struct stat info {};
    // Keeps the existing permission bits and adds execute for user, group and others. A missing
    // file is left for posix_spawn to report, and the chmod result is not checked.
    if (::stat(executable.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ::chmod(executable.c_str(), (info.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
    }
    std::vector<std::string> arguments;
    for (const auto& argument : line.arguments) arguments.push_back(WideToUtf8(argument));
    // The launcher folder becomes the game's working directory.
    GameProcessStart process = StartGameProcess(executable, arguments, NativePath(launcherFolder));

    LogText(WideToUtf8(line.text));  // the text, never a format: queries carry "%"
    if (!process.started) {
        LogMessage("Failed to start the game: %s", process.error.c_str());
        return result;
    }
    result.started = true;
    result.pid = process.pid;
    return result;
}

GameLauncher& TheGameLauncher() {
    static GameLauncher launcher;
    return launcher;
}
