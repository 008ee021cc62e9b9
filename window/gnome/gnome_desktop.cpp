/*
 * Ties GNOME's window calls into one desktop_backend table. The functions here mostly forward to
 * the bridge, while gnome_target turns handles into listed windows for the query calls.
 */
#include "window/gnome/gnome_desktop.h"

#include "window/gnome/gnome_bridge.h"
#include "window/gnome/gnome_targets.h"
#include "window/x11/x11_desktop.h"

namespace {

// Written by gnome::hold and read by gnome_target, so both must use this one object.
HeldWindows held;

} // namespace

const GnomeWindow* gnome_target(HWND handle) {
    // A later gnome_windows call may refill the list, so don't keep the returned pointer across
    // one.
    return held.resolve(gnome_windows(), handle);
}

bool gnome::is_mutter(const WaylandConnection& connection) {
    // GTK's protocol, which among the compositors pktraise knows only mutter offers.
    return connection.find("gtk_shell1") != nullptr;
}

bool gnome::offered(const WaylandConnection& connection, std::string* note) {
    // The compositor test comes first: on any other than mutter the bridge isn't asked and *note
    // stays untouched.
    return is_mutter(connection) && gnome_bridge_answers(note);
}

void gnome::prepare_x11() {
    x11_before_activation(gnome_hide_overview);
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

// C++ requires these initializers in the order desktop_backend declares its members.
const desktop_backend gnome_desktop = {
    .name = "gnome",
    .reach = gnome::reach,
    .hold = gnome::hold,
    .serve_until = gnome::serve_until,
    .is_window = gnome::IsWindow,
    .get_foreground_window = gnome::GetForegroundWindow,
    .is_iconic = gnome::IsIconic,
    .send_message = gnome::SendMessageA,
    .get_last_active_popup = gnome::GetLastActivePopup,
    .bring_window_to_top = gnome::BringWindowToTop,
    .show_window = gnome::ShowWindow,
    .set_foreground_window = gnome::SetForegroundWindow,
    .enum_windows = gnome::EnumWindows,
    .get_window_text = gnome::GetWindowTextA,
    .set_window_pos = gnome::SetWindowPos,
    .get_app_id = gnome::get_app_id,
    .recency = gnome::recency,
};
