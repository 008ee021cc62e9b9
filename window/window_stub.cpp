// Placeholder until the X11 layer lands: links, does nothing.
#include "window/window_control.h"

#include <cstdio>

#include "run_settings.h"

void activate_process() {
    std::printf("activate window %d\n", handle_to_int(window));
    std::fflush(stdout);
}
void SetForegroundWindowEx(HWND) {}
BOOL CALLBACK list_windows(HWND, LPARAM) {
    return TRUE;
}
void list_windows_by_title(const std::string&) {}
void pick_window() {}
void blink_window() {}
