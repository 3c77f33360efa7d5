// The demo game's log: "Publish/ZIVare/Logfiles/game.log" below the working folder (the
// launcher folder), written line by line and held under an exclusive lock while the
// game runs, as a real game holds its log; the launcher's report upload takes it once
// the lock is gone.
#pragma once

#include <string>

class GameLog {
public:
    GameLog();
    ~GameLog();
    GameLog(const GameLog&) = delete;
    GameLog& operator=(const GameLog&) = delete;

    void Write(const std::string& line);
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
