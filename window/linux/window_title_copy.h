#pragma once
// GetWindowTextA's copy, and the application id's, for the desktops that hold them as strings.
#include <string>

#include "window/linux/win32_calls.h"

// Copies as much of title as fits into buffer (buffer_size > 0) with its terminating NUL, and
// returns the number of characters copied.
int copy_window_title(const std::string& title, LPSTR buffer, int buffer_size);
