// What the X11 desktop asks the window manager to do with a window, sent as EWMH/ICCCM requests.
#include <cstring>

#include <xcb/xcb_icccm.h>

#include "window/x11/x11_display.h"
#include "window/x11/x11_handles.h"
#include "window/x11/x11_desktop.h"

namespace {

// The window manager has taken the window out of sight (WM_STATE Iconic, or _NET_WM_STATE_HIDDEN,
// which some set first), or the window is gone.
bool minimized_or_gone(X11Display& display, xcb_window_t window) {
    auto wm_state = x11_request_property(display, window, display.wm_state, 8);
    auto net_state = x11_request_property(display, window, display.ewmh._NET_WM_STATE, 1024);
    x11_round_trip(display);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* state = xcb_get_property_reply(display.connection, wm_state, &error);
    free(error);
    xcb_get_property_reply_t* net = x11_property_reply(display, net_state);
    const bool done = !state || x11_is_iconic_wm_state(state) ||
                      x11_list_holds(net, display.ewmh._NET_WM_STATE_HIDDEN);
    free(state);
    free(net);
    return done;
}

// Our client's interest in events of a window (we select nothing else anywhere).
void watch(X11Display& display, xcb_window_t window, uint32_t mask) {
    xcb_change_window_attributes(display.connection, window, XCB_CW_EVENT_MASK, &mask);
    x11_flush(display);
}

bool is_property_notify(xcb_generic_event_t* e, xcb_window_t window, xcb_atom_t property) {
    if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
        return false;
    }
    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
    return notify->window == window && notify->atom == property;
}

// The window manager has written the window's WM_STATE or _NET_WM_STATE.
bool is_state_change(const X11Display& display, xcb_generic_event_t* e, xcb_window_t window) {
    return is_property_notify(e, window, display.wm_state) ||
           is_property_notify(e, window, display.ewmh._NET_WM_STATE);
}

// The window manager acts asynchronously, but each step of a raise goes on once the change is
// made: wait, bounded, for events that match, until done(event) holds.
template <typename Match, typename Done>
void wait_for(X11Display& display, Match match, Done done) {
    const int64_t deadline = desktop_now_ms() + state_change_limit_ms;
    for (int64_t left; (left = deadline - desktop_now_ms()) > 0;) {
        xcb_generic_event_t* event = x11_wait_event(display, static_cast<int>(left), match);
        if (!event) {
            return;
        }
        const bool stop = done(event);
        free(event);
        if (stop) {
            return;
        }
    }
}

// Asks the window manager for a ConfigureWindow that changes nothing: it answers with a
// ConfigureNotify once it has handled everything we sent before (managers handle requests in
// order), so its arrival tells that an earlier request was refused rather than still pending.
void send_fence(X11Display& display, xcb_window_t window, uint16_t border_width) {
    const uint32_t value = border_width;
    xcb_configure_window(display.connection, window, XCB_CONFIG_WINDOW_BORDER_WIDTH, &value);
}

bool is_fence_answer(xcb_generic_event_t* e, xcb_window_t window) {
    const uint8_t type = e->response_type & 0x7F;
    if (type == XCB_CONFIGURE_NOTIFY) {
        return reinterpret_cast<xcb_configure_notify_event_t*>(e)->window == window;
    }
    return type == XCB_DESTROY_NOTIFY &&
           reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == window;
}

void change_state(X11Display& display, xcb_window_t window, uint32_t state) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = display.wm_change_state;
    message.data.data32[0] = state;
    xcb_send_event(display.connection, 0, display.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

// The window manager says that it will not minimize the window: it keeps the window's allowed
// actions and leaves minimizing out of them. mutter does so for a modal dialog attached to its
// owner, and neither takes the request nor answers the fence for it.
bool minimize_refused(X11Display& display, xcb_window_t window) {
    auto supported_cookie =
        x11_request_property(display, display.root, display.ewmh._NET_SUPPORTED, 1u << 16);
    auto allowed_cookie =
        x11_request_property(display, window, display.ewmh._NET_WM_ALLOWED_ACTIONS, 1024);
    x11_round_trip(display);
    xcb_get_property_reply_t* supported = x11_property_reply(display, supported_cookie);
    xcb_get_property_reply_t* allowed = x11_property_reply(display, allowed_cookie);
    // A window without the property yet (just mapped) tells nothing.
    const bool refused = allowed &&
                         x11_list_holds(supported, display.ewmh._NET_WM_ALLOWED_ACTIONS) &&
                         !x11_list_holds(allowed, display.ewmh._NET_WM_ACTION_MINIMIZE);
    free(supported);
    free(allowed);
    return refused;
}

// ICCCM: a client asks to be iconified with WM_CHANGE_STATE to the root; so may we. Managers that
// have no minimized state (i3, bspwm) refuse it, so the wait ends at the fence's answer; one that
// has said it will not minimize the window is not asked.
void request_minimize(X11Display& display, xcb_window_t window) {
    if (minimize_refused(display, window)) {
        return;
    }
    // Watching starts before the request, so no change can slip past.
    watch(display, window, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    xcb_get_geometry_cookie_t geometry_cookie = xcb_get_geometry(display.connection, window);
    x11_round_trip(display);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(display.connection, geometry_cookie, nullptr);
    if (geometry) {
        change_state(display, window, x11_iconic_state);
        send_fence(display, window, geometry->border_width);
        free(geometry);
        wait_for(
            display,
            [&display, window](xcb_generic_event_t* e) {
                return is_state_change(display, e, window) || is_fence_answer(e, window);
            },
            [&display, window](xcb_generic_event_t* e) {
                return is_fence_answer(e, window) || minimized_or_gone(display, window);
            });
    }
    watch(display, window, 0);
}

// Waits, bounded, until the window is no longer minimized (or gone).
void wait_until_shown(X11Display& display, xcb_window_t window) {
    watch(display, window, XCB_EVENT_MASK_PROPERTY_CHANGE);
    wait_for(
        display,
        [&display, window](xcb_generic_event_t* e) { return is_state_change(display, e, window); },
        [window](xcb_generic_event_t*) { return !x11::is_minimized(x11_handle(window)); });
    watch(display, window, 0);
}

void restack_to(X11Display& display, xcb_window_t window, uint32_t stack_mode) {
    xcb_configure_window(display.connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &stack_mode);
}

// Raises the window (mapping it first when asked: ICCCM's way back from iconic) and asks for it
// to be activated as a pager would: window managers obey that source, so this is not refused
// as focus stealing. A fresh timestamp keeps those that check it from calling it outdated.
void (*prepare_activation)() = nullptr;

void raise_and_activate(X11Display& display, xcb_window_t window, bool map) {
    if (prepare_activation) {
        prepare_activation();
    }
    const xcb_timestamp_t now = x11_server_time(display);
    watch(display, display.root, XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (map) {
        xcb_map_window(display.connection, window);
    }
    restack_to(display, window, XCB_STACK_MODE_ABOVE);
    xcb_ewmh_request_change_active_window(&display.ewmh, display.screen, window,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, now, XCB_NONE);
    if (x11_active_window(display) != window) {
        const xcb_window_t root = display.root;
        const xcb_atom_t property = display.ewmh._NET_ACTIVE_WINDOW;
        wait_for(
            display,
            [root, property](xcb_generic_event_t* e) {
                return is_property_notify(e, root, property);
            },
            [&display, window](xcb_generic_event_t*) {
                return x11_active_window(display) == window;
            });
    }
    watch(display, display.root, 0);
}

} // namespace

void x11::before_activation(void (*prepare)()) {
    prepare_activation = prepare;
}

void x11::minimize_window(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    // A compositor that refuses X clients' activations (sway unless told otherwise) still takes
    // the minimize, and the window would stay hidden: on XWayland the raise does without it.
    if (x11_window_exists(display, id) && !display.xwayland) {
        request_minimize(display, id);
    }
}

void x11::bring_to_top(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return;
    }
    // As on Windows, a minimized window goes up in the z-order but stays minimized: activating
    // it would restore it, which is the restore's job.
    if (x11::is_minimized(window)) {
        restack_to(display, id, XCB_STACK_MODE_ABOVE);
        x11_round_trip(display);
    } else {
        raise_and_activate(display, id, false);
    }
}

void x11::restore(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return;
    }
    // Most managers minimize a dialog's owner with it but restore only the window asked for;
    // a dialog over a minimized owner is not what the user left, so the owner comes back first,
    // and wholly: a manager that focuses late (xfwm4) would otherwise end on the owner.
    xcb_window_t owner = XCB_NONE;
    xcb_get_property_cookie_t owner_cookie = xcb_icccm_get_wm_transient_for(display.connection, id);
    x11_round_trip(display);
    if (xcb_icccm_get_wm_transient_for_reply(display.connection, owner_cookie, &owner, nullptr) &&
        owner != XCB_NONE && owner != id && x11::is_minimized(x11_handle(owner))) {
        raise_and_activate(display, owner, true);
    }
    raise_and_activate(display, id, true);
    // A restore never leaves the window hidden: a compositor that refused the activation (sway's
    // XWayland) takes a request to leave the iconic state on its own.
    if (x11::is_minimized(window)) {
        change_state(display, id, x11_normal_state);
        wait_until_shown(display, id);
    }
}

void x11::flash(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return;
    }
    // An application's request, dated when we connected: a window manager that prevents focus
    // stealing sees that the user has done something since and may only flag the window.
    xcb_ewmh_request_change_active_window(&display.ewmh, display.screen, id,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL, display.start_time,
                                          XCB_NONE);
    // Returns once the server has it: a request still in flight when a client exits can be
    // dropped.
    x11_round_trip(display);
}

void x11::restack(HWND window, bool to_top) {
    const uint32_t stack_mode = to_top ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (!x11_window_exists(display, id)) {
        return;
    }
    restack_to(display, id, stack_mode);
    // Returns once the server has it: a request still in flight when a client exits can be
    // dropped.
    x11_round_trip(display);
}
