// What the wlroots desktop reads of windows, answered from the compositor's toplevel list.
#include "window/wlroots/wlr_desktop.h"
#include "window/wlroots/wlr_toplevels.h"

std::vector<desktop_window> wlr::list() {
    WlrToplevels& toplevels = wlr_toplevels();
    std::vector<desktop_window> windows;
    for (const auto& toplevel : toplevels.list) {
        if (!toplevel->closed) {
            windows.push_back(
                {toplevel->handle, toplevel->title, toplevel->app_id, toplevels.recency(*toplevel),
                 toplevel->parent && !toplevel->parent->closed ? toplevel->parent->handle
                                                               : nullptr});
        }
    }
    return windows;
}

desktop_window wlr::active() {
    WlrToplevels& toplevels = wlr_toplevels();
    for (const auto& toplevel : toplevels.list) {
        if (toplevel->activated && !toplevel->closed) {
            desktop_window front;
            front.handle = toplevel->handle;
            // The title of the handle's window: a handle that two toplevels share is refused.
            if (const WlrToplevel* named = toplevels.find(front.handle)) {
                front.title = named->title;
            }
            return front;
        }
    }
    return {};
}
