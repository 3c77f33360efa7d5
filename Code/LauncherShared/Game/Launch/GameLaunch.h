// Starting the game executable installed under Publish/, with the window id of the game
// view it is to draw into and the channel's game arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when this is a 64-bit system (computed once).
bool Is64BitSystem();

enum class GameBitness { Bits32, Bits64 };

// 64-bit only when the system is 64-bit and the channel allows the 64-bit game.
GameBitness ChooseGameBitness(bool channelAllows64BitGame);

// launcherFolder ends with "/"; the result is the absolute path of the game executable.
std::u16string GameExecutablePath(const std::u16string& launcherFolder, GameBitness bitness);

struct GameCommandLine {
    std::u16string executable;           // full path
    std::vector<std::u16string> arguments;  // view window id, then the channel's game arguments
    std::u16string text;                 // "<quoted executable> <id> <arguments>", for the log
};

// The window id as an unsigned decimal number; the game arguments travel as one argument,
// so nothing in the player's login query can split or add arguments.
GameCommandLine BuildGameCommandLine(const std::u16string& executable, std::uint64_t viewWindowId,
                                     const std::u16string& gameArguments);

// The one-shot launch guard of a game view: a launch happens once until the view re-arms
// it (created anew, asked to close, or destroyed).
class GameLauncher {
public:
    struct Result {
        bool attempted = false;  // false: a game was already started
        bool started = false;
        int pid = 0;
    };

    // Builds the command line, logs it, marks the game started and starts the process
    // detached, in the launcher folder, after making the executable runnable (packages
    // carry no file modes).
    Result Launch(const std::u16string& launcherFolder, std::uint64_t viewWindowId, bool channelAllows64BitGame,
                  const std::u16string& gameArguments);
    void Rearm() { started_ = false; }
    bool IsStarted() const { return started_; }

private:
    bool started_ = false;
};

// The process-wide guard used by the game view.
GameLauncher& TheGameLauncher();
