#pragma once
// The X11 desktop: EWMH/ICCCM requests through xcb to the running window
// manager. Handles are client window ids (29-bit, so never negative). The display named by
// DISPLAY is reached on the first call; when it cannot be reached, is lost, or stays silent for
// five seconds, pktraise prints why on standard error and ends with status 1. X errors never end
// the process.
//
// What the forceful raise (minimize, then bring to top and restore the dialog used last)
// amounts to under the window managers we test (tests/window, one
// row each):
// - openbox, metacity, mutter, kwin_x11, xfwm4, fluxbox, icewm, awesome, herbstluftwm: the window
//   is minimized and restored, so it comes up active and on top even where the manager refuses an
//   application's activation as focus stealing (metacity, mutter, kwin_x11, herbstluftwm). Under
//   mutter a minimized window stays mapped and mapping does nothing; the pager-sourced activation
//   is what brings it back. mutter does not minimize a modal dialog attached to its owner and
//   leaves minimizing out of its _NET_WM_ALLOWED_ACTIONS, so the minimize is not asked for there.
// - i3, bspwm: no minimized state. The minimize is refused, which the no-op ConfigureWindow
//   behind it tells within a millisecond or two, and the activation alone raises the window.
// - XWayland (a Wayland compositor's X server, told by its XWAYLAND outputs or extension): the
//   compositor decides. sway takes the minimize but refuses an X client's activation unless its
//   focus_on_window_activation lets programs focus (it marks the window urgent instead), and an
//   X client could not bring the window back: there the minimize is left out, and a restore
//   that leaves the window minimized asks for the normal state outright.
// Nothing waits longer than the manager takes to answer; the one-second bounds are for managers
// that answer nothing at all, or none running.
#include <vector>

#include <xcb/xcb.h>

#include "window/desktop.h"

extern const desktop x11_desktop;

namespace x11 {

// Opens the display.
void reach();
// A handle is the window's X id, which the server gives no other window while it exists. A
// held handle of a window that only decorates a client (its frame, which xdotool search --name
// finds beside it under mutter 48) stands for that client from then on: the frame is never asked
// to be raised, and the client's states answer for it.
void hold(HWND window);
// The client that window only decorates, XCB_NONE when it is none: a child of the root that holds
// a managed client (a frame, whoever made it), or that carries _MUTTER_FRAME_FOR.
xcb_window_t decorated_client(xcb_window_t window);
// Reads and drops what the server sends (nothing is selected between calls but late errors)
// until wake_fd turns readable; the server's loss ends the process.
void serve_until(int wake_fd);
// The managed clients (_NET_CLIENT_LIST), minimized ones and those on other desktops included,
// then the withdrawn top-level windows, as Windows lists hidden ones: children of the root in no
// client list that carry WM_CLASS (toolkits' never-mapped helpers carry none) and no
// WM_TRANSIENT_FOR (a closed dialog that its toolkit keeps), are neither override-redirect nor
// input-only, were
// not made by the window manager's own connection (its frames and helpers; told by the id block
// of its _NET_SUPPORTING_WM_CHECK window), and decorate no client. A decoration is a window that
// holds a managed client (the sign of a frame, whichever program made it) or carries
// _MUTTER_FRAME_FOR, mutter's own mark on each frame that its frames program (mutter 48 on X11
// and XWayland) draws with the client's title. Titles are _NET_WM_NAME (UTF-8), else WM_NAME (of
// type STRING, Latin-1, in UTF-8); the application id is the class name of WM_CLASS (its second
// string); the owner is WM_TRANSIENT_FOR. Recency: the active window highest; then by place in
// _NET_CLIENT_LIST_STACKING, then in _NET_CLIENT_LIST; a withdrawn window lowest.
std::vector<desktop_window> list();
// The root's _NET_ACTIVE_WINDOW with its title; zero when none.
desktop_window active();
// The forceful raise, in the steps below; nothing for a window that list() leaves out (a
// toolkit's helper, which mapping would show as an empty framed window).
void raise(HWND window);
// The window is one that list() lists.
bool is_listed(HWND window);
// _NET_WM_STATE_HIDDEN on a managed client where the window manager supports it (a withdrawn
// window is not minimized), else WM_STATE Iconic.
bool is_minimized(HWND window);
// The minimize: ICCCM WM_CHANGE_STATE to IconicState, followed by a ConfigureWindow that changes
// nothing. Managers handle requests in order, so the ConfigureNotify that answers it means the
// minimize was refused (i3, bspwm; a withdrawn window) unless WM_STATE Iconic or
// _NET_WM_STATE_HIDDEN came first. Waits at most a second for either. Nothing on XWayland.
void minimize_window(HWND window);
// Among the clients transient for window: the active one, else the topmost; window when none.
HWND last_active_dialog(HWND window);
// Raise, then _NET_ACTIVE_WINDOW as a pager (obeyed, not refused as focus stealing); waits at
// most a second for the window to become active. A minimized window is only raised: it stays
// minimized (activating it would restore it, which is restore's job), but for xfwm4, which
// restores a minimized window that is raised.
void bring_to_top(HWND window);
// Map (ICCCM's way out of Iconic, and how a withdrawn window is handed back to the manager),
// raise, then _NET_ACTIVE_WINDOW as a pager, waiting as bring_to_top. A dialog's minimized owner
// is restored first: most managers minimize the owner with the dialog but bring back only the
// window asked for. A window still minimized afterwards (sway's XWayland, which refused the
// activation) gets WM_CHANGE_STATE to NormalState and a wait of at most a second: the raise never
// leaves it hidden.
void restore(HWND window);
// _NET_ACTIVE_WINDOW as an application, dated when we reached the display: the window manager
// decides, and may only mark the window as demanding attention.
void flash(HWND window);
// Restacks the client above or below all others. Managers differ (the confirmation blink's rows
// in tests/window): tilers and awesome ignore restacks (i3 takes a raise as a focus request);
// kwin_x11 and fluxbox lower a background window but refuse to raise it again; xfwm4 and icewm
// give the focus to the window that a lowered active one uncovers.
void restack(HWND window, bool to_top);
// A step taken before each activation that bring_to_top and restore ask for: for the compositor
// of an XWayland server that takes no X11 activation in some state of its own (GNOME Shell's
// overview, which it starts in after a login).
void before_activation(void (*prepare)());

} // namespace x11
