/*
 * Makes the run's one connection to the session bus, finds KWin's unique name on it and addresses
 * calls to that name. Asking for the name connects first, so kwin_call can be used without any
 * setup. Its reply may be an error, and kwin_expect_success is the step that lets only a
 * successful one through.
 */
#include "window/kwin/kwin_bus.h"

#include <cstdarg>

#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include "window/linux/desktop_failure.h"
#include "window/linux/wayland_display.h"

namespace {

const char* const kwin_name = "org.kde.KWin";

std::string kwin_unique_name;

std::string session_text() {
    const char* name = wayland_display_name();
    return std::string("Wayland display \"") + (name ? name : "") + "\" is KWin's";
}

} // namespace

sd_bus* kwin_bus() {
    static sd_bus* bus = nullptr;
    if (bus) {
        return bus;
    }
    // KWin going away hangs up its Wayland socket: read and watched with every wait on the bus.
    bus_also_serve(wl_display_get_fd(wayland_watched().display),
                   [] { wayland_read_ready(wayland_watched().display); });
    bus = session_bus({"KWin", session_text() +
                                   ", and KWin lists and raises windows for the session bus's "
                                   "clients"});
    // Looked up once, with the connection: a KWin that comes back under another unique name is not
    // picked up by this run.
    kwin_unique_name = bus_name_owner(kwin_name);
    if (kwin_unique_name.empty()) {
        desktop_failed(session_text() + ", but KWin is not on the session bus at " +
                       session_bus_address() +
                       ".\nGive pktraise the session's DBUS_SESSION_BUS_ADDRESS.\n");
    }
    return bus;
}

const std::string& kwin_bus_name() {
    kwin_bus();
    return kwin_unique_name;
}

// The arguments after types must match that D-Bus signature in number and type, as the compiler
// cannot check them; types is nullptr for a call without arguments.
BusMessage kwin_call(const char* path, const char* interface, const char* member, const char* types,
                     ...) {
    const std::string& destination = kwin_bus_name();
    va_list args;
    va_start(args, types);
    BusMessage reply = bus_call_v(destination.c_str(), path, interface, member, types, args);
    va_end(args);
    return reply;
}

// The text in what completes "KWin refused ...", as in "to load pktraise's script".
void kwin_expect_success(const BusMessage& reply, const char* what) {
    if (!sd_bus_message_is_method_error(reply.get(), nullptr)) {
        return;
    }
    if (bus_error_is(reply, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        bus_error_is(reply, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        bus_error_is(reply, SD_BUS_ERROR_NO_REPLY)) {
        desktop_failed("KWin has left the session bus; the window can no longer be raised.\n"
                       "Start pktraise again once the desktop session is back.\n");
    }
    const sd_bus_error* error = sd_bus_message_get_error(reply.get());
    // A D-Bus error has a name but may come without a message, and a null pointer must not reach
    // the string.
    desktop_failed(std::string("KWin refused ") + what + ": " + error->name + ": " +
                   (error->message ? error->message : "") + "\n");
}
