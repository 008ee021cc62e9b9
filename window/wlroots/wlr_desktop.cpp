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

// The protocol offers no stacking order: there is nothing to restack, and the confirmation blink
// does nothing here.
const desktop wlr_desktop = {
    .name = "wlroots",
    .reach = wlr::reach,
    .hold = wlr::hold,
    .serve_until = wlr::serve_until,
    .list = wlr::list,
    .active = wlr::active,
    .raise = wlr::raise,
    .flash = wlr::flash,
    .restack = nullptr,
};
