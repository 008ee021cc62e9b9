// The Win32 calls that read window state, answered from the bridge's list.
#include <algorithm>
#include <cstdint>

#include "window/gnome/gnome_bridge.h"
#include "window/gnome/gnome_desktop.h"
#include "window/gnome/gnome_targets.h"
#include "window/linux/window_title_copy.h"

namespace {

// a is b or later, on mutter's 32-bit millisecond clock, which wraps.
bool not_before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
}

// A text of the window's, copied as GetWindowTextA copies a title; 0 when it is no window.
int copy_of(HWND window, std::string GnomeWindow::*text, LPSTR buffer, int buffer_size) {
    if (buffer_size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    const GnomeWindow* found = gnome_target(window);
    return found ? copy_window_title(found->*text, buffer, buffer_size) : 0;
}

} // namespace

BOOL gnome::IsWindow(HWND window) {
    return gnome_target(window) ? TRUE : FALSE;
}

HWND gnome::GetForegroundWindow() {
    const uint64_t id = gnome_windows().focused;
    return id ? gnome_handle(id) : nullptr;
}

BOOL gnome::IsIconic(HWND window) {
    const GnomeWindow* found = gnome_target(window);
    return found && found->minimized ? TRUE : FALSE;
}

HWND gnome::GetLastActivePopup(HWND window) {
    const GnomeWindow* owner = gnome_target(window);
    if (!owner) {
        return window;
    }
    const uint64_t owner_id = owner->id;
    HWND last = window;
    uint32_t last_used = owner->user_time;
    for (const GnomeWindow& candidate : gnome_windows().list) {
        // Of equal times the dialog, and the upper one (the list runs up the stack).
        if (candidate.owner == owner_id && not_before(candidate.user_time, last_used)) {
            last = candidate.handle;
            last_used = candidate.user_time;
        }
    }
    return last;
}

BOOL gnome::EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    std::vector<GnomeWindow> windows = gnome_windows().list;
    std::sort(windows.begin(), windows.end(),
              [](const GnomeWindow& a, const GnomeWindow& b) { return a.id < b.id; });
    for (const GnomeWindow& window : windows) {
        if (!callback(window.handle, parameter)) {
            break;
        }
    }
    return TRUE;
}

int gnome::get_app_id(HWND window, LPSTR buffer, int buffer_size) {
    return copy_of(window, &GnomeWindow::app, buffer, buffer_size);
}

uint64_t gnome::recency(HWND window) {
    const GnomeWindows& windows = gnome_windows();
    const GnomeWindow* found = gnome_target(window);
    if (!found) {
        return 0;
    }
    if (found->id == windows.focused) {
        return UINT64_MAX;
    }
    // User times as seen from the latest one, so that the wrap of mutter's 32-bit clock orders
    // nothing wrongly; the low half tells equal times apart by the window's age.
    uint32_t latest = found->user_time;
    for (const GnomeWindow& other : windows.list) {
        if (!not_before(latest, other.user_time)) {
            latest = other.user_time;
        }
    }
    const uint32_t age = latest - found->user_time;
    return (uint64_t{UINT32_MAX - age} << 32) | (found->id & UINT32_MAX);
}

int gnome::GetWindowTextA(HWND window, LPSTR buffer, int buffer_size) {
    return copy_of(window, &GnomeWindow::title, buffer, buffer_size);
}
