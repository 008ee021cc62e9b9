#pragma once
// The Win32 window calls on an X11 desktop: EWMH/ICCCM requests through xcb to the running window
// manager. Handles are client window ids (29-bit, so never negative). The display named by
// DISPLAY is reached on the first call; when it cannot be reached, is lost, or stays silent for
// five seconds, the call prints why on standard error and ends the process with status 1. X
// errors never end the process.
#include "window/linux/desktop_backend.h"

extern const desktop_backend x11_desktop;

namespace x11 {

// Opens the display.
void reach();
// The window exists.
BOOL IsWindow(HWND window);
// The root's _NET_ACTIVE_WINDOW; zero when none.
HWND GetForegroundWindow();
// _NET_WM_STATE_HIDDEN where the window manager supports it, else WM_STATE Iconic.
BOOL IsIconic(HWND window);
// The minimize command: ICCCM WM_CHANGE_STATE to IconicState, then a wait of at most a second
// for WM_STATE to become Iconic. Returns 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Among the clients transient for window: the active one, else the topmost; window when none.
HWND GetLastActivePopup(HWND window);
// Raise, then _NET_ACTIVE_WINDOW as a pager (obeyed, not refused as focus stealing); waits at
// most a second for the window to become active.
BOOL BringWindowToTop(HWND window);
// SW_RESTORE: map (ICCCM's way out of Iconic), then as BringWindowToTop.
BOOL ShowWindow(HWND window, int command);
// _NET_ACTIVE_WINDOW as an application, dated when we reached the display: the window manager
// decides, and may only mark the window as demanding attention.
BOOL SetForegroundWindow(HWND window);
// The managed clients (_NET_CLIENT_LIST), minimized ones and those on other desktops included.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter);
// _NET_WM_NAME (UTF-8), else WM_NAME, cut to buffer_size - 1 bytes; the length copied, 0 when
// empty or not a window. The title may hold zero bytes: the length, not the terminator, ends it.
int GetWindowTextA(HWND window, LPSTR buffer, int buffer_size);
// The z-order move to HWND_TOP or HWND_BOTTOM: restacks the client above or below all others.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);

} // namespace x11
