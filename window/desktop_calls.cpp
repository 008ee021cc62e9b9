// The verbs of the chosen desktop, and what stands in for a slot it leaves empty.
#include "window/desktop.h"

#ifndef _WIN32
#include <cerrno>

#include <poll.h>
#endif

void reach_desktop() {
    if (const auto reach = chosen_desktop().reach) {
        reach();
    }
}

void hold_window(HWND window) {
    if (const auto hold = chosen_desktop().hold) {
        hold(window);
    }
}

void serve_desktop_until(int wake_fd) {
    if (const auto serve_until = chosen_desktop().serve_until) {
        serve_until(wake_fd);
        return;
    }
#ifndef _WIN32
    // Nothing to serve: only the wake-up is waited for.
    pollfd wake = {wake_fd, POLLIN, 0};
    while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
#endif
}

std::vector<desktop_window> desktop_windows() {
    return chosen_desktop().list();
}

desktop_window active_window() {
    return chosen_desktop().active();
}

void raise_window(HWND window) {
    chosen_desktop().raise(window);
}

void flash_window(HWND window) {
    const desktop& chosen = chosen_desktop();
    if (chosen.flash) {
        chosen.flash(window);
    } else {
        chosen.raise(window);
    }
}

void restack_window(HWND window, bool to_top) {
    if (const auto restack = chosen_desktop().restack) {
        restack(window, to_top);
    }
}
