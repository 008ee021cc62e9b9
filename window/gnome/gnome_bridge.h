#pragma once
// pktraise's window bridge in GNOME Shell (window/gnome/shell-extension/), on the session bus
// (window/linux/session_bus.h). The bridge is exported on the shell's own connection, under the
// name org.pktraise.WindowBridge; it is there while the extension is enabled.
//
// Once it is reached, every wait on the bus also reads a connection to the compositor that binds
// nothing, and a match on the bridge's name is kept: GNOME Shell, the bus or the bridge going away
// (the extension disabled) ends the run with a message and status 1 as soon as the connection is
// served or asked again, which the raise thread does while capture runs.
#include <cstdint>
#include <string>

#include "window/gnome/gnome_windows.h"

// The bridge answers on the session bus; it is reached now and kept for the run. When it does not
// answer (the bus out of reach or refusing pktraise, GNOME Shell not on it, the extension not
// installed, not enabled or installed since the login), false, with what to do in *note (ending
// in a line break).
bool gnome_bridge_answers(std::string* note);

// The bridge, reached as gnome_bridge_answers does; one that does not answer ends the process
// with the note and status 1.
void gnome_bridge_reach();

// The windows as the bridge lists them now.
GnomeWindows gnome_windows();

// The listed window with the keyboard focus, asked now; 0 when none has it.
uint64_t gnome_focused();

// One of the bridge's requests on a window (Minimize, Activate, DemandAttention, Raise, Lower),
// sent without waiting for its answer: the shell handles a caller's calls in order, so the next
// call's answer comes after it, and the shell takes a raise's minimize and the activation after
// it together, in one frame. A window no longer listed is left alone.
void gnome_request(const char* member, uint64_t id);

// Serves the connection until wake_fd turns readable.
void gnome_serve_until(int wake_fd);

// For X11 windows raised through XWayland while the bridge does not serve (its extension not
// enabled): GNOME Shell's overview, in which the shell starts after a login, takes no X11
// activation; it is hidden through the shell's own OverviewActive, and the call returns once the
// shell says it has gone (bounded by state_change_limit_ms). Nothing happens when the shell is
// not on the session bus.
void gnome_hide_overview();
