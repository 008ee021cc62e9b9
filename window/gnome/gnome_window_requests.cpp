// The Win32 calls that ask GNOME Shell to change a window, carried out by the bridge. The bridge
// has acted when its reply comes; only the focus may follow later.
#include "window/gnome/gnome_bridge.h"
#include "window/gnome/gnome_desktop.h"
#include "window/gnome/gnome_targets.h"
#include "window/linux/desktop_failure.h"
#include "window/linux/session_bus.h"

namespace {

constexpr int poll_interval_ms = 5;

// Activates the window, then waits, bounded, until it has the focus: at once, or after the
// overview has gone.
BOOL activate(uint64_t id) {
    if (!gnome_request("Activate", id)) {
        return FALSE;
    }
    const int64_t deadline = desktop_now_ms() + state_change_limit_ms;
    while (gnome_focused() != id && desktop_now_ms() < deadline) {
        bus_wait_until(desktop_now_ms() + poll_interval_ms, [] { return false; });
    }
    return TRUE;
}

} // namespace

LRESULT gnome::SendMessageA(HWND window, UINT, WPARAM, LPARAM) {
    if (const uint64_t id = gnome_target(window)) {
        gnome_request("Minimize", id);
    }
    return 0;
}

BOOL gnome::BringWindowToTop(HWND window) {
    const GnomeWindows windows = gnome_list();
    const GnomeWindow* target = gnome_resolve(windows, window);
    if (!target) {
        return FALSE;
    }
    if (target->minimized) {
        return gnome_request("Raise", target->id) ? TRUE : FALSE;
    }
    return activate(target->id);
}

BOOL gnome::ShowWindow(HWND window, int) {
    const uint64_t id = gnome_target(window);
    return id ? activate(id) : FALSE;
}

BOOL gnome::SetForegroundWindow(HWND window) {
    const uint64_t id = gnome_target(window);
    return id && gnome_request("DemandAttention", id) ? TRUE : FALSE;
}

BOOL gnome::SetWindowPos(HWND window, HWND insert_after, int, int, int, int, UINT) {
    const uint64_t id = gnome_target(window);
    return id && gnome_request(insert_after == HWND_BOTTOM ? "Lower" : "Raise", id) ? TRUE : FALSE;
}
