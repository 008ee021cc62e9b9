#pragma once
// One desktop's implementation of the Win32 window calls. The checks of argument values are made
// once, in win32_calls.cpp, before a call reaches a desktop: SendMessageA arrives only as the
// minimize command, ShowWindow only as SW_RESTORE, SetWindowPos only as a z-order move to
// HWND_TOP or HWND_BOTTOM.
#include "window/linux/win32_calls.h"

struct desktop_backend {
    void (*reach)();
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
};

// The desktop that answers the Win32 calls of this run, chosen on first use.
const desktop_backend& chosen_desktop();
