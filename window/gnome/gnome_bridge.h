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

GnomeWindows gnome_list();

// The listed window with the keyboard focus, 0 when none has it.
uint64_t gnome_focused();

// One of the bridge's requests on a window (Exists, Activate, Minimize, DemandAttention, Raise,
// Lower); false when the window is no longer listed, and nothing was done.
bool gnome_request(const char* member, uint64_t id);

// Serves the connection until wake_fd turns readable.
void gnome_serve_until(int wake_fd);
