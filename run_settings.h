#pragma once
// The run settings: written by the run sequence before capture starts, read afterwards by the
// packet matcher and the window activation. One thread, so no locking.
#include <string>

#include "window/window_handle.h"

// Target window; entered and printed as a signed 32-bit decimal, -1 meaning "not given".
extern HWND window;
// Capture string: the option text exactly as typed, compared as unsigned octets.
extern std::string capture;
// True when only a plain foreground request (a flash) is wanted.
extern bool flash;
// The target by name instead (--title, --app): looked for at each raise; empty when not given.
// target_title is a text the title contains, target_app the application id.
extern std::string target_title;
extern std::string target_app;

// The target is named rather than given by its handle.
inline bool target_named() {
    return !target_title.empty() || !target_app.empty();
}
