#pragma once
// The desktop of wlroots-family compositors (sway, Hyprland, river, labwc, Wayfire;
// Mir with the extension enabled), through zwlr_foreign_toplevel_manager_v1 (version 1 to 3), the
// protocol taskbars use. Any client on the socket may use it; the compositor applies no trust
// checks, so the privileges pktraise runs with do not matter as long as it can reach the socket.
//
// Handles are derived from app_id, title and place among equal pairs (wlr_handles.h): stable
// from one run to the next, in a range X window ids never use. A handle that no toplevel has is
// stale: the verbs do nothing with it. A handle that two toplevels share is refused:
// the process ends with a message and status 1.
//
// One connection is kept for the run (wlr_toplevels.h); a handle is bound to its toplevel at the
// start (hold) and, once that toplevel has closed, is stale even when a twin with the same
// app_id and title remains. While the capture runs the raise thread reads the compositor's
// events, so none queue up; a compositor that goes away ends the process at once with a message
// and status 1, as a lost X server does. A compositor that leaves a request unanswered for five
// seconds ends it too.
#include <string>
#include <vector>

#include "window/desktop.h"
#include "window/linux/wayland_display.h"

extern const desktop wlr_desktop;

namespace wlr {

// The compositor behind the connection offers the protocol.
bool offered(const WaylandConnection& connection, std::string* note);

// Opens the connection kept for the run.
void reach();
// Binds the handle to the toplevel it names now (window/desktop.h).
void hold(HWND window);
// Reads and dispatches the compositor's events (title and state changes of every toplevel)
// until wake_fd turns readable; the compositor's loss ends the process.
void serve_until(int wake_fd);
// Every toplevel the compositor lists, minimized ones included, in its order. The owner is the
// toplevel named by the parent event (version 3). Recency: the activated toplevel highest; then
// by when this run saw each activated (the protocol keeps no history, so a window not activated
// since pktraise started counts by newness alone).
std::vector<desktop_window> list();
// The toplevel whose state holds `activated` (the first one, should several seats have one).
desktop_window active();
// The forceful raise:
// - the minimize: set_minimized, then a wait of at most a second for the state to hold
//   `minimized` (Mir and labwc honour it). A compositor may ignore the request (sway does, and
//   never reports the state); one that answers a round trip made after the request without a
//   state event for the toplevel has done so, and the raise goes on at once rather than wait in
//   vain.
// - the dialog: among the toplevels whose parent event named this one, the activated one, else
//   the one this connection saw activated last, else the one announced last; the window itself
//   when there are none. labwc names a dialog's parent; sway (1.7, 1.10) sends none even for a
//   dialog, and Mir offers version 2, which has no parent event.
// - bring to top: activate on the seat, then a wait of at most a second for `activated`. There
//   is no stacking order in the protocol: activating is what raises a window.
// - restore: unset_minimized and activate on the seat, then a wait as before, also for the
//   state to have left `minimized`.
void raise(HWND window);
// The plain activate request, without waiting: the protocol has no attention state to ask for
// instead, so flash mode activates the window as the compositor sees fit.
void flash(HWND window);

} // namespace wlr
