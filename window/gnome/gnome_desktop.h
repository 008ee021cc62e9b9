#pragma once
// The desktop of GNOME's Wayland session, through pktraise's own GNOME Shell extension
// (window/gnome/shell-extension/), the window bridge, on the session bus (gnome_bridge.h). Mutter
// offers other programs no protocol to list or raise windows, and GNOME Shell's own D-Bus
// interfaces refuse them; an extension runs inside the shell, where the windows are.
//
// This desktop is chosen when the compositor behind WAYLAND_DISPLAY is mutter (it offers mutter's
// own gtk_shell1) and the bridge answers on the session bus. When it does not (the extension not
// installed, not enabled, or installed since the login; the bus refusing root), pktraise goes on
// with the X11 (XWayland) windows and says once on standard error what to do. The session bus
// admits only its own user: run pktraise as the desktop user with the capture capabilities (the
// capture group), not with sudo.
//
// Handles come from mutter's window ids (gnome_windows.h): a window keeps its handle for its life;
// a new shell (a new login) gives new ones. A handle that no listed window has is stale: the verbs
// do nothing with it. A handle held in a run (the -w target, before the blink) means that
// window only, and stays stale once the window has gone.
//
// While capture runs the raise thread serves the bridge's connection: GNOME Shell, the bus or the
// bridge (the extension disabled) going away ends the process at once with a message and status
// 1. The shell leaving a request unanswered for five seconds ends it too.
//
// The bridge acts synchronously: when a request's reply arrives, the shell has minimized, raised,
// lowered or marked the window. Only the focus may follow later (after the overview has gone).
#include <string>
#include <vector>

#include "window/desktop.h"
#include "window/linux/wayland_display.h"

extern const desktop gnome_desktop;

namespace gnome {

// The compositor behind the connection is mutter, and the bridge answers; when mutter's bridge
// does not, *note says what to do.
bool offered(const WaylandConnection& connection, std::string* note);

// The compositor behind the connection is mutter (GNOME Shell's).
bool is_mutter(const WaylandConnection& connection);

// For X11 windows raised through XWayland on a GNOME session whose bridge does not serve: hides
// the overview first (gnome_bridge.h: gnome_hide_overview).
void before_x11_activation();

// Reaches the bridge with the watches.
void reach();
// Holds the handle to the window it names now (mutter's id).
void hold(HWND window);
// Serves the bridge's connection (its name leaving the bus ends the process) until wake_fd turns
// readable.
void serve_until(int wake_fd);
// The normal windows that a task bar shows and the dialogs (those kept from the task bar too),
// minimized ones and those on other workspaces included, oldest first (mutter's ids count up).
// The application id is mutter's window class: the app_id of a Wayland client, the class of an
// X client's WM_CLASS; the owner is the window it is a dialog of. Recency: the window with the
// focus highest; then mutter's user time, the time of the window's latest activation or use; of
// equal times the newer window.
std::vector<desktop_window> list();
// The listed window with the keyboard focus; zero when none has it (while the overview is shown
// at the start of a session, for one).
desktop_window active();
// The forceful raise, from one list of the bridge's:
// - the minimize: mutter minimizes the window unless it may not be minimized (a modal dialog,
//   for one);
// - the dialog: of the window and the dialogs it owns (transient for it), the one the user used
//   last (mutter's user time, which an activation sets too): the window itself when it was used
//   last or owns none;
// - bring to top: activates the window (which raises it), then waits at most a second for it to
//   have the focus. A minimized window is only raised (activating it would restore it);
// - restore: activates the window, which unminimizes it and the owner it is a dialog of; then
//   waits as before. While the overview is shown (as after a login), it is hidden first and the
//   window activated after it: a window activated under it loses the focus again.
void raise(HWND window);
// The plain request: marks the window as demanding attention, without raising it; GNOME Shell
// then shows a notification ("… is ready") that activates the window when clicked. mutter sets
// the mark only on a window that is covered by another, minimized or on another workspace: one in
// plain view stays as it is.
void flash(HWND window);
// The z-order move: to the bottom lowers the window under all others, to the top raises it above
// them. mutter keeps a dialog above the window it belongs to, so lowering a dialog moves nothing.
void restack(HWND window, bool to_top);

} // namespace gnome
