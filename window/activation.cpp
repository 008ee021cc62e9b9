// What a matching packet triggers: one line, then the target window to the front.
#include <cstdio>

#include "run_settings.h"
#include "window/raise_worker.h"
#include "window/window_control.h"

void activate_process() {
    std::printf("activate window %d\n", handle_to_int(window));
    request_raise();
}

void raise_target() {
    if (flash) {
        SetForegroundWindow(window);
    } else {
        SetForegroundWindowEx(window);
    }
}

// A background program may not simply take the foreground; minimizing the window and restoring
// it makes the window manager bring it up as if the user had.
void SetForegroundWindowEx(HWND target) {
    if (!IsWindow(target)) {
        return;
    }
    if (GetForegroundWindow() == target) {
        return;
    }
    if (!IsIconic(target)) {
        SendMessageA(target, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    }
    HWND popup = GetLastActivePopup(target);
    BringWindowToTop(popup);
    ShowWindow(popup, SW_RESTORE);
}
