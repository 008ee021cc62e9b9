#pragma once
// The one connection to the X server behind the X11 desktop. It is opened on first use;
// every way it can fail ends the process with a message saying what to do.
#include <cstdint>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include "window/linux/desktop_failure.h"

struct X11Display {
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    int screen = 0;
    xcb_window_t root = XCB_NONE;
    // Unmapped, never managed; its property changes give us server timestamps.
    xcb_window_t own_window = XCB_NONE;
    xcb_atom_t wm_state = XCB_NONE;
    xcb_atom_t wm_change_state = XCB_NONE;
    // Set by mutter 48's frames program on each frame it draws, naming the client inside.
    xcb_atom_t mutter_frame_for = XCB_NONE;
    // Server time when we connected: the last moment we can claim the user dealt with us.
    xcb_timestamp_t start_time = XCB_CURRENT_TIME;
    // The server is XWayland: the Wayland compositor, not an X window manager, decides what is
    // shown, and may hide a window on a minimize request that no X client can undo.
    bool xwayland = false;
    std::string name;
};

// The connection, opened on first call.
X11Display& x11_display();

// Reads and drops what the server has sent; its loss ends the process.
void x11_drop_events(X11Display& display);

// Sends everything queued and waits, bounded, until the server has answered all requests made
// so far; afterwards the blocking xcb reply functions return at once for those requests.
void x11_round_trip(X11Display& display);

// Sends everything queued without waiting for an answer.
void x11_flush(X11Display& display);

// Waits, bounded by timeout_ms, for an event that matches; other events and the errors of
// unchecked requests are dropped. Returns the event (free() it) or nullptr on timeout.
template <typename Match>
xcb_generic_event_t* x11_wait_event(X11Display& display, int timeout_ms, Match match);

// The server's current time (one round trip through a property of our own window).
xcb_timestamp_t x11_server_time(X11Display& display);

// Asks for up to max_bytes of a window property, whatever its type.
xcb_get_property_cookie_t x11_request_property(X11Display& display, xcb_window_t window,
                                               xcb_atom_t property, uint32_t max_bytes);
// Reply for a cookie after x11_round_trip; nullptr when the window or property is missing.
xcb_get_property_reply_t* x11_property_reply(X11Display& display, xcb_get_property_cookie_t cookie);

// A window list property (_NET_CLIENT_LIST and friends) of the root window.
std::vector<xcb_window_t> x11_root_window_list(X11Display& display, xcb_atom_t property);

// The root's _NET_ACTIVE_WINDOW, XCB_NONE when there is none.
xcb_window_t x11_active_window(X11Display& display);

// ICCCM's IconicState, as WM_STATE holds it and WM_CHANGE_STATE asks for it, and NormalState.
constexpr uint32_t x11_iconic_state = 3;
constexpr uint32_t x11_normal_state = 1;
// True when a WM_STATE property reply says IconicState (false for nullptr).
bool x11_is_iconic_wm_state(const xcb_get_property_reply_t* reply);

// True when a 32-bit list property reply (atoms, windows) holds value (false for nullptr).
bool x11_list_holds(const xcb_get_property_reply_t* reply, uint32_t value);

// True when the window exists.
bool x11_window_exists(X11Display& display, xcb_window_t window);

// Waits until the connection has something to read (true) or the deadline, in milliseconds of
// desktop_now_ms, has passed (false); ends the process when the connection is gone.
bool x11_wait_readable(X11Display& display, int64_t deadline_ms);
int64_t desktop_now_ms();

template <typename Match>
xcb_generic_event_t* x11_wait_event(X11Display& display, int timeout_ms, Match match) {
    x11_flush(display);
    const int64_t deadline = desktop_now_ms() + timeout_ms;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection)) {
            if (match(event)) {
                return event;
            }
            free(event);
        }
        if (!x11_wait_readable(display, deadline)) {
            return nullptr;
        }
    }
}
