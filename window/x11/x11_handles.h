#pragma once
// HWND values of our X11 layer are client window ids.
#include <cstdint>

#include <xcb/xcb.h>

#include "window/linux/win32_calls.h"

inline xcb_window_t x11_window(HWND handle) {
    return static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(handle));
}
inline HWND x11_handle(xcb_window_t window) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}
