#pragma once
// Window handles as pktraise enters and prints them: USER32's HWND on Windows; on the other
// desktops an opaque value of the same size, never 0 or -1 for a window (window/desktop.h).
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
struct pktraise_window;
typedef pktraise_window* HWND;
#endif

// Handles are entered and printed as the signed 32-bit value of the handle.
inline HWND handle_from_int(int value) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(value));
}
inline int handle_to_int(HWND handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}
