#pragma once
// The windows that the handles of this run stand for (HeldWindows), shared by the calls of the
// GNOME desktop.
#include "window/gnome/gnome_windows.h"

// The window the handle stands for in the bridge's list (gnome_windows); nullptr when stale.
const GnomeWindow* gnome_target(HWND handle);
