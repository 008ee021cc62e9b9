#pragma once
// The compositor's toplevels as zwlr_foreign_toplevel_manager_v1 lists them, on a connection of
// their own. Each Win32 call opens one and closes it before it returns: between calls (while the
// capture loop blocks, perhaps for hours) pktraise holds no object the compositor sends events
// to, so no unread queue can grow until the compositor drops it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "window/linux/wayland_display.h"
#include "window/linux/win32_calls.h"

struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

struct WlrToplevel {
    zwlr_foreign_toplevel_handle_v1* object = nullptr;
    std::string title;
    std::string app_id;
    bool minimized = false;
    bool activated = false;
    // How many state events came: whether the compositor has acted on a request at all.
    unsigned state_events = 0;
    // Set by the first done event: until then the details are still coming.
    bool described = false;
    bool closed = false;
    // From the parent event (protocol version 3); nullptr when none was sent.
    zwlr_foreign_toplevel_handle_v1* parent = nullptr;
    // The stable handle (wlr_handles.h), given once the list is complete.
    HWND handle = nullptr;
};

struct WlrToplevels {
    std::unique_ptr<WaylandConnection> connection;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    // The first seat, which activation asks for; nullptr when the compositor has none.
    wl_seat* seat = nullptr;
    // In the order the compositor announced them.
    std::vector<std::unique_ptr<WlrToplevel>> list;

    WlrToplevels() = default;
    WlrToplevels(const WlrToplevels&) = delete;
    WlrToplevels& operator=(const WlrToplevels&) = delete;
    ~WlrToplevels();

    // The toplevel with that handle; nullptr when none has it (a stale handle). A handle that
    // two toplevels share is refused: the process ends with a message and status 1.
    WlrToplevel* find(HWND handle) const;
};

// A new connection with the complete list, each toplevel with its handle.
std::unique_ptr<WlrToplevels> wlr_toplevels();

// Sends what is queued and waits, bounded, until the compositor has handled it.
void wlr_round_trip(WlrToplevels& toplevels);

// Waits at most timeout_ms for done() to hold, dispatching what the compositor sends.
template <typename Done> bool wlr_wait_for(WlrToplevels& toplevels, int timeout_ms, Done done) {
    return wayland_dispatch_until(toplevels.connection->display, desktop_now_ms() + timeout_ms,
                                  done);
}
