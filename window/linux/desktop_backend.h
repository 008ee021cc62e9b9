#pragma once
// One desktop's implementation of the Win32 window calls, bound by name (designated initialisers),
// so that two slots of one type cannot be swapped unnoticed. The checks of argument values are
// made once, in win32_calls.cpp, before a call reaches a desktop: SendMessageA arrives only as the
// minimize command, ShowWindow only as SW_RESTORE, SetWindowPos only as a z-order move to
// HWND_TOP or HWND_BOTTOM.
#include "window/linux/win32_calls.h"

struct desktop_backend {
    // As PKTRAISE_DESKTOP names it.
    const char* name;
    // Opens the connection kept for the run; the calls do so on first use otherwise.
    void (*reach)();
    // Binds the handle to the window it names (win32_calls.h).
    void (*hold)(HWND window);
    // Serves the desktop's connection while the capture runs (reads what arrives, keeps the
    // peer's side alive, notices the peer's loss, which ends the process) until wake_fd turns
    // readable; returns without reading it.
    void (*serve_until)(int wake_fd);
    BOOL (*is_window)(HWND window);
    HWND (*get_foreground_window)();
    BOOL (*is_iconic)(HWND window);
    LRESULT (*send_message)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    HWND (*get_last_active_popup)(HWND window);
    BOOL (*bring_window_to_top)(HWND window);
    BOOL (*show_window)(HWND window, int command);
    BOOL (*set_foreground_window)(HWND window);
    BOOL (*enum_windows)(WNDENUMPROC callback, LPARAM parameter);
    int (*get_window_text)(HWND window, LPSTR buffer, int buffer_size);
    BOOL(*set_window_pos)
    (HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
};

// The desktop that answers the Win32 calls of this run, chosen on first use.
const desktop_backend& chosen_desktop();
