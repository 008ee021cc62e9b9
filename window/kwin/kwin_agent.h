#pragma once
// pktraise's agent in KWin. KWin takes requests about other programs' windows from scripts only,
// and loading a script costs several milliseconds, too much for each of the calls an activation
// makes. So one script, the agent, is loaded and kept at work: it calls pktraise's D-Bus object
// (Next) with KWin's window list, and pktraise's reply is its next request, which it carries out
// before it calls again with the list as it has become. A request costs one round trip.
//
// Between requests the agent's last call waits unanswered: one message, and nothing else queues
// up. KWin gives up on a call after 25 seconds, which ends the agent, so while the capture runs
// the raise thread answers it every few seconds with a request for the list
// (kwin_agent_serve_until); an agent whose call has waited longer (the countdown of a slow start)
// is unloaded and a new one loaded. pktraise unloads its agent when the run ends, by exit, failure
// or signal, on a connection of its own; the agent also checks every two seconds that pktraise is
// still on the bus and unloads itself when it is not (a killed pktraise).
//
// The script is written to a file of pktraise's own (in XDG_RUNTIME_DIR, else /tmp) that KWin
// reads as the same user; it is removed once KWin runs it. KWin 5 numbers a new script by the
// count of scripts loaded, so after another one was unloaded the number (and the D-Bus object that
// runs the script) may be one still in use: an agent that does not report within half a second of
// its run is started through Scripting.start, which runs every loaded script not yet running.
#include <string>

#include "window/kwin/kwin_windows.h"

// raise: the whole forceful raise (kwin_desktop.h), carried out by the agent at once.
enum class KwinRequest { list, raise, attention, below, top };

// The agent carries out the request on the window with that KWin id (none for list); the window
// list as it is afterwards. A window that has gone meanwhile is left alone.
KwinWindows kwin_request(KwinRequest request, const std::string& id = "");

// Dispatches what the bus brings, and keeps the agent at work, until wake_fd turns readable; KWin
// or the bus going away ends the process.
void kwin_agent_serve_until(int wake_fd);
