// What the GNOME desktop asks GNOME Shell to do with a window, carried out by the bridge, which
// has acted when the answer to the next call comes; only the focus may follow later.
#include "window/gnome/gnome_bridge.h"
#include "window/gnome/gnome_desktop.h"
#include "window/gnome/gnome_targets.h"
#include "window/linux/desktop_failure.h"
#include "window/linux/session_bus.h"

namespace {

constexpr int poll_interval_ms = 5;

// Activates the window, then waits, bounded, until it has the focus: at once, or after the
// overview has gone.
void activate(uint64_t id) {
    gnome_request("Activate", id);
    const int64_t deadline = desktop_now_ms() + state_change_limit_ms;
    while (gnome_focused() != id && desktop_now_ms() < deadline) {
        bus_wait_until(desktop_now_ms() + poll_interval_ms, [] { return false; });
    }
}

} // namespace

void gnome::raise(HWND window) {
    // One list serves the whole raise: mutter minimizes as it takes the request, so the list
    // stays true once the minimize is marked in it.
    GnomeWindows windows = gnome_windows();
    const GnomeWindow* target = gnome_target(windows, window);
    if (!target || (windows.focused && gnome_handle(windows.focused) == window)) {
        return;
    }
    if (!target->minimized) {
        gnome_request("Minimize", target->id);
        for (GnomeWindow& listed : windows.list) {
            if (listed.id == target->id && listed.can_minimize) {
                listed.minimized = true;
            }
        }
    }
    const HWND dialog_handle = gnome_last_active_dialog(windows, *target, window);
    const GnomeWindow* dialog = gnome_target(windows, dialog_handle);
    if (!dialog) {
        return;
    }
    // Brought to top: a minimized window only moves up the stack.
    if (dialog->minimized) {
        gnome_request("Raise", dialog->id);
    } else {
        activate(dialog->id);
    }
    // Restored.
    activate(dialog->id);
}

void gnome::flash(HWND window) {
    const GnomeWindows windows = gnome_windows();
    if (const GnomeWindow* target = gnome_target(windows, window)) {
        gnome_request("DemandAttention", target->id);
    }
}

void gnome::restack(HWND window, bool to_top) {
    const GnomeWindows windows = gnome_windows();
    if (const GnomeWindow* target = gnome_target(windows, window)) {
        gnome_request(to_top ? "Raise" : "Lower", target->id);
    }
}
