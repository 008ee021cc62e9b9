// The Win32 calls that ask the compositor to change a toplevel, sent as
// zwlr_foreign_toplevel_handle_v1 requests.
#include "window/wlroots/wlr_desktop.h"
#include "window/wlroots/wlr_toplevels.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace {

// Activates the toplevel (after unminimizing it when asked) and waits, bounded, until the
// compositor reports it active, as the Win32 calls return with the change made.
BOOL activate_and_wait(HWND window, bool unminimize) {
    WlrToplevels& toplevels = wlr_toplevels();
    WlrToplevel* target = toplevels.find(window);
    if (!target || !toplevels.seat) {
        return FALSE;
    }
    if (unminimize) {
        zwlr_foreign_toplevel_handle_v1_unset_minimized(target->object);
    }
    zwlr_foreign_toplevel_handle_v1_activate(target->object, toplevels.seat);
    // The requests reach the compositor even when the window is active already.
    wlr_round_trip(toplevels);
    // Restored, it must also have come out of the minimized state: a raise never leaves it hidden.
    wlr_wait_for(toplevels, state_change_limit_ms, [target, unminimize] {
        return (target->activated && !(unminimize && target->minimized)) || target->closed;
    });
    return TRUE;
}

} // namespace

LRESULT wlr::SendMessageA(HWND window, UINT, WPARAM, LPARAM) {
    WlrToplevels& toplevels = wlr_toplevels();
    WlrToplevel* target = toplevels.find(window);
    if (!target || target->minimized) {
        return 0;
    }
    const unsigned states_before = target->state_events;
    zwlr_foreign_toplevel_handle_v1_set_minimized(target->object);
    // A compositor that honours the request reports the new state before it answers a round
    // trip made after it (Mir does). One that answers with the state untouched has ignored the
    // request (sway does, and never reports the state): waiting for it would only lose time.
    wlr_round_trip(toplevels);
    if (target->state_events == states_before) {
        return 0;
    }
    wlr_wait_for(toplevels, state_change_limit_ms,
                 [target] { return target->minimized || target->closed; });
    return 0;
}

BOOL wlr::BringWindowToTop(HWND window) {
    return activate_and_wait(window, false);
}

BOOL wlr::ShowWindow(HWND window, int) {
    return activate_and_wait(window, true);
}

BOOL wlr::SetForegroundWindow(HWND window) {
    WlrToplevels& toplevels = wlr_toplevels();
    WlrToplevel* target = toplevels.find(window);
    if (!target || !toplevels.seat) {
        return FALSE;
    }
    zwlr_foreign_toplevel_handle_v1_activate(target->object, toplevels.seat);
    // Returns once the compositor has it: a request still in flight when a client exits can be
    // dropped.
    wlr_round_trip(toplevels);
    return TRUE;
}

BOOL wlr::SetWindowPos(HWND window, HWND, int, int, int, int, UINT) {
    wlr_toplevels().find(window);
    return FALSE;
}
