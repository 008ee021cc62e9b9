#pragma once
// The desktop of KDE Plasma's Wayland session, through KWin's scripting on the session
// bus: pktraise loads a script of its own into KWin (kwin_agent.h), which lists KWin's windows
// and carries out requests on them. KWin's own Wayland protocol for task bars
// (org_kde_plasma_window_management) is not used: KWin hides it from root and from processes
// holding file capabilities, which is how pktraise captures; KWin's scripting answers any process
// of the session's user, capabilities or not. Root, as under sudo, is refused by the session bus
// itself (kwin_bus.h says what to do instead).
//
// This desktop is chosen when the compositor behind WAYLAND_DISPLAY is KWin (it offers KWin's own
// globals); KWin must then be on the session bus. On an X11 Plasma session (kwin_x11)
// WAYLAND_DISPLAY is not set, and the X11 desktop serves.
//
// Handles come from KWin's own window ids (kwin_windows.h): stable from one run to the next, in the
// range of Wayland handles. A handle that no window has is stale: the verbs do nothing with
// it. A handle that two windows share is refused: the process ends with a message and status 1.
//
// While capture runs the raise thread keeps the agent at work (kwin_agent.h) and watches the
// session bus and a connection to the compositor that binds nothing: KWin or the bus going away
// ends the process at once with a message and status 1. KWin leaving a request unanswered for
// five seconds ends it too. A handle is bound to KWin's id of its window at the start (hold).
#include <string>
#include <vector>

#include "window/desktop.h"
#include "window/linux/wayland_display.h"

extern const desktop kwin_desktop;

namespace kwin {

// The compositor behind the connection is KWin.
bool offered(const WaylandConnection& connection, std::string* note);

// Starts the watches and loads the agent.
void reach();
// Binds the handle to the window it names now (window/desktop.h).
void hold(HWND window);
// Dispatches what the session bus brings and keeps the agent at work (kwin_agent.h) until
// wake_fd turns readable; KWin or the bus going away ends the process.
void serve_until(int wake_fd);
// KWin's normal windows and dialogs, minimized ones and those on other virtual desktops included,
// in KWin's order; panels, docks, the desktop, menus and notifications are left out. Titles are
// the ones the windows gave themselves (without KWin's " <2>" for equal titles); the application
// id is KWin's window class (resourceClass; the app_id of a Wayland client); the owner is the
// window KWin has it as transient for. Recency: the active window highest; then KWin's stacking
// order, in which the window activated last is on top.
std::vector<desktop_window> list();
// KWin's active window (of any kind).
desktop_window active();
// The forceful raise, carried out by the agent in one request (one round trip after the one that
// finds the window): unless it is active, KWin minimizes the window (where it may), then
// unminimizes and activates, which raises, the dialog used last: among the normal windows and
// dialogs that KWin has as transient for it (transientFor, which it knows for Wayland parents and
// X11 transients alike), the active one, else the topmost; the window itself when there are none.
// Then a wait of at most a second for that one to be active and not minimized.
void raise(HWND window);
// The plain request: KWin marks the window as demanding attention (its task-bar entry flashes),
// without raising it. KWin keeps no such mark on the active window, which then stays as it is.
void flash(HWND window);
// The z-order move: to the bottom sets KWin's keep-below on the window, which puts it under all
// normal windows; to the top clears keep-below, which puts it back where it was. Waits at most a
// second for KWin to report the change.
void restack(HWND window, bool to_top);

} // namespace kwin
