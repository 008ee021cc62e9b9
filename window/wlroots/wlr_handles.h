#pragma once
// Handles of wlr toplevels. The protocol's object ids belong to one connection and change from
// one run to the next, and it offers no id of its own; a handle that `-l` prints must still work
// in the next run's `-w`. So a handle is derived from what the toplevel shows: its app_id, its
// title, and its place among the toplevels with that same app_id and title in the compositor's
// list. A window whose title changes gets a new handle.
//
// Handles lie in the Wayland range of window/linux/wayland_handles.h.
#include <memory>
#include <string>
#include <vector>

#include "window/linux/wayland_handles.h"
#include "window/wlroots/wlr_toplevels.h"

// The handle of the toplevel with that app_id and title which has place others with both the same
// after it in the list.
HWND wlr_handle(const std::string& app_id, const std::string& title, unsigned place);

// Gives every toplevel of the list its handle.
void wlr_assign_handles(const std::vector<std::unique_ptr<WlrToplevel>>& list);
