#include "window/x11/x11_desktop.h"

#include "window/linux/desktop_wait.h"
#include "window/x11/x11_display.h"
#include "window/x11/x11_handles.h"

void x11::reach() {
    x11_display();
}

void x11::hold(HWND window) {
    // An X window id is the window's own identity: the handle is bound already, unless it names
    // a frame, which is no window of its own.
    const xcb_window_t id = x11_window(window);
    if (const xcb_window_t client = decorated_client(id)) {
        x11_hold_decoration(id, client);
    }
}

void x11::serve_until(int wake_fd) {
    X11Display& display = x11_display();
    const int fds[] = {wake_fd, xcb_get_file_descriptor(display.connection)};
    while (wait_for_any(fds, 2, no_deadline) != 0) {
        x11_drop_events(display);
    }
}

void x11::raise(HWND target) {
    X11Display& display = x11_display();
    if (!x11_window_exists(display, x11_window(target)) || !is_listed(target)) {
        return;
    }
    if (x11_handle(x11_active_window(display)) == target) {
        return;
    }
    if (!is_minimized(target)) {
        minimize_window(target);
    }
    const HWND dialog = last_active_dialog(target);
    bring_to_top(dialog);
    restore(dialog);
}

const desktop x11_desktop = {
    .name = "x11",
    .reach = x11::reach,
    .hold = x11::hold,
    .serve_until = x11::serve_until,
    .list = x11::list,
    .active = x11::active,
    .raise = x11::raise,
    .flash = x11::flash,
    .restack = x11::restack,
};
