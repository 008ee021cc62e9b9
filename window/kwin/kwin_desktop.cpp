/*
 * Presents KWin as one desktop backend: it recognises the compositor by its Wayland globals and
 * passes reaching, holding and serving on to the agent, whose list request also loads an agent
 * when no usable one is waiting.
 */
#include "window/kwin/kwin_desktop.h"

#include "window/kwin/kwin_agent.h"

bool kwin::offered(const WaylandConnection& connection, std::string*) {
    // Globals of KWin's own that no other compositor offers.
    return connection.find("org_kde_kwin_shadow_manager") != nullptr ||
           connection.find("org_kde_plasma_shell") != nullptr;
}

void kwin::reach() {
    // Reaches the bus with its watches and loads the agent: KWin's scripting answers.
    kwin_request(KwinRequest::list);
}

void kwin::hold(HWND window) {
    // Asks for a new list, so that the handle is held against the windows KWin has now.
    kwin_request(KwinRequest::list).hold(window);
}

void kwin::serve_until(int wake_fd) {
    kwin_agent_serve_until(wake_fd);
}

// Designated initializers have to follow the order in which desktop_backend declares its fields.
const desktop_backend kwin_desktop = {
    .name = "kwin",
    .reach = kwin::reach,
    .hold = kwin::hold,
    .serve_until = kwin::serve_until,
    .is_window = kwin::IsWindow,
    .get_foreground_window = kwin::GetForegroundWindow,
    .is_iconic = kwin::IsIconic,
    .send_message = kwin::SendMessageA,
    .get_last_active_popup = kwin::GetLastActivePopup,
    .bring_window_to_top = kwin::BringWindowToTop,
    .show_window = kwin::ShowWindow,
    .set_foreground_window = kwin::SetForegroundWindow,
    .enum_windows = kwin::EnumWindows,
    .get_window_text = kwin::GetWindowTextA,
    .set_window_pos = kwin::SetWindowPos,
    .get_app_id = kwin::get_app_id,
    .recency = kwin::recency,
};
