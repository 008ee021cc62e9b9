#include "window/x11/x11_handles.h"

#include <cstdint>

namespace {

// The held handle of a decoration, and the client it stands for.
xcb_window_t held_decoration = XCB_NONE;
xcb_window_t held_client = XCB_NONE;

} // namespace

xcb_window_t x11_window(HWND handle) {
    const auto id = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(handle));
    return id != XCB_NONE && id == held_decoration ? held_client : id;
}

HWND x11_handle(xcb_window_t window) {
    const xcb_window_t id = window != XCB_NONE && window == held_client ? held_decoration : window;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
}

void x11_hold_decoration(xcb_window_t decoration, xcb_window_t client) {
    held_decoration = decoration;
    held_client = client;
}
