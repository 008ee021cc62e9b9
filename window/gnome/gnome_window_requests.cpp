// The Win32 calls that ask GNOME Shell to change a window, carried out by the bridge, which has
// acted when the answer to the next call comes; only the focus may follow later.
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
    gnome_request("Activate", id);
    const int64_t deadline = desktop_now_ms() + state_change_limit_ms;
    while (gnome_focused() != id && desktop_now_ms() < deadline) {
        bus_wait_until(desktop_now_ms() + poll_interval_ms, [] { return false; });
    }
    return TRUE;
}

} // namespace

LRESULT gnome::SendMessageA(HWND window, UINT, WPARAM, LPARAM) {
    const GnomeWindow* target = gnome_target(window);
    if (target && !target->minimized) {
        gnome_minimize(target->id);
    }
    return 0;
}

BOOL gnome::BringWindowToTop(HWND window) {
    const GnomeWindow* target = gnome_target(window);
    if (!target) {
        return FALSE;
    }
    if (target->minimized) {
        gnome_raise_minimized(target->id);
        return TRUE;
    }
    return activate(target->id);
}

BOOL gnome::ShowWindow(HWND window, int) {
    const GnomeWindow* target = gnome_target(window);
    return target ? activate(target->id) : FALSE;
}

BOOL gnome::SetForegroundWindow(HWND window) {
    const GnomeWindow* target = gnome_target(window);
    if (!target) {
        return FALSE;
    }
    gnome_request("DemandAttention", target->id);
    return TRUE;
}

BOOL gnome::SetWindowPos(HWND window, HWND insert_after, int, int, int, int, UINT) {
    const GnomeWindow* target = gnome_target(window);
    if (!target) {
        return FALSE;
    }
    gnome_request(insert_after == HWND_BOTTOM ? "Lower" : "Raise", target->id);
    return TRUE;
}
