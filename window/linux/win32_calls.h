#pragma once
// Our own declarations of the Win32 window calls that window/ uses, for desktops other than
// Windows. Each call is answered by the desktop chosen at the first call (desktop_choice.cpp):
// what it means there is written beside that desktop's implementation (window/x11/...). Handles
// are signed 32-bit values, never 0 or -1 for a window. A desktop that cannot be reached, is lost
// or stays silent ends the process with a message on standard error and status 1.
//
// Argument values that pktraise never passes are a programming error: the call names itself on
// standard error and stops the program (win32_calls.cpp), so that no desktop quietly does nothing
// where Windows would act.
#include <cstdint>

struct pktraise_window;
typedef pktraise_window* HWND;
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

BOOL IsWindow(HWND window);
HWND GetForegroundWindow();
BOOL IsIconic(HWND window);
// Only WM_SYSCOMMAND with SC_MINIMIZE.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
HWND GetLastActivePopup(HWND window);
BOOL BringWindowToTop(HWND window);
// Only SW_RESTORE.
BOOL ShowWindow(HWND window, int command);
BOOL SetForegroundWindow(HWND window);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter);
int GetWindowTextA(HWND window, LPSTR buffer, int buffer_size);
// Only the z-order move (SWP_NOSIZE | SWP_NOMOVE) to HWND_TOP or HWND_BOTTOM.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);

// Not Win32 calls; on Windows they do nothing (win32_window_api.h).
// Reaches the desktop now, so that one that cannot be reached is reported before the caller
// starts waiting for the user.
void reach_desktop();
// Binds the handle to the window it names now, for the rest of the run: every later call with it
// acts on that window, and once the window has gone the handle is stale, even if another window
// has come to be described alike. A handle that names no window now stays unbound: each use
// looks it up afresh.
void hold_window(HWND window);
// The window's application id (the class of its WM_CLASS on X11, its app_id on Wayland, the
// window class KWin and GNOME Shell know it by), cut to buffer_size - 1 bytes; the length copied,
// 0 when it has none or is not a window.
int get_window_app_id(HWND window, LPSTR buffer, int buffer_size);
// How recently the window was the active one, as far as the desktop tells: higher is more
// recent, the active window highest, and among windows the desktop tells nothing of, the newer
// one higher.
uint64_t window_recency(HWND window);
// On the raise thread while capture runs: serves the desktop's connection until wake_fd turns
// readable (desktop_backend.h).
void serve_desktop_until(int wake_fd);
