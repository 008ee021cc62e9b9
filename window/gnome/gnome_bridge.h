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

// The windows as the bridge lists them. The list fetched last serves again while no request but
// those below that keep it has been sent since and it is younger than view_limit_ms: the calls of
// one raise follow each other within milliseconds, and each answer costs a pass through the shell's
// main loop, which may be painting a frame.
const GnomeWindows& gnome_windows();
constexpr int view_limit_ms = 50;

// The listed window with the keyboard focus, asked now; 0 when none has it.
uint64_t gnome_focused();

// One of the bridge's requests on a window (Activate, DemandAttention, Raise, Lower), sent without
// waiting for its answer: the shell handles a caller's calls in order, so the next call's answer
// comes after it. A window no longer listed is left alone. The list is fetched anew afterwards.
void gnome_request(const char* member, uint64_t id);

// The Minimize request, sent as gnome_request sends the others; the list is kept, with the
// window minimized if mutter may minimize it, as mutter does at once. So the calls of a raise
// that follow it (the dialog to raise, whether the window is minimized) need no new list, and
// the shell takes the minimize and the activation after it together, in one frame.
void gnome_minimize(uint64_t id);

// The Raise request on a minimized window, which only moves it up the stack: the list is kept
// (only ties of user time among dialogs look at its order).
void gnome_raise_minimized(uint64_t id);

// Serves the connection until wake_fd turns readable; the list is fetched anew afterwards.
void gnome_serve_until(int wake_fd);

// For X11 windows raised through XWayland while the bridge does not serve (its extension not
// enabled): GNOME Shell's overview, in which the shell starts after a login, takes no X11
// activation; it is hidden through the shell's own OverviewActive, and the call returns once the
// shell says it has gone (bounded by state_change_limit_ms). Nothing happens when the shell is
// not on the session bus.
void gnome_hide_overview();
