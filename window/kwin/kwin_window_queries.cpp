// What the KWin desktop reads of windows, answered from the agent's report of KWin's windows.
#include "window/kwin/kwin_agent.h"
#include "window/kwin/kwin_desktop.h"

std::vector<desktop_window> kwin::list() {
    const KwinWindows windows = kwin_request(KwinRequest::list);
    std::vector<desktop_window> listed;
    for (const KwinWindow& window : windows.list) {
        if (window.listed) {
            listed.push_back({window.handle, window.title, window.app, windows.recency(window),
                              window.owner.empty() ? nullptr : kwin_handle(window.owner)});
        }
    }
    return listed;
}

desktop_window kwin::active() {
    const KwinWindows windows = kwin_request(KwinRequest::list);
    desktop_window front;
    if (const KwinWindow* active = windows.active()) {
        front.handle = active->handle;
        // Two windows may share a handle: the title is the one of the handle's window.
        if (const KwinWindow* named = windows.find(active->handle)) {
            front.title = named->title;
        }
    }
    return front;
}
