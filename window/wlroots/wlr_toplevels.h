#pragma once
// The compositor's toplevels as zwlr_foreign_toplevel_manager_v1 lists them, on one connection
// kept for the run. The compositor keeps the list up to date with events, which are read while a
// call waits and, while the capture runs, by the raise thread (serve_until), so that no unread
// queue grows until the compositor drops pktraise.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "window/linux/held_handles.h"
#include "window/linux/wayland_display.h"
#include "window/window_handle.h"

struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

struct WlrToplevel {
    // nullptr once the toplevel has closed.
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
    WlrToplevel* parent = nullptr;
    // The stable handle (wlr_handles.h); a held one keeps the handle it was held under.
    HWND handle = nullptr;
    bool held = false;
    // When this connection last saw it become activated, counted in activations; 0 for never.
    uint64_t activated_at = 0;
};

// A toplevel outlives its close while held (it is the mark of a stale handle): its record is its
// key.
struct WlrHeld {
    using Key = const WlrToplevel*;
    static WlrToplevel& window(const std::unique_ptr<WlrToplevel>& entry) { return *entry; }
    static Key key(const WlrToplevel& toplevel) { return &toplevel; }
    static HWND handle(const WlrToplevel& toplevel) { return toplevel.handle; }
    static bool live(const WlrToplevel& toplevel) { return !toplevel.closed; }
    static const std::string& title(const WlrToplevel& toplevel) { return toplevel.title; }
    static const std::string& app(const WlrToplevel& toplevel) { return toplevel.app_id; }
    static constexpr const char* advice =
        "Give one of them another title, or close it, and list the windows again with -l.\n";
};

struct WlrToplevels {
    std::unique_ptr<WaylandConnection> connection;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    // The first seat, which activation asks for; nullptr when the compositor has none.
    wl_seat* seat = nullptr;
    // In the order the compositor lists them when bound; closed ones stay only while held.
    std::vector<std::unique_ptr<WlrToplevel>> list;
    // The first listing is complete: a toplevel announced now is a new one.
    bool announced = false;
    // The handles bound to one toplevel each for the rest of the run (window/desktop.h: hold).
    HeldHandles<WlrHeld> held;

    WlrToplevels() = default;
    WlrToplevels(const WlrToplevels&) = delete;
    WlrToplevels& operator=(const WlrToplevels&) = delete;
    ~WlrToplevels();

    // The toplevel with that handle; nullptr when none has it (a stale handle, also a held one
    // whose toplevel has closed). A handle that two toplevels share and that is not held is
    // refused: the process ends with a message and status 1.
    WlrToplevel* find(HWND handle);
    // Binds the handle to the toplevel it names now, if any (window/desktop.h: hold).
    void hold(HWND handle);
    // How recently the toplevel was activated (window/desktop.h: recency).
    uint64_t recency(const WlrToplevel& toplevel) const;
};

// The run's connection, opened on first use, brought up to date with the compositor (one round
// trip), each toplevel with its handle.
WlrToplevels& wlr_toplevels();

// The run's connection as it is, for the raise thread's serving.
WlrToplevels& wlr_toplevels_unsynced();

// Sends what is queued and waits, bounded, until the compositor has handled it.
void wlr_round_trip(WlrToplevels& toplevels);

// Waits at most timeout_ms for done() to hold, dispatching what the compositor sends.
template <typename Done> bool wlr_wait_for(WlrToplevels& toplevels, int timeout_ms, Done done) {
    return wayland_dispatch_until(toplevels.connection->display, desktop_now_ms() + timeout_ms,
                                  done);
}
