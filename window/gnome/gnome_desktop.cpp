/*
 * Binds the GNOME desktop's verbs to the bridge's calls and to one set of held handles for the
 * whole process. hold fills that set from a fresh window list, and gnome_target reads it, so the
 * verbs that look a handle up there agree on the window it means.
 */
#include "window/gnome/gnome_desktop.h"

#include "window/gnome/gnome_bridge.h"
#include "window/gnome/gnome_targets.h"

namespace {

HeldWindows held;

} // namespace

const GnomeWindow* gnome_target(const GnomeWindows& windows, HWND handle) {
    return held.resolve(windows, handle);
}

bool gnome::is_mutter(const WaylandConnection& connection) {
    // GTK's protocol, which among the compositors pktraise knows only mutter offers.
    return connection.find("gtk_shell1") != nullptr;
}

// The order matters: under another compositor the bridge is never asked, and note stays untouched.
bool gnome::offered(const WaylandConnection& connection, std::string* note) {
    return is_mutter(connection) && gnome_bridge_answers(note);
}

void gnome::before_x11_activation() {
    gnome_hide_overview();
}

void gnome::reach() {
    gnome_bridge_reach();
}

void gnome::hold(HWND window) {
    held.hold(gnome_windows(), window);
}

void gnome::serve_until(int wake_fd) {
    gnome_serve_until(wake_fd);
}

const desktop gnome_desktop = {
    .name = "gnome",
    .reach = gnome::reach,
    .hold = gnome::hold,
    .serve_until = gnome::serve_until,
    .list = gnome::list,
    .active = gnome::active,
    .raise = gnome::raise,
    .flash = gnome::flash,
    .restack = gnome::restack,
};
