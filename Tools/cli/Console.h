// The terminal side of a command that draws a progress line: the command's own messages go
// to the terminal's error stream, while the launcher log, which also writes there, is sent
// away unless asked for, so that the progress line stays whole.
#pragma once

#include <string>

class Console {
public:
    // Keeps a copy of the error stream for the command; with keepLog false, the error
    // stream itself goes to /dev/null until the console is destroyed.
    explicit Console(bool keepLog);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The terminal's error stream, whatever happened to standard error.
    int Fd() const { return fd_; }
    void Print(const std::string& text) const;

private:
    int fd_;
};
