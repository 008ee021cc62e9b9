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

const desktop kwin_desktop = {
    .name = "kwin",
    .reach = kwin::reach,
    .hold = kwin::hold,
    .serve_until = kwin::serve_until,
    .list = kwin::list,
    .active = kwin::active,
    .raise = kwin::raise,
    .flash = kwin::flash,
    .restack = kwin::restack,
};
