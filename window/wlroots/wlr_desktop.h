#pragma once
// The Win32 window calls on a wlroots-family compositor (sway, Hyprland, river, labwc, Wayfire;
// Mir with the extension enabled), through zwlr_foreign_toplevel_manager_v1 (version 1 to 3), the
// protocol taskbars use. Any client on the socket may use it; the compositor applies no trust
// checks, so the privileges pktraise runs with do not matter as long as it can reach the socket.
//
// Handles are derived from app_id, title and place among equal pairs (wlr_handles.h): stable
// from one run to the next, in a range X window ids never use. A handle that no toplevel has is
// stale: the calls fail quietly (IsWindow false). A handle that two toplevels share is refused:
// the process ends with a message and status 1.
//
// One connection is kept for the run (wlr_toplevels.h); a handle is bound to its toplevel at the
// start (hold) and, once that toplevel has closed, is stale even when a twin with the same
// app_id and title remains. While the capture runs the raise thread reads the compositor's
// events, so none queue up; a compositor that goes away ends the process at once with a message
// and status 1, as a lost X server does. A compositor that leaves a request unanswered for five
// seconds ends it too.
#include <string>

#include "window/linux/desktop_backend.h"
#include "window/linux/wayland_display.h"

extern const desktop_backend wlr_desktop;

namespace wlr {

// The compositor behind the connection offers the protocol.
bool offered(const WaylandConnection& connection, std::string* note);

// Opens the connection kept for the run.
void reach();
// Binds the handle to the toplevel it names now (win32_calls.h).
void hold(HWND window);
// Reads and dispatches the compositor's events (title and state changes of every toplevel)
// until wake_fd turns readable; the compositor's loss ends the process.
void serve_until(int wake_fd);
// Some toplevel has the handle.
BOOL IsWindow(HWND window);
// The toplevel whose state holds `activated` (the first one, should several seats have one);
// zero when none does.
HWND GetForegroundWindow();
// Its state holds `minimized`.
BOOL IsIconic(HWND window);
// The minimize command: set_minimized, then a wait of at most a second for the state to hold
// `minimized` (Mir and labwc honour it). A compositor may ignore the request (sway does, and never
// reports the state); one that answers a round trip made after the request without a state event
// for the toplevel has done so, and the call returns at once rather than wait in vain. Returns 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Among the toplevels whose parent event (version 3) named this one: the activated one, else the
// one this connection saw activated last, else the one announced last; window when there are
// none. labwc names a dialog's parent; sway (1.7, 1.10) sends none even for a dialog, and Mir
// offers version 2, which has no parent event: there the answer is always window.
HWND GetLastActivePopup(HWND window);
// activate on the seat, then a wait of at most a second for `activated`. There is no stacking
// order in the protocol: activating is what raises a window.
BOOL BringWindowToTop(HWND window);
// SW_RESTORE: unset_minimized and activate on the seat, then as BringWindowToTop.
BOOL ShowWindow(HWND window, int command);
// The plain activate request, without waiting: the protocol has no attention state to ask for
// instead, so flash mode activates the window as the compositor sees fit.
BOOL SetForegroundWindow(HWND window);
// Every toplevel the compositor lists, minimized ones included, in its order.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter);
// The title, cut to buffer_size - 1 bytes; the length copied, 0 when empty or not a window.
// Within an EnumWindows callback the title of the toplevel just enumerated.
int GetWindowTextA(HWND window, LPSTR buffer, int buffer_size);
// The protocol offers no stacking order, so there is nothing to move: the call only checks the
// handle (a shared one is refused) and returns FALSE. The confirmation blink does nothing here.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
// The app_id.
int get_app_id(HWND window, LPSTR buffer, int buffer_size);
// The activated toplevel highest; then by when this run saw each activated (the protocol keeps no
// history, so a window not activated since pktraise started counts by newness alone).
uint64_t recency(HWND window);

} // namespace wlr
