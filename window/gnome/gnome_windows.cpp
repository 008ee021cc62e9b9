/*
 * Forwards to the shared handle code, passing it only the window list, so the focused id plays no
 * part in resolving.
 */
#include "window/gnome/gnome_windows.h"

HWND gnome_handle(uint64_t id) {
    return wayland_handle(id);
}

const GnomeWindow* HeldWindows::resolve(const GnomeWindows& windows, HWND handle) const {
    return held_.resolve(windows.list, handle);
}

void HeldWindows::hold(const GnomeWindows& windows, HWND handle) {
    held_.hold(windows.list, handle);
}

uint64_t HeldWindows::held_id(HWND handle) const {
    return held_.held_key(handle);
}
