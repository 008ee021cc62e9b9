#include "window/kwin/kwin_desktop.h"

#include "window/kwin/kwin_agent.h"

bool kwin::offered(const WaylandConnection& connection) {
    // Globals of KWin's own that no other compositor offers.
    return connection.find("org_kde_kwin_shadow_manager") != nullptr ||
           connection.find("org_kde_plasma_shell") != nullptr;
}

void kwin::reach() {
    // Reaches the bus with its watches and loads the agent: KWin's scripting answers.
    kwin_request(KwinRequest::list);
}

const desktop_backend kwin_desktop = {
    kwin::reach,
    kwin::IsWindow,
    kwin::GetForegroundWindow,
    kwin::IsIconic,
    kwin::SendMessageA,
    kwin::GetLastActivePopup,
    kwin::BringWindowToTop,
    kwin::ShowWindow,
    kwin::SetForegroundWindow,
    kwin::EnumWindows,
    kwin::GetWindowTextA,
    kwin::SetWindowPos,
};
