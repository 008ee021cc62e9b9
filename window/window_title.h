#pragma once
// Window titles for the console.
#include <string>

#include "window/desktop.h"
#include "common/printable_title.h"

// The window's title as the 1024-byte title buffer holds it: at most its first 1023 bytes; empty
// when it has none.
std::string window_title(const desktop_window& window);

// The window's application id, cut as its title is.
std::string window_app_id(const desktop_window& window);
