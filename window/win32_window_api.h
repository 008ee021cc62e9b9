#pragma once
// The Win32 window calls that window/ is written against: the real USER32 on Windows, our own
// layer elsewhere (window/linux/).
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// The Windows desktop is always there: nothing to reach before the first call, and a window
// handle is the window's own identity, with nothing to hold.
inline void reach_desktop() {}
inline void hold_window(HWND) {}
// The file name of the program that owns the window, without its ".exe" (win32_app_id.cpp).
int get_window_app_id(HWND window, LPSTR buffer, int buffer_size);
// Windows tells no activation history beyond the z-order, in which EnumWindows lists windows.
inline uint64_t window_recency(HWND) {
    return 0;
}
#else
#include "window/linux/win32_calls.h"
#endif

// Handles are entered and printed as the signed 32-bit value of the handle.
inline HWND handle_from_int(int value) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(value));
}
inline int handle_to_int(HWND handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}
