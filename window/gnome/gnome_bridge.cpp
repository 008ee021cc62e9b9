#include "window/gnome/gnome_bridge.h"

#include <cstdarg>
#include <cstring>

#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include "window/gnome/gnome_bridge_owner.h"
#include "window/linux/desktop_failure.h"
#include "window/linux/desktop_wait.h"
#include "window/linux/session_bus.h"
#include "window/linux/wayland_display.h"
#include "common/printable_title.h"

namespace {

const char* const bridge_name = "org.pktraise.WindowBridge";
const char* const bridge_path = "/org/pktraise/WindowBridge";
const char* const bridge_interface = "org.pktraise.WindowBridge1";
const char* const shell_name = "org.gnome.Shell";
const char* const shell_path = "/org/gnome/Shell";
// The uuid the build gives the extension (window/gnome/shell-extension/).
const char* const extension_uuid = PKTRAISE_GNOME_EXTENSION_UUID;

// The states of GNOME Shell's ExtensionState that the advice tells apart.
constexpr int extension_error = 3;
constexpr int extension_out_of_date = 4;

// The bridge's unique name: the shell's own connection (gnome_bridge_owner.h).
std::string bridge_owner;
sd_bus* bus = nullptr;
bool reached = false;

const char* const left_message =
    "GNOME Shell's window bridge for pktraise has left the session bus (GNOME Shell ended, or "
    "its\nextension " PKTRAISE_GNOME_EXTENSION_UUID " was disabled); the window can no longer be "
    "raised.\nStart pktraise again once it is back.\n";

int on_owner_changed(sd_bus_message* message, void*, sd_bus_error*) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* now = nullptr;
    // The name gone, or (once the bridge is reached) passed to a connection other than the one
    // that served it.
    if (sd_bus_message_read(message, "sss", &name, &before, &now) >= 0 &&
        (!*now || (reached && bridge_owner != now))) {
        desktop_failed(left_message);
    }
    return 0;
}

// What GNOME Shell's GetExtensionInfo tells of the extension.
struct ExtensionInfo {
    bool known = false;
    int state = 0;
    std::string error;
};

ExtensionInfo extension_info() {
    ExtensionInfo info;
    BusMessage reply = bus_call(shell_name, shell_path, "org.gnome.Shell.Extensions",
                                "GetExtensionInfo", "s", extension_uuid);
    sd_bus_message* m = reply.get();
    if (sd_bus_message_is_method_error(m, nullptr) ||
        sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
        return info;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) {
            break;
        }
        info.known = true;
        double state = 0;
        const char* error = nullptr;
        if (std::strcmp(key, "state") == 0 && sd_bus_message_read(m, "v", "d", &state) >= 0) {
            info.state = static_cast<int>(state);
        } else if (std::strcmp(key, "error") == 0 &&
                   sd_bus_message_read(m, "v", "s", &error) >= 0) {
            info.error = error;
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return info;
}

std::string shell_version() {
    BusMessage reply = bus_call(shell_name, shell_path, "org.freedesktop.DBus.Properties", "Get",
                                "ss", "org.gnome.Shell", "ShellVersion");
    const char* version = nullptr;
    if (sd_bus_message_is_method_error(reply.get(), nullptr) ||
        sd_bus_message_read(reply.get(), "v", "s", &version) < 0) {
        return "?";
    }
    return version;
}

// The start of every note: what GNOME needs (no line break at the end).
std::string only_through() {
    return std::string("On GNOME native windows are listed and raised only by pktraise's "
                       "extension\n") +
           extension_uuid;
}

// What to do about an extension that is not on the bus, as GNOME Shell knows it.
std::string enable_advice() {
    const ExtensionInfo info = extension_info();
    const std::string command =
        std::string("\n    gnome-extensions enable ") + extension_uuid + "\n";
    if (!info.known) {
        // gnome-extensions asks the shell, which refuses an extension it does not know ("does
        // not exist") and keeps nothing: the log-out comes first. (Only without gjs, whose
        // service it asks through, does it write the setting itself.)
        return only_through() +
               ", and GNOME Shell does not know it: it is not installed,\nor was installed since "
               "the login. Once it is installed, log out and in once,\nthen enable it with" +
               command;
    }
    std::string why;
    if (info.state == extension_out_of_date) {
        why = "it does not list this GNOME Shell (" + shell_version() +
              ") among the versions it was\ntested on, so the shell does not load it";
    } else if (info.state == extension_error) {
        // The shell's error may quote what it holds of windows: other programs' text.
        why = "it failed in GNOME Shell: " + printable_title(info.error);
    } else {
        why = "it is not enabled";
    }
    return only_through() + ", and " + why + ". Enable it with" + command +
           "(a GNOME Shell that was running when pktraise was installed finds it only after\n"
           "you log out and in once).\n";
}

bool reach(std::string* note) {
    if (reached) {
        return true;
    }
    bus = session_bus_try({"GNOME Shell", only_through()}, note);
    if (!bus) {
        return false;
    }
    if (bus_name_owner(shell_name).empty()) {
        *note = only_through() + ", but GNOME Shell is not on the session bus at\n" +
                session_bus_address() + ": give pktraise the session's DBUS_SESSION_BUS_ADDRESS.\n";
        return false;
    }
    // The match before the look-up, so that a bridge leaving in between is still noticed.
    const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',"
                                         "interface='org.freedesktop.DBus',member='"
                                         "NameOwnerChanged',arg0='") +
                             bridge_name + "'";
    if (sd_bus_add_match(bus, nullptr, rule.c_str(), on_owner_changed, nullptr) < 0) {
        bus_lost();
    }
    const BridgeOwner owner = gnome_bridge_owner(bridge_name, shell_name);
    if (owner.unique_name.empty()) {
        *note = enable_advice();
        if (owner.held_by_another)
            *note += std::string("(") + bridge_name +
                     " is held by another program of the session, which pktraise does not "
                     "use.)\n";
        return false;
    }
    bridge_owner = owner.unique_name;
    // GNOME Shell going away hangs up its Wayland socket: read and watched with every wait on
    // the bus, which may also go on its own.
    bus_also_serve(wl_display_get_fd(wayland_watched().display),
                   [] { wayland_read_ready(wayland_watched().display); });
    reached = true;
    return true;
}

// A call of the bridge's; an error reply ends the process with a message.
BusMessage bridge_call(const char* member, const char* types, ...) {
    gnome_bridge_reach();
    va_list args;
    va_start(args, types);
    BusMessage reply =
        bus_call_v(bridge_owner.c_str(), bridge_path, bridge_interface, member, types, args);
    va_end(args);
    if (!sd_bus_message_is_method_error(reply.get(), nullptr)) {
        return reply;
    }
    // The shell's connection without the object: the extension was disabled.
    if (bus_error_is(reply, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
        bus_error_is(reply, SD_BUS_ERROR_UNKNOWN_METHOD) ||
        bus_error_is(reply, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
        bus_error_is(reply, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        bus_error_is(reply, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        bus_error_is(reply, SD_BUS_ERROR_NO_REPLY)) {
        desktop_failed(left_message);
    }
    const sd_bus_error* error = sd_bus_message_get_error(reply.get());
    desktop_failed(std::string("GNOME Shell's window bridge refused ") + member + ": " +
                   printable_title(error->name) + ": " +
                   printable_title(error->message ? error->message : "") + "\n");
}

[[noreturn]] void unreadable() {
    desktop_failed("the answer of GNOME Shell's window bridge could not be read; the extension "
                   "may be of\nanother version than this pktraise.\n");
}

} // namespace

bool gnome_bridge_answers(std::string* note) {
    return reach(note);
}

void gnome_bridge_reach() {
    std::string note;
    if (!reach(&note)) {
        desktop_failed(note);
    }
}

GnomeWindows gnome_windows() {
    BusMessage reply = bridge_call("List", nullptr);
    sd_bus_message* m = reply.get();
    GnomeWindows view;
    if (sd_bus_message_read(m, "t", &view.focused) < 0 ||
        sd_bus_message_enter_container(m, 'a', "(ttssbbu)") < 0) {
        unreadable();
    }
    for (;;) {
        GnomeWindow window;
        const char* app = nullptr;
        const char* title = nullptr;
        int minimized = 0;
        int can_minimize = 0;
        const int r = sd_bus_message_read(m, "(ttssbbu)", &window.id, &window.owner, &app, &title,
                                          &minimized, &can_minimize, &window.user_time);
        if (r < 0) {
            unreadable();
        }
        if (r == 0) {
            break;
        }
        window.app = app;
        window.title = title;
        window.minimized = minimized != 0;
        window.can_minimize = can_minimize != 0;
        window.handle = gnome_handle(window.id);
        view.list.push_back(std::move(window));
    }
    return view;
}

uint64_t gnome_focused() {
    BusMessage reply = bridge_call("Focused", nullptr);
    uint64_t id = 0;
    if (sd_bus_message_read(reply.get(), "t", &id) < 0) {
        unreadable();
    }
    return id;
}

void gnome_request(const char* member, uint64_t id) {
    gnome_bridge_reach();
    sd_bus_message* message = nullptr;
    const bool sent = sd_bus_message_new_method_call(bus, &message, bridge_owner.c_str(),
                                                     bridge_path, bridge_interface, member) >= 0 &&
                      sd_bus_message_append(message, "t", id) >= 0 &&
                      sd_bus_message_set_expect_reply(message, 0) >= 0 &&
                      sd_bus_send(bus, message, nullptr) >= 0 && sd_bus_flush(bus) >= 0;
    sd_bus_message_unref(message);
    if (!sent) {
        bus_lost();
    }
}

void gnome_serve_until(int wake_fd) {
    gnome_bridge_reach();
    bus_serve_until(wake_fd, no_deadline);
}

namespace {

// OverviewActive as the shell has it; false when it cannot be read.
bool overview_active() {
    BusMessage reply = bus_call(shell_name, shell_path, "org.freedesktop.DBus.Properties", "Get",
                                "ss", "org.gnome.Shell", "OverviewActive");
    int active = 0;
    return !sd_bus_message_is_method_error(reply.get(), nullptr) &&
           sd_bus_message_read(reply.get(), "v", "b", &active) >= 0 && active;
}

} // namespace

void gnome_hide_overview() {
    static bool shell_on_bus = [] {
        std::string failure;
        if (!bus) {
            bus = session_bus_try({"GNOME Shell", only_through()}, &failure);
        }
        return bus && !bus_name_owner(shell_name).empty();
    }();
    if (!shell_on_bus || !overview_active()) {
        return;
    }
    bus_call(shell_name, shell_path, "org.freedesktop.DBus.Properties", "Set", "ssv",
             "org.gnome.Shell", "OverviewActive", "b", 0);
    // It reads false once the overview has gone, its animation over: an activation before then
    // would lose the focus again as the overview ends.
    const int64_t deadline = desktop_now_ms() + state_change_limit_ms;
    while (overview_active() && desktop_now_ms() < deadline) {
        bus_wait_until(desktop_now_ms() + 10, [] { return false; });
    }
}
