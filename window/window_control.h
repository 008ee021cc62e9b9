#pragma once
// Window control: the only part of pktraise that talks to the window manager, through the
// chosen desktop's verbs (window/desktop.h).
#include <string>

#include "window/desktop.h"

// Prints "activate window %d" and asks the raise thread (raise_worker.h) to raise `window`.
void activate_process();
// Raises (or, with the flash setting, only requests) `window`: on the raise thread.
void raise_target();
// One line of the listing: handle and title of the window when its title contains search_text.
void list_windows(const desktop_window& window, const std::string& search_text);
// Runs the window listing for search_text.
void list_windows_by_title(const std::string& search_text);
// True when one of the listed top-level windows has this handle now.
bool names_a_window(HWND handle);
// Five-second countdown; the window then in front becomes `window`.
void pick_window();
// Sends `window` to the bottom of the z-order for 300 ms and back to the top.
void blink_window();
