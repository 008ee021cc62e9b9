#pragma once
// HWND values of our X11 layer are client window ids. The one exception is a held handle that
// names a window decorating a client (x11::hold): it stands for that client in both directions.
#include <xcb/xcb.h>

#include "window/linux/win32_calls.h"

xcb_window_t x11_window(HWND handle);
HWND x11_handle(xcb_window_t window);
