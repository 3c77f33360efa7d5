// The few X11 requests the game hosting needs, on the launcher's own display connection.
// All of them answer false (or 0) when there is no X11 display, e.g. on the offscreen
// platform.
#pragma once

#include <cstdint>
#include <optional>

namespace x11link {

struct ClientMessage {
    std::uint32_t window = 0;   // the window it was sent to
    std::uint32_t type = 0;     // message type atom
    long data[5] = {};          // format 32 values
};

// True when the application runs on X11 (the xcb platform).
bool Available();
// The atom of that name, created when missing; 0 without X11.
std::uint32_t Atom(const char* name);
// The ClientMessage of format 32 in an xcb event, if it is one.
std::optional<ClientMessage> AsClientMessage(const void* xcbEvent);
// True while the id names an existing window.
bool WindowExists(std::uint32_t window);
// The window's size; false when it is not a window.
bool WindowSize(std::uint32_t window, int& width, int& height);
// True when window is ancestor or lies below it (children, their children, ...).
bool IsWithin(std::uint32_t window, std::uint32_t ancestor);
// The process id the window's client stored in its _NET_WM_PID property; 0 when none.
int WindowPid(std::uint32_t window);
// Asks a window to close the ICCCM way: a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW, delivered to the client that made the window.
bool SendDeleteWindow(std::uint32_t window);
// True when a window manager says it runs (_NET_SUPPORTING_WM_CHECK on the root).
bool WindowManagerRunning();
// Writes the maximised marks of a top-level window's _NET_WM_STATE (or removes the
// property), as a window manager does when it maximises or restores the window.
bool SetNetWmMaximised(std::uint32_t window, bool maximised);
// Sends a format-32 client message of that type to the client that made the window.
bool SendClientMessage(std::uint32_t window, std::uint32_t type, long l0, long l1);

}  // namespace x11link
