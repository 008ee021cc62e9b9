#pragma once
// One desktop's implementation of the Win32 window calls, bound by name (designated initialisers),
// so that two slots of one type cannot be swapped unnoticed. The checks of argument values are
// made once, in win32_calls.cpp, before a call reaches a desktop: SendMessageA arrives only as the
// minimize command, ShowWindow only as SW_RESTORE, SetWindowPos only as a z-order move to
// HWND_TOP or HWND_BOTTOM.
#include <cstdint>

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
    decltype(&IsWindow) is_window;
    decltype(&GetForegroundWindow) get_foreground_window;
    decltype(&IsIconic) is_iconic;
    decltype(&SendMessageA) send_message;
    decltype(&GetLastActivePopup) get_last_active_popup;
    decltype(&BringWindowToTop) bring_window_to_top;
    decltype(&ShowWindow) show_window;
    decltype(&SetForegroundWindow) set_foreground_window;
    decltype(&EnumWindows) enum_windows;
    decltype(&GetWindowTextA) get_window_text;
    decltype(&SetWindowPos) set_window_pos;
    // Beyond Win32 (win32_calls.h).
    decltype(&get_window_app_id) get_app_id;
    decltype(&window_recency) recency;
};

// The desktop that answers the Win32 calls of this run, chosen on first use.
const desktop_backend& chosen_desktop();
