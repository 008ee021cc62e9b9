// The Win32 calls that read window state, answered from the bridge's list.
#include <algorithm>

#include "window/gnome/gnome_bridge.h"
#include "window/gnome/gnome_desktop.h"
#include "window/gnome/gnome_targets.h"
#include "window/linux/window_title_copy.h"

namespace {

// a is b or later, on mutter's 32-bit millisecond clock, which wraps.
bool not_before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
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

int gnome::GetWindowTextA(HWND window, LPSTR buffer, int buffer_size) {
    if (buffer_size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    const GnomeWindow* found = gnome_target(window);
    return found ? copy_window_title(found->title, buffer, buffer_size) : 0;
}
