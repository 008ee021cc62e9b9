// The Win32 window calls, handed to the desktop chosen for this run. Argument values that no
// desktop here provides stop the program: pktraise is the only caller, so one is a bug in it.
#include <cstdio>
#include <cstdlib>

#include "window/linux/desktop_backend.h"

namespace {

// Prints the refused value in hexadecimal and aborts, so callers need no path for going on after
// it.
[[noreturn]] void not_provided(const char* call, unsigned long value) {
    std::fprintf(stderr,
                 "pktraise: internal error: %s called with 0x%lx, which this window layer does not "
                 "provide\n",
                 call, value);
    std::abort();
}

} // namespace

// Like the other plain forwards below, this asks chosen_desktop() anew on each call and keeps no
// state here; results come back unchanged.
void reach_desktop() {
    chosen_desktop().reach();
}

void hold_window(HWND window) {
    chosen_desktop().hold(window);
}

// Neither the handle nor the buffer and its size are checked on the way; that is left to the
// desktop.
int get_window_app_id(HWND window, LPSTR buffer, int buffer_size) {
    return chosen_desktop().get_app_id(window, buffer, buffer_size);
}

uint64_t window_recency(HWND window) {
    return chosen_desktop().recency(window);
}

void serve_desktop_until(int wake_fd) {
    chosen_desktop().serve_until(wake_fd);
}

BOOL IsWindow(HWND window) {
    return chosen_desktop().is_window(window);
}

HWND GetForegroundWindow() {
    return chosen_desktop().get_foreground_window();
}

BOOL IsIconic(HWND window) {
    return chosen_desktop().is_iconic(window);
}

// The message is tested first because wparam is a system command only under WM_SYSCOMMAND.
// Minimizing is thus the one request that gets through, with lparam passed on unexamined.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_SYSCOMMAND) {
        not_provided("SendMessageA (message)", message);
    }
    if (wparam != SC_MINIMIZE) {
        not_provided("SendMessageA (WM_SYSCOMMAND command)", wparam);
    }
    return chosen_desktop().send_message(window, message, wparam, lparam);
}

HWND GetLastActivePopup(HWND window) {
    return chosen_desktop().get_last_active_popup(window);
}

BOOL BringWindowToTop(HWND window) {
    return chosen_desktop().bring_window_to_top(window);
}

BOOL ShowWindow(HWND window, int command) {
    // The cast is for printing only: a negative command shows as a large hexadecimal number.
    if (command != SW_RESTORE) {
        not_provided("ShowWindow (command)", static_cast<unsigned long>(command));
    }
    return chosen_desktop().show_window(window, command);
}

BOOL SetForegroundWindow(HWND window) {
    return chosen_desktop().set_foreground_window(window);
}

// The callback and its parameter are passed through untouched, so the order of windows and the
// effect of the callback's result are up to the desktop.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    return chosen_desktop().enum_windows(callback, parameter);
}

int GetWindowTextA(HWND window, LPSTR buffer, int buffer_size) {
    return chosen_desktop().get_window_text(window, buffer, buffer_size);
}

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
    // An exact comparison, not a test for the two bits: one flag missing or a further one added
    // stops the program. With both set, the call changes only the stacking order, so x, y, width
    // and height carry no meaning.
    if (flags != (SWP_NOSIZE | SWP_NOMOVE)) {
        not_provided("SetWindowPos (flags)", flags);
    }
    // Only the two ends of the stack are accepted; placing a window behind another given window,
    // or using HWND_TOPMOST, is refused.
    if (insert_after != HWND_TOP && insert_after != HWND_BOTTOM) {
        not_provided("SetWindowPos (insert after)", reinterpret_cast<uintptr_t>(insert_after));
    }
    return chosen_desktop().set_window_pos(window, insert_after, x, y, width, height, flags);
}
