// The Win32 calls that ask the window manager to change a window, sent as EWMH/ICCCM requests.
#include <cstring>

#include "window/x11/x11_display.h"
#include "window/x11/x11_handles.h"
#include "window/x11/x11_win32_calls.h"

namespace {

// A window manager minimizes within milliseconds; without one nothing ever answers.
constexpr int minimize_timeout_ms = 1000;
constexpr uint32_t iconic_state = 3;

// Source indications of _NET_ACTIVE_WINDOW.
constexpr uint32_t source_application = 1;
constexpr uint32_t source_pager = 2;

bool is_iconic_in_wm_state(X11Display& display, xcb_window_t window, bool* exists) {
    auto cookie = xcb_get_property(display.connection, 0, window, display.wm_state,
                                   XCB_GET_PROPERTY_TYPE_ANY, 0, 2);
    x11_round_trip(display);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(display.connection, cookie, &error);
    *exists = reply != nullptr;
    free(error);
    const bool iconic =
        reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4 &&
        *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == iconic_state;
    free(reply);
    return iconic;
}

// ICCCM: a client asks to be iconified with WM_CHANGE_STATE to the root; so may we. Waits until
// the window manager has done it, as SendMessage waits for the window to handle the command.
void minimize(X11Display& display, xcb_window_t window) {
    const uint32_t property_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(display.connection, window, XCB_CW_EVENT_MASK, &property_mask);
    bool exists = false;
    if (!is_iconic_in_wm_state(display, window, &exists) && exists) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = display.wm_change_state;
        message.data.data32[0] = iconic_state;
        xcb_send_event(display.connection, 0, display.root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        const int64_t deadline = x11_now_ms() + minimize_timeout_ms;
        for (;;) {
            const int64_t left = deadline - x11_now_ms();
            if (left <= 0) {
                break;
            }
            const xcb_atom_t wm_state = display.wm_state;
            xcb_generic_event_t* event = x11_wait_event(
                display, static_cast<int>(left), [window, wm_state](xcb_generic_event_t* e) {
                    if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
                        return false;
                    }
                    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
                    return notify->window == window && notify->atom == wm_state;
                });
            if (!event) {
                break;
            }
            free(event);
            if (is_iconic_in_wm_state(display, window, &exists) || !exists) {
                break;
            }
        }
    }
    const uint32_t no_events = 0;
    xcb_change_window_attributes(display.connection, window, XCB_CW_EVENT_MASK, &no_events);
    x11_flush(display);
}

void request_activation(X11Display& display, xcb_window_t window, uint32_t source,
                        xcb_timestamp_t time) {
    xcb_ewmh_request_change_active_window(&display.ewmh, display.screen, window,
                                          static_cast<xcb_ewmh_client_source_type_t>(source), time,
                                          XCB_NONE);
}

void restack(X11Display& display, xcb_window_t window, uint32_t stack_mode) {
    xcb_configure_window(display.connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &stack_mode);
}

} // namespace

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM) {
    if (message != WM_SYSCOMMAND || wparam != SC_MINIMIZE) {
        return 0;
    }
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (x11_window_exists(display, id)) {
        minimize(display, id);
    }
    return 0;
}

BOOL BringWindowToTop(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return FALSE;
    }
    restack(display, id, XCB_STACK_MODE_ABOVE);
    // As a pager: window managers obey that source, so the raise is not refused as focus
    // stealing. A fresh timestamp keeps those that check it from calling the request outdated.
    request_activation(display, id, source_pager, x11_server_time(display));
    x11_flush(display);
    return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
    if (command != SW_RESTORE) {
        return FALSE;
    }
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return FALSE;
    }
    // ICCCM: mapping an iconic window is the request to make it normal again.
    xcb_map_window(display.connection, id);
    restack(display, id, XCB_STACK_MODE_ABOVE);
    request_activation(display, id, source_pager, x11_server_time(display));
    x11_flush(display);
    return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return FALSE;
    }
    // An application's request, dated when we connected: a window manager that prevents focus
    // stealing sees that the user has done something since and may only flag the window.
    request_activation(display, id, source_application, display.start_time);
    x11_flush(display);
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insert_after, int, int, int, int, UINT flags) {
    // Only the z-order move is offered: both moving and sizing must be switched off.
    if ((flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) {
        return FALSE;
    }
    uint32_t stack_mode;
    if (insert_after == HWND_TOP) {
        stack_mode = XCB_STACK_MODE_ABOVE;
    } else if (insert_after == HWND_BOTTOM) {
        stack_mode = XCB_STACK_MODE_BELOW;
    } else {
        return FALSE;
    }
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return FALSE;
    }
    restack(display, id, stack_mode);
    x11_flush(display);
    return TRUE;
}
