#pragma once
// The windows that the handles of this run stand for (HeldWindows), shared by the calls of the
// GNOME desktop.
#include <cstdint>

#include "window/gnome/gnome_windows.h"

// The window the handle stands for in windows; nullptr when stale.
const GnomeWindow* gnome_resolve(const GnomeWindows& windows, HWND handle);

// The id the handle is held to, 0 when it is not held yet.
uint64_t gnome_held(HWND handle);

// The id of the window the handle stands for, asking for the list only when the handle is not
// held yet; 0 when stale. A held window may have gone since: the bridge's requests tell.
uint64_t gnome_target(HWND handle);
