/*
 * Gathers the wlroots calls into the wlr_desktop table and implements those that manage the
 * connection. reach and hold go through wlr_toplevels(), which opens the connection on first use
 * and refreshes the list.
 */
#include "window/wlroots/wlr_desktop.h"

#include "window/wlroots/wlr_toplevels.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

bool wlr::offered(const WaylandConnection& connection, std::string*) {
    // Only the presence of the global counts: its version is not looked at, and the note is left
    // untouched.
    return connection.find(zwlr_foreign_toplevel_manager_v1_interface.name) != nullptr;
}

void wlr::reach() {
    wlr_toplevels();
}

void wlr::hold(HWND window) {
    wlr_toplevels().hold(window);
}

void wlr::serve_until(int wake_fd) {
    // Only the display is needed here, so the list is taken without a round trip or new handles.
    wayland_serve_until(wlr_toplevels_unsynced().connection->display, wake_fd);
}

const desktop_backend wlr_desktop = {
    .name = "wlroots",
    .reach = wlr::reach,
    .hold = wlr::hold,
    .serve_until = wlr::serve_until,
    .is_window = wlr::IsWindow,
    .get_foreground_window = wlr::GetForegroundWindow,
    .is_iconic = wlr::IsIconic,
    .send_message = wlr::SendMessageA,
    .get_last_active_popup = wlr::GetLastActivePopup,
    .bring_window_to_top = wlr::BringWindowToTop,
    .show_window = wlr::ShowWindow,
    .set_foreground_window = wlr::SetForegroundWindow,
    .enum_windows = wlr::EnumWindows,
    .get_window_text = wlr::GetWindowTextA,
    .set_window_pos = wlr::SetWindowPos,
    .get_app_id = wlr::get_app_id,
    .recency = wlr::recency,
};
