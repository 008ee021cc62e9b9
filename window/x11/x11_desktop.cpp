#include "window/x11/x11_desktop.h"

#include <cstdint>

#include "window/linux/desktop_wait.h"
#include "window/x11/x11_display.h"
#include "window/x11/x11_handles.h"

void x11::reach() {
    x11_display();
}

namespace {

// The held handle of a decoration, and the client it stands for.
xcb_window_t held_decoration = XCB_NONE;
xcb_window_t held_client = XCB_NONE;

} // namespace

xcb_window_t x11_window(HWND handle) {
    const auto id = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(handle));
    return id != XCB_NONE && id == held_decoration ? held_client : id;
}

HWND x11_handle(xcb_window_t window) {
    const xcb_window_t id = window != XCB_NONE && window == held_client ? held_decoration : window;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
}

void x11::hold(HWND window) {
    // An X window id is the window's own identity: the handle is bound already, unless it names
    // a frame, which is no window of its own.
    const xcb_window_t id = x11_window(window);
    if (const xcb_window_t client = decorated_client(id)) {
        held_decoration = id;
        held_client = client;
    }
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
