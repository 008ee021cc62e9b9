#pragma once
// KWin on the session bus (window/linux/session_bus.h): the connection is made on first use, with
// KWin known to be on it. Reaching it also opens a connection to the compositor that binds
// nothing (wayland_watched), whose hang-up tells that KWin has gone.
#include <string>

#include "window/linux/session_bus.h"

// The connection, with KWin (org.kde.KWin) known to be on it.
sd_bus* kwin_bus();

// KWin's unique name on the bus: only messages from it are taken as KWin's.
const std::string& kwin_bus_name();

// Calls a method of KWin's and waits, bounded, for the reply, which may be an error.
BusMessage kwin_call(const char* path, const char* interface, const char* member, const char* types,
                     ...);

// An error reply ends the process with a message (KWin gone from the bus, or what KWin said to
// `what`).
void kwin_expect_success(const BusMessage& reply, const char* what);
