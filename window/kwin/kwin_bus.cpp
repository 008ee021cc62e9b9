#include "window/kwin/kwin_bus.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include "window/linux/hangup_watch.h"
#include "window/linux/wayland_display.h"

namespace {

// Longest we wait for the bus or KWin to answer one call before calling it unusable.
constexpr int reply_timeout_ms = 5000;

const char* const kwin_name = "org.kde.KWin";

sd_bus* bus = nullptr;
// Until the bus has greeted us, a closed connection is a refusal, not a loss.
bool greeted = false;
std::string address;
std::string kwin_unique_name;

[[noreturn]] void fail(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::exit(1);
}

std::string session_text() {
    const char* name = wayland_display_name();
    return std::string("pktraise: Wayland display \"") + (name ? name : "") + "\" is KWin's";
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

[[noreturn]] void unreachable(const std::string& why, bool refused = false) {
    fail(session_text() +
         ", and KWin lists and raises windows for the session bus's clients, but " + why + ".\n" +
         advice(refused));
}

const char* const bus_lost_message =
    "pktraise: lost the connection to the session bus; KWin can no longer be asked to raise the "
    "window.\nStart pktraise again once the desktop session is back.\n";

[[noreturn]] void closed() {
    if (!greeted) {
        unreachable("the session bus at " + address + " refused the connection", true);
    }
    fail(bus_lost_message);
}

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
            const std::string key = pair.substr(0, pair.find('='));
            if (key == "path" || key == "abstract") {
                socket = true;
            } else if (key != "guid") {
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
        if (std::isalnum(c) || (c != '\0' && std::strchr(plain, c))) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::string session_bus_address() {
    const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (given && *given) {
        if (!local_socket_address(given)) {
            unreachable(std::string("DBUS_SESSION_BUS_ADDRESS (") + given +
                        ") names no local socket, the only kind pktraise connects to");
        }
        return given;
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || !*runtime_dir) {
        unreachable("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set, so no session "
                    "bus is known");
    }
    return "unix:path=" + address_value(std::string(runtime_dir) + "/bus");
}

enum class Dispatched { progress, deadline, closed };

Dispatched dispatch(sd_bus* on, int64_t deadline_ms) {
    for (;;) {
        const int processed = sd_bus_process(on, nullptr);
        if (processed < 0 || sd_bus_is_open(on) <= 0) {
            return Dispatched::closed;
        }
        if (processed > 0) {
            return Dispatched::progress;
        }
        const int64_t left = deadline_ms - wayland_now_ms();
        if (left <= 0) {
            return Dispatched::deadline;
        }
        // A signal (SIGIO of a watched socket) may cut the wait short: that is no failure.
        const int waited = sd_bus_wait(on, static_cast<uint64_t>(left) * 1000);
        if (waited < 0 && waited != -EINTR) {
            return Dispatched::closed;
        }
    }
}

// A connection to the session bus that has been greeted (its unique name assigned).
sd_bus* open_greeted() {
    sd_bus* opened = nullptr;
    int r = sd_bus_new(&opened);
    if (r >= 0) {
        r = sd_bus_set_address(opened, address.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(opened, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(opened);
    }
    if (r < 0) {
        unreachable("the session bus at " + address + " cannot be reached (" + std::strerror(-r) +
                    ")");
    }
    const int64_t deadline = wayland_now_ms() + reply_timeout_ms;
    while (sd_bus_is_ready(opened) <= 0) {
        const Dispatched got = dispatch(opened, deadline);
        if (got == Dispatched::closed) {
            closed();
        }
        if (got == Dispatched::deadline) {
            fail("pktraise: the session bus at " + address + " did not answer within " +
                 std::to_string(reply_timeout_ms / 1000) + " seconds.\n");
        }
    }
    return opened;
}

struct PendingReply {
    sd_bus_message* reply = nullptr;
};

int on_reply(sd_bus_message* reply, void* data, sd_bus_error*) {
    static_cast<PendingReply*>(data)->reply = sd_bus_message_ref(reply);
    return 1;
}

BusMessage call(const char* destination, const char* path, const char* interface,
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
    sd_bus_message_unref(message);
    if (r < 0) {
        closed();
    }
    const bool answered = kwin_bus_wait_until(wayland_now_ms() + reply_timeout_ms,
                                              [&pending] { return pending.reply != nullptr; });
    if (!answered) {
        kwin_silent();
    }
    sd_bus_slot_unref(slot);
    return BusMessage(pending.reply);
}

BusMessage bus_call(const char* member, const char* types, ...) {
    va_list args;
    va_start(args, types);
    BusMessage reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            member, types, args);
    va_end(args);
    return reply;
}

} // namespace

void BusMessageUnref::operator()(sd_bus_message* message) const {
    sd_bus_message_unref(message);
}

sd_bus* kwin_bus() {
    if (bus) {
        return bus;
    }
    // KWin going away hangs up its Wayland socket before anything is asked of the bus.
    wayland_watch_for_hangup();
    address = session_bus_address();
    bus = open_greeted();
    greeted = true;
    BusMessage owner = bus_call("GetNameOwner", "s", kwin_name);
    const char* name = nullptr;
    if (sd_bus_message_is_method_error(owner.get(), nullptr) ||
        sd_bus_message_read(owner.get(), "s", &name) < 0) {
        fail(session_text() + ", but KWin is not on the session bus at " + address +
             ".\nGive pktraise the session's DBUS_SESSION_BUS_ADDRESS.\n");
    }
    kwin_unique_name = name;
    // Greeted, it receives nothing more: its fd turns readable only when the bus hangs up.
    end_on_hangup(sd_bus_get_fd(open_greeted()), bus_lost_message);
    return bus;
}

const std::string& kwin_bus_name() {
    kwin_bus();
    return kwin_unique_name;
}

BusMessage kwin_call(const char* path, const char* interface, const char* member, const char* types,
                     ...) {
    const std::string& destination = kwin_bus_name();
    va_list args;
    va_start(args, types);
    BusMessage reply = call(destination.c_str(), path, interface, member, types, args);
    va_end(args);
    return reply;
}

bool bus_error_is(const BusMessage& reply, const char* name) {
    return sd_bus_message_is_method_error(reply.get(), name) > 0;
}

void kwin_expect_success(const BusMessage& reply, const char* what) {
    if (!sd_bus_message_is_method_error(reply.get(), nullptr)) {
        return;
    }
    if (bus_error_is(reply, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        bus_error_is(reply, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        bus_error_is(reply, SD_BUS_ERROR_NO_REPLY)) {
        fail("pktraise: KWin has left the session bus; the window can no longer be raised.\n"
             "Start pktraise again once the desktop session is back.\n");
    }
    const sd_bus_error* error = sd_bus_message_get_error(reply.get());
    fail(std::string("pktraise: KWin refused ") + what + ": " + error->name + ": " +
         (error->message ? error->message : "") + "\n");
}

bool kwin_bus_dispatch_once(int64_t deadline_ms) {
    const Dispatched got = dispatch(bus, deadline_ms);
    if (got == Dispatched::closed) {
        closed();
    }
    return got == Dispatched::progress;
}

void kwin_silent() {
    fail("pktraise: KWin did not answer within " + std::to_string(reply_timeout_ms / 1000) +
         " seconds.\n");
}
