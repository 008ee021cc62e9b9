#pragma once
// Handles of wlr toplevels. The protocol's object ids belong to one connection and change from
// one run to the next, and it offers no id of its own; a handle that `-l` prints must still work
// in the next run's `-w`. So a handle is derived from what the toplevel shows: its app_id, its
// title, and its place among the toplevels with that same app_id and title in the compositor's
// list. A window whose title changes gets a new handle.
//
// Handles lie in [0x20000000, 0x7FFFFFFF]: X window ids have 29 bits, so a Wayland handle is never
// an X id, never 0, -1 or negative.
#include <memory>
#include <string>
#include <vector>

#include "window/wlroots/wlr_toplevels.h"

constexpr uint32_t wlr_first_handle = 0x20000000;
constexpr uint32_t wlr_last_handle = 0x7FFFFFFF;

// The handle of the toplevel with that app_id and title which has place others with both the same
// after it in the list.
HWND wlr_handle(const std::string& app_id, const std::string& title, unsigned place);

// Gives every toplevel of the list its handle.
void wlr_assign_handles(const std::vector<std::unique_ptr<WlrToplevel>>& list);
