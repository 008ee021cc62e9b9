#pragma once
// Our own declarations of the Win32 window calls that window/ uses, implemented over X11 with
// xcb. Handles are X client window ids. The display named by DISPLAY is reached on the first
// call; when it cannot be reached, is lost, or stays silent for five seconds, the call prints
// why on standard error and ends the process with status 1. X errors never end the process.
#include <cstdint>

struct pktraise_x11_window;
typedef pktraise_x11_window* HWND;
typedef int BOOL;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char* LPSTR;
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

#define CALLBACK
#define TRUE 1
#define FALSE 0

constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr int SW_RESTORE = 9;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))

// What each call means here (EWMH/ICCCM through the running window manager):
// The window exists.
BOOL IsWindow(HWND window);
// The root's _NET_ACTIVE_WINDOW; zero when none.
HWND GetForegroundWindow();
// _NET_WM_STATE_HIDDEN where the window manager supports it, else WM_STATE Iconic.
BOOL IsIconic(HWND window);
// Only WM_SYSCOMMAND with SC_MINIMIZE: ICCCM WM_CHANGE_STATE to IconicState, then a wait of at
// most a second for WM_STATE to become Iconic. Returns 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Among the clients transient for window: the active one, else the topmost; window when none.
HWND GetLastActivePopup(HWND window);
// Raise, then _NET_ACTIVE_WINDOW as a pager (obeyed, not refused as focus stealing); waits at
// most a second for the window to become active.
BOOL BringWindowToTop(HWND window);
// Only SW_RESTORE: map (ICCCM's way out of Iconic), then as BringWindowToTop.
BOOL ShowWindow(HWND window, int command);
// _NET_ACTIVE_WINDOW as an application, dated when we reached the display: the window manager
// decides, and may only mark the window as demanding attention.
BOOL SetForegroundWindow(HWND window);
// The managed clients (_NET_CLIENT_LIST), minimized ones and those on other desktops included.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter);
// _NET_WM_NAME (UTF-8), else WM_NAME, cut to buffer_size - 1 bytes; the length copied, 0 when
// empty or not a window. The title may hold zero bytes: the length, not the terminator, ends it.
int GetWindowTextA(HWND window, LPSTR buffer, int buffer_size);
// Only the z-order move (SWP_NOSIZE | SWP_NOMOVE) to HWND_TOP or HWND_BOTTOM: restacks the
// client above or below all others.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
