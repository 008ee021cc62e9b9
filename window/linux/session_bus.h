#pragma once
// The session bus, through which the desktops whose compositor answers there (KWin, GNOME Shell)
// are asked to list and raise windows (sd-bus, libsystemd's D-Bus library). One connection for the
// run, made on first use. Every wait is bounded: the bus or the peer leaving a call unanswered for
// reply_limit_ms ends the run with a message and status 1.
//
// The address is DBUS_SESSION_BUS_ADDRESS, else XDG_RUNTIME_DIR/bus, read with getenv and given to
// sd-bus explicitly: a process holding file capabilities (a member of the capture group) runs in
// secure mode, where libsystemd itself ignores both. Only local sockets are taken (unix:path= or
// unix:abstract=), so that no address can make a capability holder start a program (unixexec:)
// or talk to the network.
//
// A session bus admits only its own user's processes: root (sudo) is refused, which is said with
// what to do instead.
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

struct sd_bus;
struct sd_bus_message;

struct BusMessageUnref {
    void operator()(sd_bus_message* message) const;
};
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;

// Who is asked on the bus, as the messages name it.
struct BusPeer {
    // "KWin", "GNOME Shell".
    const char* name;
    // Why the bus is wanted, a clause that the messages go on from with ", but ...":
    // "Wayland display \"wayland-0\" is KWin's, and KWin lists and raises windows for the
    // session bus's clients".
    std::string why;
};

// The connection, greeted by the bus, opened on the first call; later calls return it. A bus
// that cannot be reached or refuses pktraise ends the process with a message naming peer.
sd_bus* session_bus(const BusPeer& peer);
// The same for a desktop that can do without the bus: one that cannot be reached or refuses
// pktraise gives nullptr, with the reason and what to do (ending in a line break) in *failure.
sd_bus* session_bus_try(const BusPeer& peer, std::string* failure);

// The address the connection was made to.
const std::string& session_bus_address();

// Calls a method and waits, bounded, for the reply, which may be an error.
BusMessage bus_call(const char* destination, const char* path, const char* interface,
                    const char* member, const char* types, ...);
BusMessage bus_call_v(const char* destination, const char* path, const char* interface,
                      const char* member, const char* types, va_list args);

// The unique name of the owner of a well-known name; empty when it has none.
std::string bus_name_owner(const char* name);

// The reply is the error of that name.
bool bus_error_is(const BusMessage& reply, const char* name);

// Dispatches one message, or waits until one arrives or the deadline, in desktop_now_ms, passes
// (false). The bus going away ends the process.
bool bus_dispatch_once(int64_t deadline_ms);

// Dispatches what arrives until done() holds (true) or the deadline has passed (false).
template <typename Done> bool bus_wait_until(int64_t deadline_ms, Done done) {
    while (!done()) {
        if (!bus_dispatch_once(deadline_ms)) {
            return done();
        }
    }
    return true;
}

// From now on, whenever the bus is waited on, fd is waited on too and serve() called when it turns
// ready: the desktop's other connection (KWin's compositor) is read, and its loss noticed, also
// while a call to the bus waits for its answer.
void bus_also_serve(int fd, void (*serve)());

// Serves the connection (dispatches what arrives, and the other descriptor) until wake_fd turns
// readable (0) or the deadline in desktop_now_ms passes (-1; no_deadline for none).
int bus_serve_until(int wake_fd, int64_t deadline_ms);

// The peer took reply_limit_ms and more: the process ends with a message.
[[noreturn]] void bus_peer_silent();

// The connection to the bus is gone: the process ends with a message.
[[noreturn]] void bus_lost();

// Sends one call that wants no reply on a connection of its own, bounded by reply_limit_ms, and
// closes it: for undoing at the end of the run from any thread, whatever the run's connection is
// doing. False when it could not be sent.
bool bus_send_alone(const char* destination, const char* path, const char* interface,
                    const char* member, const char* text_argument);
