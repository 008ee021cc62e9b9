#pragma once
// The windows that the handles of this run stand for (HeldWindows), shared by the verbs of the
// GNOME desktop.
#include "window/gnome/gnome_windows.h"

// The window the handle stands for in that list of the bridge's; nullptr when stale.
const GnomeWindow* gnome_target(const GnomeWindows& windows, HWND handle);

// Of the owner (named by owner_handle) and the dialogs it owns, the one the user used last.
HWND gnome_last_active_dialog(const GnomeWindows& windows, const GnomeWindow& owner,
                              HWND owner_handle);
