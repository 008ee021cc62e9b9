// The Win32 calls that read window state, answered from the bridge's list.
#include <algorithm>

#include "window/gnome/gnome_bridge.h"
#include "window/gnome/gnome_desktop.h"
#include "window/gnome/gnome_targets.h"
#include "window/linux/window_title_copy.h"

namespace {

// The window whose handle an EnumWindows callback was just given; its title is at hand.
const GnomeWindow* enumerated = nullptr;

// a is b or later, on mutter's 32-bit millisecond clock, which wraps.
bool not_before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
}

} // namespace

BOOL gnome::IsWindow(HWND window) {
    // A held window is asked after by its id alone.
    if (const uint64_t id = gnome_held(window)) {
        return gnome_request("Exists", id) ? TRUE : FALSE;
    }
    return gnome_resolve(gnome_list(), window) ? TRUE : FALSE;
}

HWND gnome::GetForegroundWindow() {
    const uint64_t id = gnome_focused();
    return id ? gnome_handle(id) : nullptr;
}

BOOL gnome::IsIconic(HWND window) {
    const GnomeWindows windows = gnome_list();
    const GnomeWindow* found = gnome_resolve(windows, window);
    return found && found->minimized ? TRUE : FALSE;
}

HWND gnome::GetLastActivePopup(HWND window) {
    const GnomeWindows windows = gnome_list();
    const GnomeWindow* owner = gnome_resolve(windows, window);
    if (!owner) {
        return window;
    }
    const GnomeWindow* last = owner;
    for (const GnomeWindow& candidate : windows.list) {
        // Of equal times the dialog, and the upper one (the list runs up the stack).
        if (candidate.owner == owner->id && not_before(candidate.user_time, last->user_time)) {
            last = &candidate;
        }
    }
    return last->handle;
}

BOOL gnome::EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    GnomeWindows windows = gnome_list();
    std::sort(windows.list.begin(), windows.list.end(),
              [](const GnomeWindow& a, const GnomeWindow& b) { return a.id < b.id; });
    for (const GnomeWindow& window : windows.list) {
        enumerated = &window;
        const BOOL go_on = callback(window.handle, parameter);
        enumerated = nullptr;
        if (!go_on) {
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
    if (enumerated && enumerated->handle == window) {
        return copy_window_title(enumerated->title, buffer, buffer_size);
    }
    const GnomeWindows windows = gnome_list();
    const GnomeWindow* found = gnome_resolve(windows, window);
    return found ? copy_window_title(found->title, buffer, buffer_size) : 0;
}
