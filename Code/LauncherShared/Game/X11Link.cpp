/*
 * Wraps the xcb requests the game hosting needs. Each function fetches Qt's own X11 connection
 * through its native interface and answers false or 0 when Qt runs without X11. Replies are
 * awaited at once, and each reply and error buffer is freed by Reply or std::free. Atom interns a
 * name on every call, and WindowPid, WindowManagerRunning, SetNetWmMaximised and SendDeleteWindow
 * build on it. SendClientMessage checks its request, so a bad window comes back as false.
 */
#include "Game/X11Link.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace x11link {
namespace {

xcb_connection_t* Connection() {
    // qGuiApp is null before the QGuiApplication exists and after it is gone. nativeInterface
    // gives null on platforms other than xcb.
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Everything a reply or an error hands back is freed here.
template <typename T>
struct Reply {
    T* value = nullptr;
    // xcb replies are allocated with malloc, so free releases them rather than delete. When the
    // request failed the pointer is null, and free does nothing.
    ~Reply() { std::free(value); }
    explicit operator bool() const { return value != nullptr; }
    T* operator->() const { return value; }
};

}  // namespace

bool Available() { return Connection() != nullptr; }

std::uint32_t Atom(const char* name) {
    xcb_connection_t* c = Connection();
    if (!c) return 0;
    // only_if_exists is 0, so the server creates the atom when it is missing. The name length is
    // narrowed to the request's 16-bit field.
    Reply<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)};
    return reply ? reply->atom : 0;
}

std::optional<ClientMessage> AsClientMessage(const void* xcbEvent) {
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The top bit of response_type marks events delivered through SendEvent. Masking it off lets
    // such client messages through as well.
    if (!event || (event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return std::nullopt;
    const auto* message = static_cast<const xcb_client_message_event_t*>(xcbEvent);
    // Only format 32 carries five 32-bit items, so 8- and 16-bit messages give nullopt.
    if (message->format != 32) return std::nullopt;
    ClientMessage out;
    out.window = message->window;
    out.type = message->type;
    // The values travel as 32-bit items; numbers above 2^31 (window ids do not reach
    // that) come back as they were sent.
    for (int i = 0; i < 5; ++i) out.data[i] = static_cast<long>(static_cast<std::int32_t>(message->data.data32[i]));
    return out;
}

bool WindowExists(std::uint32_t window) {
    xcb_connection_t* c = Connection();
    if (!c || window == 0) return false;
    xcb_generic_error_t* error = nullptr;
    // Any error, such as BadWindow for a destroyed id, leaves the reply null, and that null is the
    // answer.
    Reply<xcb_get_window_attributes_reply_t> reply{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error)};
    std::free(error);
    return static_cast<bool>(reply);
}

bool WindowSize(std::uint32_t window, int& width, int& height) {
    xcb_connection_t* c = Connection();
    if (!c || window == 0) return false;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_geometry_reply_t> reply{xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error)};
    std::free(error);
    if (!reply) return false;
    width = reply->width;
    height = reply->height;
    return true;
}

bool IsWithin(std::uint32_t window, std::uint32_t ancestor) {
    xcb_connection_t* c = Connection();
    if (!c || window == 0 || ancestor == 0) return false;
    // Window trees are shallow; the bound only guards against a tree that changes while
    // it is walked.
    for (int depth = 0; depth < 64 && window != 0; ++depth) {
        if (window == ancestor) return true;
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), &error)};
        std::free(error);
        // The walk stops once the parent is the root, so the root never counts as an ancestor of
        // another window. A failed query, for example on a window that is gone, also ends it.
        // Example: W under frame F under the root, with ancestor F. W differs, its parent F is
        // taken, and the next pass matches.
        if (!tree || tree->parent == tree->root) return false;
        window = tree->parent;
    }
    return false;
}

int WindowPid(std::uint32_t window) {
    xcb_connection_t* c = Connection();
    // The atom is interned before the connection is tested. Atom returns 0 without X11, which the
    // test below also catches.
    const std::uint32_t pidAtom = Atom("_NET_WM_PID");
    if (!c || window == 0 || pidAtom == 0) return 0;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), &error)};
    std::free(error);
    // The value length is in bytes, so 4 means one 32-bit item.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.value) < 4) return 0;
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.value), sizeof pid);
    return static_cast<int>(pid);
}

bool WindowManagerRunning() {
    xcb_connection_t* c = Connection();
    const std::uint32_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    if (!c || check == 0) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Only the first screen's root window is asked.
    if (screens.rem == 0) return false;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        c, xcb_get_property(c, 0, screens.data->root, check, XCB_ATOM_WINDOW, 0, 1), &error)};
    std::free(error);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.value) < 4) return false;
    std::uint32_t window = 0;
    std::memcpy(&window, xcb_get_property_value(reply.value), sizeof window);
    // An id left behind by a window manager that has exited names no window, so the check gives
    // false.
    return WindowExists(window);
}

bool SetNetWmMaximised(std::uint32_t window, bool maximised) {
    xcb_connection_t* c = Connection();
    const std::uint32_t state = Atom("_NET_WM_STATE");
    if (!c || window == 0 || state == 0) return false;
    if (maximised) {
        const std::uint32_t marks[2] = {Atom("_NET_WM_STATE_MAXIMIZED_VERT"), Atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
        // REPLACE writes exactly these two atoms and drops any other state atoms the property
        // held. Restoring deletes the whole property.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 2, marks);
    } else {
        xcb_delete_property(c, window, state);
    }
    // These property requests are unchecked, so true only means they were queued and flushed.
    xcb_flush(c);
    return true;
}

bool SendClientMessage(std::uint32_t window, std::uint32_t type, long l0, long l1) {
    xcb_connection_t* c = Connection();
    if (!c || window == 0 || type == 0) return false;
    xcb_client_message_event_t event;
    // Zeroing leaves data32[2] to data32[4] at 0.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = static_cast<std::uint32_t>(l0);
    // l0 and l1 keep only their low 32 bits.
    event.data.data32[1] = static_cast<std::uint32_t>(l1);
    // No event mask: the X server delivers the event to the client that made the window.
    xcb_void_cookie_t cookie = xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                      reinterpret_cast<const char*>(&event));
    // Waits for the server's answer, so an error such as a destroyed window comes back here rather
    // than later through the event queue.
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    const bool sent = error == nullptr;
    std::free(error);
    return sent;
}

bool SendDeleteWindow(std::uint32_t window) {
    const std::uint32_t protocols = Atom("WM_PROTOCOLS");
    const std::uint32_t deleteWindow = Atom("WM_DELETE_WINDOW");
    // A zero WM_PROTOCOLS atom is turned away by SendClientMessage's type check.
    if (deleteWindow == 0) return false;
    // XCB_CURRENT_TIME is 0 and goes in the message's second item as the timestamp.
    return SendClientMessage(window, protocols, static_cast<long>(deleteWindow), XCB_CURRENT_TIME);
}

}  // namespace x11link
