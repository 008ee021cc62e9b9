#pragma once
// The Win32 window calls on KDE Plasma's Wayland session, through KWin's scripting on the session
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
// range of Wayland handles. A handle that no window has is stale: the calls fail quietly (IsWindow
// false). A handle that two windows share is refused: the process ends with a message and status 1.
//
// While capture runs the raise thread keeps the agent at work (kwin_agent.h) and watches the
// session bus and a connection to the compositor that binds nothing: KWin or the bus going away
// ends the process at once with a message and status 1. KWin leaving a request unanswered for
// five seconds ends it too. A handle is bound to KWin's id of its window at the start (hold).
#include <string>

#include "window/linux/desktop_backend.h"
#include "window/linux/wayland_display.h"

extern const desktop_backend kwin_desktop;

namespace kwin {

// The compositor behind the connection is KWin.
bool offered(const WaylandConnection& connection, std::string* note);

// Starts the watches and loads the agent.
void reach();
// Binds the handle to the window it names now (win32_calls.h).
void hold(HWND window);
// Dispatches what the session bus brings and keeps the agent at work (kwin_agent.h) until
// wake_fd turns readable; KWin or the bus going away ends the process.
void serve_until(int wake_fd);
// Some window of KWin's has the handle.
BOOL IsWindow(HWND window);
// KWin's active window (of any kind); zero when none is.
HWND GetForegroundWindow();
// KWin has it minimized.
BOOL IsIconic(HWND window);
// The minimize command: KWin minimizes the window, then a wait of at most a second for it to be
// minimized. A window that KWin may not minimize is left as it is, without the wait. Returns 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Among the normal windows and dialogs that KWin has as transient for window (transientFor, which
// it knows for Wayland parents and X11 transients alike): the active one, else the topmost; window
// when there are none.
HWND GetLastActivePopup(HWND window);
// KWin activates the window (which raises it), then a wait of at most a second for it to be active.
BOOL BringWindowToTop(HWND window);
// SW_RESTORE: KWin unminimizes and activates the window, then as BringWindowToTop.
BOOL ShowWindow(HWND window, int command);
// The plain request: KWin marks the window as demanding attention (its task-bar entry flashes),
// without raising it. KWin keeps no such mark on the active window, which then stays as it is.
BOOL SetForegroundWindow(HWND window);
// KWin's normal windows and dialogs, minimized ones and those on other virtual desktops included,
// in KWin's order; panels, docks, the desktop, menus and notifications are left out.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter);
// The title the window gave itself (without KWin's " <2>" for equal titles), cut to
// buffer_size - 1 bytes; the length copied, 0 when empty or not a window. Within an EnumWindows
// callback the title of the window just enumerated.
int GetWindowTextA(HWND window, LPSTR buffer, int buffer_size);
// The z-order move: HWND_BOTTOM sets KWin's keep-below on the window, which puts it under all
// normal windows; HWND_TOP clears keep-below, which puts it back where it was. Waits at most a
// second for KWin to report the change.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
// KWin's window class (resourceClass; the app_id of a Wayland client).
int get_app_id(HWND window, LPSTR buffer, int buffer_size);
// The active window highest; then KWin's stacking order, in which the window activated last is
// on top.
uint64_t recency(HWND window);

} // namespace kwin
