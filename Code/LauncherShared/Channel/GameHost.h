// The windows that the channel object drives when it starts the game: the main frame,
// the game window and its game view. The user interface installs its implementation
// once the frame exists; the core never sees a window type. With none installed, the
// channel's StartGameIfReady does nothing.
#pragma once

#include <atomic>

class GameHost {
public:
    virtual ~GameHost() = default;

    // True while the main frame exists.
    virtual bool FrameExists() = 0;
    // The frame's EnterGameMode: creates and shows the game window if there is none.
    virtual void EnterGameMode() = 0;
    virtual bool GameWindowExists() = 0;
    virtual bool GameWindowHasView() = 0;
    // The game window's CreateGameView.
    virtual void CreateGameView() = 0;
    // The game view's LaunchGame; does nothing when the game has already been started.
    virtual void StartGame() = 0;
};

namespace game_host_detail {
inline std::atomic<GameHost*> installed{nullptr};
}

// Installs the host (null removes it). Called on the main thread by the user interface;
// the host must outlive its installation.
inline void InstallGameHost(GameHost* host) { game_host_detail::installed.store(host); }
inline GameHost* InstalledGameHost() { return game_host_detail::installed.load(); }
