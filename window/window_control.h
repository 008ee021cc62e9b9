#pragma once
// Window control: the only part of pktraise that talks to the window manager.
#include <string>

#include "window/win32_window_api.h"

// Prints "activate window %d" and asks the raise thread (raise_worker.h) to raise `window`.
void activate_process();
// Raises (or, with the flash setting, only requests) `window`: on the raise thread.
void raise_target();
// Forces target to the front by minimizing and restoring it.
void SetForegroundWindowEx(HWND target);
// EnumWindows callback: prints handle and title of windows whose title contains the text in
// parameter (a const char*).
BOOL CALLBACK list_windows(HWND h, LPARAM parameter);
// Runs the window listing for search_text.
void list_windows_by_title(const std::string& search_text);
// Five-second countdown; the window then in front becomes `window`.
void pick_window();
// Sends `window` to the bottom of the z-order for 300 ms and back to the top.
void blink_window();
