#pragma once
// Handles of the X11 desktop are client window ids. The one exception is a held handle that
// names a window decorating a client (x11::hold): it stands for that client in both directions.
#include <xcb/xcb.h>

#include "window/window_handle.h"

xcb_window_t x11_window(HWND handle);
HWND x11_handle(xcb_window_t window);
// From now on the decoration's handle stands for the client (x11::hold).
void x11_hold_decoration(xcb_window_t decoration, xcb_window_t client);
