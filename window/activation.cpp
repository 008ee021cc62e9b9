// What a matching packet triggers: one line, then the target window to the front.
#include <cstdio>

#include "console/line_output.h"
#include "run_settings.h"
#include "window/named_window.h"
#include "window/raise_worker.h"
#include "window/window_control.h"

void activate_process() {
    // A target named by its title or application id is looked for by the raise thread, which
    // prints the line once it knows which window that is.
    if (!target_named()) {
        print_line_without_waiting("activate window %d\n", handle_to_int(window));
    }
    request_raise();
}

void raise_target() {
    HWND target = window;
    if (target_named()) {
        target = find_named_window();
        if (!target) {
            std::printf("no window to activate: none has %s\n", named_window_description().c_str());
            return;
        }
        std::printf("activate window %d\n", handle_to_int(target));
    }
    if (flash) {
        SetForegroundWindow(target);
    } else {
        SetForegroundWindowEx(target);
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
