#pragma once
// The Windows desktop: USER32's own calls. It is always there, with nothing to reach or serve,
// and a window handle is the window's own identity, with nothing to hold.
#include <string>

#include "window/desktop.h"

extern const desktop win32_desktop;

// A background program may not simply take the foreground; minimizing the window and restoring
// it makes the window manager bring it up as if the user had.
void SetForegroundWindowEx(HWND target);

// The file name of the program that owns the window, without its ".exe"; empty when it cannot be
// told (win32_app_id.cpp).
std::string win32_app_id(HWND window);
