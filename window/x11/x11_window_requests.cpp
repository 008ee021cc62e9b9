// The Win32 calls that ask the window manager to change a window, sent as EWMH/ICCCM requests.
#include <cstring>

#include "window/x11/x11_display.h"
#include "window/x11/x11_handles.h"
#include "window/x11/x11_desktop.h"

namespace {

// A window manager minimizes or activates within milliseconds; without one nothing ever answers.
constexpr int wm_timeout_ms = 1000;

// Reads WM_STATE; *exists tells whether the window is still there.
bool is_iconic_in_wm_state(X11Display& display, xcb_window_t window, bool* exists) {
    auto cookie = xcb_get_property(display.connection, 0, window, display.wm_state,
                                   XCB_GET_PROPERTY_TYPE_ANY, 0, 2);
    x11_round_trip(display);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(display.connection, cookie, &error);
    *exists = reply != nullptr;
    free(error);
    const bool iconic = x11_is_iconic_wm_state(reply);
    free(reply);
    return iconic;
}

// Our client's interest in property changes of a window (we select nothing else anywhere).
void watch_properties(X11Display& display, xcb_window_t window, bool on) {
    const uint32_t mask = on ? XCB_EVENT_MASK_PROPERTY_CHANGE : 0;
    xcb_change_window_attributes(display.connection, window, XCB_CW_EVENT_MASK, &mask);
    x11_flush(display);
}

// The window manager acts asynchronously, but the Win32 calls we stand in for return with the
// change made: wait, bounded, until done() holds, testing it whenever the property changes.
template <typename Done>
void wait_for(X11Display& display, xcb_window_t window, xcb_atom_t property, Done done) {
    const int64_t deadline = x11_now_ms() + wm_timeout_ms;
    for (int64_t left; (left = deadline - x11_now_ms()) > 0;) {
        xcb_generic_event_t* event = x11_wait_event(
            display, static_cast<int>(left), [window, property](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
                return notify->window == window && notify->atom == property;
            });
        if (!event) {
            return;
        }
        free(event);
        if (done()) {
            return;
        }
    }
}

// ICCCM: a client asks to be iconified with WM_CHANGE_STATE to the root; so may we.
void minimize(X11Display& display, xcb_window_t window) {
    // A window that has gone needs no waiting for.
    auto done = [&display, window] {
        bool exists = false;
        return is_iconic_in_wm_state(display, window, &exists) || !exists;
    };
    // Watching starts before the first test, so no change can slip between the two.
    watch_properties(display, window, true);
    if (!done()) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = display.wm_change_state;
        message.data.data32[0] = x11_iconic_state;
        xcb_send_event(display.connection, 0, display.root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        wait_for(display, window, display.wm_state, done);
    }
    watch_properties(display, window, false);
}

void restack(X11Display& display, xcb_window_t window, uint32_t stack_mode) {
    xcb_configure_window(display.connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &stack_mode);
}

// Raises the window (mapping it first when asked: ICCCM's way back from iconic) and asks for it
// to be activated as a pager would: window managers obey that source, so this is not refused
// as focus stealing. A fresh timestamp keeps those that check it from calling it outdated.
void raise_and_activate(X11Display& display, xcb_window_t window, bool map) {
    const xcb_timestamp_t now = x11_server_time(display);
    watch_properties(display, display.root, true);
    if (map) {
        xcb_map_window(display.connection, window);
    }
    restack(display, window, XCB_STACK_MODE_ABOVE);
    xcb_ewmh_request_change_active_window(&display.ewmh, display.screen, window,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, now, XCB_NONE);
    auto active = [&display, window] { return x11_active_window(display) == window; };
    if (!active()) {
        wait_for(display, display.root, display.ewmh._NET_ACTIVE_WINDOW, active);
    }
    watch_properties(display, display.root, false);
}

} // namespace

LRESULT x11::SendMessageA(HWND window, UINT, WPARAM, LPARAM) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (x11_window_exists(display, id)) {
        minimize(display, id);
    }
    return 0;
}

BOOL x11::BringWindowToTop(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return FALSE;
    }
    raise_and_activate(display, id, false);
    return TRUE;
}

BOOL x11::ShowWindow(HWND window, int) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return FALSE;
    }
    raise_and_activate(display, id, true);
    return TRUE;
}

BOOL x11::SetForegroundWindow(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return FALSE;
    }
    // An application's request, dated when we connected: a window manager that prevents focus
    // stealing sees that the user has done something since and may only flag the window.
    xcb_ewmh_request_change_active_window(&display.ewmh, display.screen, id,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL, display.start_time,
                                          XCB_NONE);
    // Returns once the server has it, as the Win32 call does: a request still in flight when
    // a client exits can be dropped.
    x11_round_trip(display);
    return TRUE;
}

BOOL x11::SetWindowPos(HWND window, HWND insert_after, int, int, int, int, UINT) {
    const uint32_t stack_mode =
        insert_after == HWND_TOP ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return FALSE;
    }
    restack(display, id, stack_mode);
    // Returns once the server has it, as the Win32 call does: a request still in flight when
    // a client exits can be dropped.
    x11_round_trip(display);
    return TRUE;
}
