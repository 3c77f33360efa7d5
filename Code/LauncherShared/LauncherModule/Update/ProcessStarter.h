// Starting other programs: the launcher's own copies during a self-update and the copy
// in the per-user folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Whether the started program should show a window. X11 has no per-process show request,
// so the value is kept for the callers' intent and for other systems; here both start the
// program the same way.
enum class WindowRequest { Hidden, Shown };

struct StartedProcess {
    pid_t pid = 0;  // 0 when the start failed
    bool Started() const { return pid > 0; }
};

// Starts `path` with one argument word (none when the word is empty), detached from the caller: in a session of its own
// (so it outlives the caller's terminal and process group), with the caller's environment,
// current folder and standard streams; no other descriptor is handed down. Nobody waits for it; the caller is expected to end
// soon after.
StartedProcess StartDetachedProcess(const std::u16string& path, const std::u16string& argument,
                                    WindowRequest window);

// Starts a program plainly: `arguments[0]` is the program, the rest its arguments; it
// shares the caller's session and standard streams. True when the program was started.
bool StartPlainProcess(const std::vector<std::u16string>& arguments);
