// What the GNOME desktop reads of windows, answered from the bridge's list.
#include <algorithm>
#include <cstdint>

#include "window/gnome/gnome_bridge.h"
#include "window/gnome/gnome_desktop.h"
#include "window/gnome/gnome_targets.h"

namespace {

// a is b or later, on mutter's 32-bit millisecond clock, which wraps.
bool not_before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
}

uint64_t recency(const GnomeWindows& windows, const GnomeWindow& window) {
    if (window.id == windows.focused) {
        return UINT64_MAX;
    }
    // User times as seen from the latest one, so that the wrap of mutter's 32-bit clock orders
    // nothing wrongly; the low half tells equal times apart by the window's age.
    uint32_t latest = window.user_time;
    for (const GnomeWindow& other : windows.list) {
        if (!not_before(latest, other.user_time)) {
            latest = other.user_time;
        }
    }
    const uint32_t age = latest - window.user_time;
    return (uint64_t{UINT32_MAX - age} << 32) | (window.id & UINT32_MAX);
}

} // namespace

std::vector<desktop_window> gnome::list() {
    const GnomeWindows windows = gnome_windows();
    // Oldest first: mutter's ids count up.
    std::vector<GnomeWindow> by_age = windows.list;
    std::sort(by_age.begin(), by_age.end(),
              [](const GnomeWindow& a, const GnomeWindow& b) { return a.id < b.id; });
    std::vector<desktop_window> listed;
    for (const GnomeWindow& window : by_age) {
        listed.push_back({window.handle, window.title, window.app, recency(windows, window),
                          window.owner ? gnome_handle(window.owner) : nullptr});
    }
    return listed;
}

desktop_window gnome::active() {
    const GnomeWindows windows = gnome_windows();
    desktop_window front;
    if (windows.focused) {
        front.handle = gnome_handle(windows.focused);
        if (const GnomeWindow* found = gnome_target(windows, front.handle)) {
            front.title = found->title;
        }
    }
    return front;
}

HWND gnome_last_active_dialog(const GnomeWindows& windows, const GnomeWindow& owner,
                              HWND owner_handle) {
    HWND last = owner_handle;
    uint32_t last_used = owner.user_time;
    for (const GnomeWindow& candidate : windows.list) {
        // Of equal times the dialog, and the upper one (the list runs up the stack).
        if (candidate.owner == owner.id && not_before(candidate.user_time, last_used)) {
            last = candidate.handle;
            last_used = candidate.user_time;
        }
    }
    return last;
}
