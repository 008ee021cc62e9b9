#pragma once
// Window titles for the console.
#include <string>

#include "window/printable_title.h"
#include "window/win32_window_api.h"

// The window's title as read into the 1024-byte title buffer: at most its first 1023 bytes;
// empty when it has none or is not a window. X titles may hold zero bytes, so the length read,
// not a terminator, ends it.
std::string window_title(HWND window);
