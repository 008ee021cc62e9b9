#pragma once
// Connections to the Wayland compositor named by WAYLAND_DISPLAY (a socket in XDG_RUNTIME_DIR, or
// an absolute path), shared by the desktop choice and the Wayland desktops. Every wait is
// bounded: a compositor that leaves a request unanswered for five seconds, or that goes away,
// ends the process with a message on standard error and status 1.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "window/linux/desktop_failure.h"

struct wl_display;
struct wl_registry;
struct wl_interface;

struct WaylandGlobal {
    uint32_t name;
    std::string interface;
    uint32_t version;
};

// One connection with the compositor's globals as they were when it was opened.
struct WaylandConnection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::vector<WaylandGlobal> globals;

    WaylandConnection() = default;
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;
    // Disconnects; the objects made on it must have been destroyed first.
    ~WaylandConnection();

    // The global of that interface (the first one when there are several), or nullptr.
    const WaylandGlobal* find(const char* interface) const;
    // Binds it at the lower of version and what the compositor offers.
    void* bind(const WaylandGlobal& global, const wl_interface* interface, uint32_t version) const;
};

// WAYLAND_DISPLAY, or nullptr when it is unset or empty.
const char* wayland_display_name();

// A raw socket connected to the compositor, or -1 with the reason in *why.
int wayland_connect_socket(std::string* why);

// A new connection with its globals; nullptr with the reason in *why when the compositor cannot
// be reached.
std::unique_ptr<WaylandConnection> wayland_try_open(std::string* why);
// The same, for a compositor that has been reached before: failing to reach it again means it
// has gone away, which ends the process.
std::unique_ptr<WaylandConnection> wayland_open();

// Sends what is queued and waits, bounded, until the compositor has handled it; the events that
// came meanwhile have been dispatched.
void wayland_round_trip(wl_display* display);

// Dispatches what arrives until done() holds (true) or the deadline, in milliseconds of
// desktop_now_ms, has passed (false).
template <typename Done>
bool wayland_dispatch_until(wl_display* display, int64_t deadline_ms, Done done);

// Dispatches queued events, or waits until some arrive or the deadline passes (false).
bool wayland_dispatch_once(wl_display* display, int64_t deadline_ms);

// Reads and dispatches what the compositor has sent, its socket being readable (or hung up, which
// ends the process).
void wayland_read_ready(wl_display* display);

// Reads and dispatches what the compositor sends until wake_fd turns readable; the compositor's
// loss ends the process.
void wayland_serve_until(wl_display* display, int wake_fd);

// A connection kept for the rest of the run that binds nothing (the KWin desktop's way to notice
// KWin going away while it talks to KWin on the session bus), opened on first call.
WaylandConnection& wayland_watched();

// The connection has gone: the process ends with a message saying so.
[[noreturn]] void wayland_connection_lost();

// Advice for reaching the session's compositor, ending in a line break.
extern const char* const wayland_help_text;

template <typename Done>
bool wayland_dispatch_until(wl_display* display, int64_t deadline_ms, Done done) {
    while (!done()) {
        if (!wayland_dispatch_once(display, deadline_ms)) {
            return done();
        }
    }
    return true;
}
