/*
 * Folds mutter ids into the Wayland handle range and turns handles back into windows of a given
 * list, first by the id a handle is held to, else by a search that accepts a single match.
 */
#include "window/gnome/gnome_windows.h"

#include "window/linux/wayland_handles.h"

HWND gnome_handle(uint64_t id) {
    // Both ends count, so a range of 10 to 19 has span 10, and id 23 gives 13; ids a whole span
    // apart collide.
    const uint64_t span = uint64_t{wayland_last_handle} - wayland_first_handle + 1;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(wayland_first_handle + id % span));
}

const GnomeWindow* GnomeWindows::with_id(uint64_t id) const {
    for (const GnomeWindow& window : list) {
        if (window.id == id) {
            return &window;
        }
    }
    return nullptr;
}

const GnomeWindow* HeldWindows::resolve(const GnomeWindows& windows, HWND handle) const {
    const auto held = held_.find(handle);
    if (held != held_.end()) {
        // No fall through to the search: a held window that has gone gives nullptr, even if
        // another listed window has the same handle.
        return windows.with_id(held->second);
    }
    const GnomeWindow* found = nullptr;
    for (const GnomeWindow& window : windows.list) {
        if (window.handle != handle) {
            continue;
        }
        if (found) {
            // Windows a whole span of ids apart: not within one shell run as mutter counts.
            refuse_shared_handle(handle, {found->title, found->app}, {window.title, window.app},
                                 "Close one of them and open it again (it then gets another "
                                 "handle), and list the windows again with -l.\n");
        }
        found = &window;
    }
    return found;
}

void HeldWindows::hold(const GnomeWindows& windows, HWND handle) {
    if (const GnomeWindow* window = resolve(windows, handle)) {
        held_[handle] = window->id;
    }
}

uint64_t HeldWindows::held_id(HWND handle) const {
    const auto held = held_.find(handle);
    return held == held_.end() ? 0 : held->second;
}
