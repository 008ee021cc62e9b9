// What the wlroots desktop asks the compositor to do with a toplevel, sent as
// zwlr_foreign_toplevel_handle_v1 requests.
#include "window/wlroots/wlr_desktop.h"
#include "window/wlroots/wlr_toplevels.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace {

// Activates the toplevel (after unminimizing it when asked) and waits, bounded, until the
// compositor reports it active: each step of a raise goes on with the change made.
void activate_and_wait(HWND window, bool unminimize) {
    WlrToplevels& toplevels = wlr_toplevels();
    WlrToplevel* target = toplevels.find(window);
    if (!target || !toplevels.seat) {
        return;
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
}

void minimize(HWND window) {
    WlrToplevels& toplevels = wlr_toplevels();
    WlrToplevel* target = toplevels.find(window);
    if (!target || target->minimized) {
        return;
    }
    const unsigned states_before = target->state_events;
    zwlr_foreign_toplevel_handle_v1_set_minimized(target->object);
    // A compositor that honours the request reports the new state before it answers a round
    // trip made after it (Mir does). One that answers with the state untouched has ignored the
    // request (sway does, and never reports the state): waiting for it would only lose time.
    wlr_round_trip(toplevels);
    if (target->state_events == states_before) {
        return;
    }
    wlr_wait_for(toplevels, state_change_limit_ms,
                 [target] { return target->minimized || target->closed; });
}

HWND last_active_dialog(HWND window) {
    WlrToplevels& toplevels = wlr_toplevels();
    const WlrToplevel* owner = toplevels.find(window);
    if (!owner) {
        return window;
    }
    // The protocol keeps no activation history: the active dialog, else the one this run saw
    // active last, else the newest stands in for the one used last.
    const WlrToplevel* dialog = nullptr;
    uint64_t dialog_recency = 0;
    for (const auto& toplevel : toplevels.list) {
        if (toplevel->closed || toplevel->parent != owner) {
            continue;
        }
        const uint64_t recency = toplevels.recency(*toplevel);
        if (!dialog || recency > dialog_recency) {
            dialog = toplevel.get();
            dialog_recency = recency;
        }
    }
    return dialog ? dialog->handle : window;
}

} // namespace

void wlr::raise(HWND window) {
    if (!wlr_toplevels().find(window) || active().handle == window) {
        return;
    }
    // A minimized toplevel is left as it is.
    minimize(window);
    const HWND dialog = last_active_dialog(window);
    activate_and_wait(dialog, false);
    activate_and_wait(dialog, true);
}

void wlr::flash(HWND window) {
    WlrToplevels& toplevels = wlr_toplevels();
    WlrToplevel* target = toplevels.find(window);
    if (!target || !toplevels.seat) {
        return;
    }
    zwlr_foreign_toplevel_handle_v1_activate(target->object, toplevels.seat);
    // Returns once the compositor has it: a request still in flight when a client exits can be
    // dropped.
    wlr_round_trip(toplevels);
}
