#include "window/wlroots/wlr_desktop.h"

#include "window/wlroots/wlr_toplevels.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

bool wlr::offered(const WaylandConnection& connection) {
    return connection.find(zwlr_foreign_toplevel_manager_v1_interface.name) != nullptr;
}

void wlr::reach() {
    // Opening a list starts the hang-up watch and shows the compositor still offers the protocol.
    wlr_toplevels();
}

const desktop_backend wlr_desktop = {
    wlr::reach,
    wlr::IsWindow,
    wlr::GetForegroundWindow,
    wlr::IsIconic,
    wlr::SendMessageA,
    wlr::GetLastActivePopup,
    wlr::BringWindowToTop,
    wlr::ShowWindow,
    wlr::SetForegroundWindow,
    wlr::EnumWindows,
    wlr::GetWindowTextA,
    wlr::SetWindowPos,
};
