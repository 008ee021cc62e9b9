#pragma once
// The run settings: written by the run sequence before capture starts, read afterwards by the
// packet matcher and the window activation. One thread, so no locking.
#include <string>

#include "window/win32_window_api.h"

// Target window; entered and printed as a signed 32-bit decimal, -1 meaning "not given".
extern HWND window;
// Capture string: the option text exactly as typed, compared as unsigned octets.
extern std::string capture;
// True when only a plain foreground request (a flash) is wanted.
extern bool flash;
