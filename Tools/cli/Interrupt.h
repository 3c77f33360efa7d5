// Ctrl-C and SIGTERM while a command works: instead of ending the process at once they set
// a flag the command polls, so that it can stop its work cleanly (a download keeps what it
// has, a task writes nothing half-done). Outside a watch both signals act as usual.
#pragma once

class InterruptWatch {
public:
    InterruptWatch();   // catches SIGINT and SIGTERM from now on; clears the flag
    ~InterruptWatch();  // gives both back their default action
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Interrupted() const;
};
