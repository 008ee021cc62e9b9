#pragma once
// The session bus, through which pktraise asks KWin (sd-bus, libsystemd's D-Bus library). One
// connection for the run, made on first use; beside it a second one that sends and receives
// nothing after its greeting, watched for a hang-up, so that a bus that goes away ends the run at
// once with a message and status 1 (hangup_watch.h). Every wait is bounded: KWin or the bus
// leaving a call unanswered for five seconds ends the run too.
//
// The address is DBUS_SESSION_BUS_ADDRESS, else XDG_RUNTIME_DIR/bus, read with getenv: a process
// holding file capabilities runs in secure mode, where libsystemd ignores both. Only local
// sockets are taken (unix:path= or unix:abstract=), so that no address can make a capability
// holder start a program (unixexec:) or talk to the network.
//
// A session bus admits only its own user's processes: root (sudo) is refused, which is said with
// what to do instead.
#include <cstdint>
#include <memory>
#include <string>

struct sd_bus;
struct sd_bus_message;

struct BusMessageUnref {
    void operator()(sd_bus_message* message) const;
};
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;

// The connection, with KWin (org.kde.KWin) known to be on it. Reaching it also starts the watch
// of the compositor (wayland_watch_for_hangup), so that KWin going away is noticed as well.
sd_bus* kwin_bus();

// KWin's unique name on the bus: only messages from it are taken as KWin's.
const std::string& kwin_bus_name();

// Calls a method of KWin's and waits, bounded, for the reply, which may be an error.
BusMessage kwin_call(const char* path, const char* interface, const char* member, const char* types,
                     ...);

// The reply is the error of that name.
bool bus_error_is(const BusMessage& reply, const char* name);

// An error reply ends the process with a message (KWin gone from the bus, or what KWin said to
// `what`).
void kwin_expect_success(const BusMessage& reply, const char* what);

// Dispatches what arrives until done() holds (true) or the deadline, in milliseconds of
// wayland_now_ms, has passed (false).
template <typename Done> bool kwin_bus_wait_until(int64_t deadline_ms, Done done);

// Dispatches one message, or waits until one arrives or the deadline passes (false).
bool kwin_bus_dispatch_once(int64_t deadline_ms);

// KWin took five seconds and more: the process ends with a message.
[[noreturn]] void kwin_silent();

template <typename Done> bool kwin_bus_wait_until(int64_t deadline_ms, Done done) {
    while (!done()) {
        if (!kwin_bus_dispatch_once(deadline_ms)) {
            return done();
        }
    }
    return true;
}
