#include "window/x11/x11_desktop.h"

#include "window/linux/desktop_wait.h"
#include "window/x11/x11_display.h"

void x11::reach() {
    x11_display();
}

void x11::hold(HWND) {
    // An X window id is the window's own identity: the handle is bound already.
    x11_display();
}

void x11::serve_until(int wake_fd) {
    X11Display& display = x11_display();
    const int fds[] = {wake_fd, xcb_get_file_descriptor(display.connection)};
    while (wait_for_any(fds, 2, no_deadline) != 0) {
        x11_drop_events(display);
    }
}

const desktop_backend x11_desktop = {
    .name = "x11",
    .reach = x11::reach,
    .hold = x11::hold,
    .serve_until = x11::serve_until,
    .is_window = x11::IsWindow,
    .get_foreground_window = x11::GetForegroundWindow,
    .is_iconic = x11::IsIconic,
    .send_message = x11::SendMessageA,
    .get_last_active_popup = x11::GetLastActivePopup,
    .bring_window_to_top = x11::BringWindowToTop,
    .show_window = x11::ShowWindow,
    .set_foreground_window = x11::SetForegroundWindow,
    .enum_windows = x11::EnumWindows,
    .get_window_text = x11::GetWindowTextA,
    .set_window_pos = x11::SetWindowPos,
    .get_app_id = x11::get_app_id,
    .recency = x11::recency,
};
