/*
 * Keeps one greeted connection to the session bus for the process and makes bounded method calls
 * on it. session_bus or session_bus_try must succeed before the calls that use that connection;
 * they find the address, connect and wait for the greeting. Waiting is built on dispatch(), which
 * handles one piece of bus work at a time, so incoming messages and one further descriptor are
 * served even while a reply is awaited. A lost connection or a silent peer ends the process
 * through desktop_failed. bus_send_alone shares only the address and opens a connection of its
 * own.
 */
#include "window/linux/session_bus.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <systemd/sd-bus.h>
#include <poll.h>
#include <unistd.h>

#include "window/linux/desktop_failure.h"
#include "window/linux/desktop_wait.h"

namespace {

// Null until an attempt succeeds, so a failed session_bus_try can be repeated.
sd_bus* bus = nullptr;
// Until the bus has greeted us, a closed connection is a refusal, not a loss.
bool greeted = false;
std::string address;
BusPeer peer;
std::string lost_message;
// A descriptor served while the bus is waited on (see bus_also_serve).
int also_fd = -1;
void (*also_serve)() = nullptr;

// Waits, bounded, until the connection has something to do or the deadline passes; serves the
// other descriptor when it turns ready meanwhile. False when the wait failed.
bool wait_for_bus(sd_bus* on, int64_t deadline_ms) {
    // The events sd-bus wants now: it asks for writability too while it has output queued.
    const int events = sd_bus_get_events(on);
    if (events < 0) {
        return false;
    }
    pollfd fds[] = {{sd_bus_get_fd(on), static_cast<short>(events), 0}, {also_fd, POLLIN, 0}};
    // The other descriptor is served only alongside the shared connection, not while a connection
    // is still being opened or during bus_send_alone.
    const nfds_t count = on == bus && also_fd >= 0 ? 2 : 1;
    const int64_t left = deadline_ms - desktop_now_ms();
    const int ready = poll(fds, count, left > 0 ? static_cast<int>(left) : 0);
    // A signal may cut the wait short: that is no failure.
    if (ready < 0 && errno != EINTR) {
        return false;
    }
    // revents start at 0, so nothing is served after an interrupted poll. also_serve has to
    // consume what arrived, or the descriptor stays ready and the waits turn into a busy loop.
    if (count == 2 && fds[1].revents != 0) {
        also_serve();
    }
    return true;
}

const char* advice(bool refused) {
    if (refused && geteuid() == 0) {
        return "A session bus admits only the processes of its own user, and root is not one "
               "of them:\nrun pktraise as the desktop user, not with sudo, and let that user "
               "capture as PERMISSIONS\nin pktraise(1) describes (the capture group).\n";
    }
    return "Run pktraise inside the desktop session, or give it the session's "
           "DBUS_SESSION_BUS_ADDRESS\n(or XDG_RUNTIME_DIR, whose bus socket is used without "
           "it).\n";
}

// Why the bus cannot be used, and what to do (ending in a line break).
std::string unusable(const std::string& why, bool refused = false) {
    return peer.why + ", but " + why + ".\n" + advice(refused);
}

// A close before the greeting is reported as a refusal with advice, a later one as a loss.
[[noreturn]] void closed() {
    if (!greeted) {
        desktop_failed(unusable("the session bus at " + address + " refused the connection", true));
    }
    bus_lost();
}

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

// Every address of the list is a local socket: unix: with a path or an abstract name.
bool local_socket_address(const std::string& text) {
    // Stays false for a list of nothing but separators, such as ";", which is then turned down.
    bool any = false;
    for (const std::string& entry : split(text, ';')) {
        if (entry.empty()) {
            continue;
        }
        if (entry.compare(0, 5, "unix:") != 0) {
            return false;
        }
        bool socket = false;
        for (const std::string& pair : split(entry.substr(5), ',')) {
            // Without a '=' the whole pair is the key. "path=/run/bus" gives "path"; a bare
            // "unix:" gives an empty key and is turned down below.
            const std::string key = pair.substr(0, pair.find('='));
            if (key == "path" || key == "abstract") {
                socket = true;
            } else if (key != "guid") {
                // One unknown key turns down the whole list, as does one entry of another
                // transport: "unix:path=/a;tcp:host=b" fails although its first entry is local.
                return false;
            }
        }
        if (!socket) {
            return false;
        }
        any = true;
    }
    return any;
}

// A value in a D-Bus address: bytes outside the plain set are written %XX.
std::string address_value(const std::string& value) {
    static const char plain[] = "-_/.\\*";
    std::string out;
    for (const unsigned char c : value) {
        // strchr also finds the terminating zero, hence the separate test for '\0'. The unsigned
        // type keeps isalnum defined for bytes above 127.
        if (std::isalnum(c) || (c != '\0' && std::strchr(plain, c))) {
            out += static_cast<char>(c);
        } else {
            // Room for '%', two hex digits and the terminating zero; a space becomes "%20".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// The address, or empty with the reason in *failure.
std::string address_from_environment(std::string* failure) {
    const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as not set.
    if (given && *given) {
        if (!local_socket_address(given)) {
            *failure = unusable(std::string("DBUS_SESSION_BUS_ADDRESS (") + given +
                                ") names no local socket, the only kind pktraise connects to");
            return "";
        }
        return given;
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || !*runtime_dir) {
        *failure = unusable("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set, so no "
                            "session bus is known");
        return "";
    }
    // With XDG_RUNTIME_DIR=/run/user/1000 this gives "unix:path=/run/user/1000/bus".
    return "unix:path=" + address_value(std::string(runtime_dir) + "/bus");
}

enum class Dispatched { progress, deadline, closed };

// Returns after each piece of work so that the caller can test its own condition in between. Work
// at hand is done before the deadline is looked at, so a deadline of now means "handle what is
// there, without waiting".
Dispatched dispatch(sd_bus* on, int64_t deadline_ms) {
    for (;;) {
        const int processed = sd_bus_process(on, nullptr);
        if (processed < 0 || sd_bus_is_open(on) <= 0) {
            return Dispatched::closed;
        }
        if (processed > 0) {
            return Dispatched::progress;
        }
        const int64_t left = deadline_ms - desktop_now_ms();
        if (left <= 0) {
            return Dispatched::deadline;
        }
        if (!wait_for_bus(on, deadline_ms)) {
            return Dispatched::closed;
        }
    }
}

// A connection to the session bus that has been greeted (its unique name assigned); nullptr with
// the reason in *failure when the bus cannot be reached, refuses pktraise or stays silent.
sd_bus* open_greeted(std::string* failure) {
    sd_bus* opened = nullptr;
    int r = sd_bus_new(&opened);
    if (r >= 0) {
        r = sd_bus_set_address(opened, address.c_str());
    }
    if (r >= 0) {
        // As a bus client, sd-bus sends the Hello call itself; the connection counts as ready once
        // the bus has answered it.
        r = sd_bus_set_bus_client(opened, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(opened);
    }
    if (r < 0) {
        *failure = unusable("the session bus at " + address + " cannot be reached (" +
                            std::strerror(-r) + ")");
        sd_bus_unref(opened);
        return nullptr;
    }
    // One deadline for the whole handshake, not renewed at each step.
    const int64_t deadline = desktop_now_ms() + reply_limit_ms;
    while (sd_bus_is_ready(opened) <= 0) {
        const Dispatched got = dispatch(opened, deadline);
        if (got == Dispatched::progress) {
            continue;
        }
        *failure = got == Dispatched::closed
                       ? unusable("the session bus at " + address + " refused the connection", true)
                       : "the session bus at " + address + " did not answer within " +
                             std::to_string(reply_limit_ms / 1000) + " seconds.\n";
        sd_bus_close_unref(opened);
        return nullptr;
    }
    return opened;
}

struct PendingReply {
    sd_bus_message* reply = nullptr;
};

int on_reply(sd_bus_message* reply, void* data, sd_bus_error*) {
    // sd-bus drops its own reference after the callback, so the reply needs one of ours to outlive
    // it.
    static_cast<PendingReply*>(data)->reply = sd_bus_message_ref(reply);
    return 1;
}

} // namespace

void BusMessageUnref::operator()(sd_bus_message* message) const {
    sd_bus_message_unref(message);
}

sd_bus* session_bus(const BusPeer& of) {
    std::string failure;
    if (!session_bus_try(of, &failure)) {
        desktop_failed(failure);
    }
    return bus;
}

// Once connected, later calls return the same connection and ignore their argument: the peer named
// in messages stays the one from the successful attempt.
sd_bus* session_bus_try(const BusPeer& of, std::string* failure) {
    if (bus) {
        return bus;
    }
    // Set before the address is looked up, because unusable() builds its text from peer.
    peer = of;
    lost_message = std::string("lost the connection to the session bus; ") + peer.name +
                   " can no longer be asked to raise the window.\nStart pktraise again once the "
                   "desktop session is back.\n";
    address = address_from_environment(failure);
    if (address.empty()) {
        return nullptr;
    }
    bus = open_greeted(failure);
    greeted = bus != nullptr;
    return bus;
}

const std::string& session_bus_address() {
    return address;
}

// Sends the call asynchronously and dispatches until on_reply has stored the answer, so other
// traffic is handled meanwhile. An error reply is returned like any other, and the caller has to
// check for it. No reply within reply_limit_ms ends the process.
BusMessage bus_call_v(const char* destination, const char* path, const char* interface,
                      const char* member, const char* types, va_list args) {
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus, &message, destination, path, interface, member);
    if (r >= 0 && types) {
        r = sd_bus_message_appendv(message, types, args);
    }
    PendingReply pending;
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        r = sd_bus_call_async(bus, &slot, message, on_reply, &pending, 0);
    }
    // Ours is no longer needed: sd-bus holds its own reference to a queued message. After a
    // failure the pointer may be null, which unref accepts.
    sd_bus_message_unref(message);
    if (r < 0) {
        closed();
    }
    const bool answered = bus_wait_until(desktop_now_ms() + reply_limit_ms,
                                         [&pending] { return pending.reply != nullptr; });
    if (!answered) {
        // Does not return, so the callback can never write to pending after this frame is gone.
        bus_peer_silent();
    }
    sd_bus_slot_unref(slot);
    // The reference taken in on_reply passes to the returned BusMessage.
    return BusMessage(pending.reply);
}

BusMessage bus_call(const char* destination, const char* path, const char* interface,
                    const char* member, const char* types, ...) {
    va_list args;
    va_start(args, types);
    BusMessage reply = bus_call_v(destination, path, interface, member, types, args);
    va_end(args);
    return reply;
}

// The unique name that owns the given name now, or empty when the bus answers with an error, as it
// does for a name without an owner.
std::string bus_name_owner(const char* name) {
    BusMessage owner = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetNameOwner", "s", name);
    const char* unique = nullptr;
    if (sd_bus_message_is_method_error(owner.get(), nullptr) ||
        sd_bus_message_read(owner.get(), "s", &unique) < 0) {
        return "";
    }
    // Points into the reply, and is copied into the returned string before owner releases it.
    return unique;
}

bool bus_error_is(const BusMessage& reply, const char* name) {
    return sd_bus_message_is_method_error(reply.get(), name) > 0;
}

bool bus_dispatch_once(int64_t deadline_ms) {
    const Dispatched got = dispatch(bus, deadline_ms);
    if (got == Dispatched::closed) {
        closed();
    }
    // False means that the deadline passed; a closed connection does not return from here.
    return got == Dispatched::progress;
}

void bus_also_serve(int fd, void (*serve)()) {
    // Holds one descriptor: a new one replaces the last, and a negative fd turns this off.
    also_fd = fd;
    also_serve = serve;
}

// Returns 0 when wake_fd is ready, without reading it, and -1 when the deadline has passed.
int bus_serve_until(int wake_fd, int64_t deadline_ms) {
    for (;;) {
        // A deadline of now empties the queue without blocking. sd-bus may hold messages it has
        // already read from the socket, which a poll on the descriptor would not show.
        while (bus_dispatch_once(desktop_now_ms())) {
        }
        // What was sent meanwhile (replies, most of all) is out before the wait.
        if (sd_bus_flush(bus) < 0) {
            bus_lost();
        }
        // wake_fd comes first so that it wins over bus traffic; also_fd comes last so that a count
        // of 2 leaves it out.
        const int fds[] = {wake_fd, sd_bus_get_fd(bus), also_fd};
        const int ready = wait_for_any(fds, also_fd >= 0 ? 3 : 2, deadline_ms);
        if (ready == 0 || ready < 0) {
            return ready;
        }
        // Index 1, the bus itself, needs nothing here: the next round dispatches it.
        if (ready == 2) {
            also_serve();
        }
    }
}

void bus_peer_silent() {
    desktop_failed(std::string(peer.name) + " did not answer within " +
                   std::to_string(reply_limit_ms / 1000) + " seconds.\n");
}

void bus_lost() {
    desktop_failed(lost_message);
}

// Uses a connection of its own, so it can run while another thread is in the middle of using the
// shared one. It needs the address found earlier by session_bus_try, and reports failure as false
// instead of ending the process.
bool bus_send_alone(const char* destination, const char* path, const char* interface,
                    const char* member, const char* text_argument) {
    sd_bus* alone = nullptr;
    sd_bus_message* message = nullptr;
    bool sent = sd_bus_new(&alone) >= 0 && sd_bus_set_address(alone, address.c_str()) >= 0 &&
                sd_bus_set_bus_client(alone, 1) >= 0 && sd_bus_start(alone) >= 0;
    const int64_t deadline = desktop_now_ms() + reply_limit_ms;
    while (sent && sd_bus_is_ready(alone) <= 0) {
        // A passed deadline and a closed connection both end the attempt.
        sent = dispatch(alone, deadline) == Dispatched::progress;
    }
    // Flushed before the close below, which would otherwise drop a message still queued. True
    // means that it was written out, not that the receiver acted on it.
    sent = sent &&
           sd_bus_message_new_method_call(alone, &message, destination, path, interface, member) >=
               0 &&
           sd_bus_message_append(message, "s", text_argument) >= 0 &&
           sd_bus_message_set_expect_reply(message, 0) >= 0 &&
           sd_bus_send(alone, message, nullptr) >= 0 && sd_bus_flush(alone) >= 0;
    // Both releases accept null, so they also serve when an earlier step failed.
    sd_bus_message_unref(message);
    sd_bus_close_unref(alone);
    return sent;
}
