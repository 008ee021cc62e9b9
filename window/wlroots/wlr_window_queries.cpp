// The Win32 calls that read window state, answered from the compositor's toplevel list.
#include <cstdint>
#include <string>
#include <vector>

#include "window/linux/window_title_copy.h"
#include "window/wlroots/wlr_desktop.h"
#include "window/wlroots/wlr_toplevels.h"

namespace {

// The window whose handle an EnumWindows callback was just given, as it was listed: two
// toplevels may share a handle, and within the enumeration each is told apart.
struct Listed {
    HWND handle;
    std::string title;
    std::string app_id;
    uint64_t recency;
};
const Listed* enumerated = nullptr;

} // namespace

BOOL wlr::IsWindow(HWND window) {
    return wlr_toplevels().find(window) ? TRUE : FALSE;
}

HWND wlr::GetForegroundWindow() {
    WlrToplevels& toplevels = wlr_toplevels();
    for (const auto& toplevel : toplevels.list) {
        if (toplevel->activated && !toplevel->closed) {
            return toplevel->handle;
        }
    }
    return nullptr;
}

BOOL wlr::IsIconic(HWND window) {
    const WlrToplevel* toplevel = wlr_toplevels().find(window);
    return toplevel && toplevel->minimized ? TRUE : FALSE;
}

HWND wlr::GetLastActivePopup(HWND window) {
    WlrToplevels& toplevels = wlr_toplevels();
    const WlrToplevel* owner = toplevels.find(window);
    if (!owner) {
        return window;
    }
    // The protocol keeps no activation history: the active dialog, else the one this run saw
    // active last, else the newest stands in for the one used last.
    const WlrToplevel* popup = nullptr;
    uint64_t popup_recency = 0;
    for (const auto& toplevel : toplevels.list) {
        if (toplevel->closed || toplevel->parent != owner) {
            continue;
        }
        const uint64_t recency = toplevels.recency(*toplevel);
        if (!popup || recency > popup_recency) {
            popup = toplevel.get();
            popup_recency = recency;
        }
    }
    return popup ? popup->handle : window;
}

BOOL wlr::EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    // The callback's own calls may bring the list up to date: it is walked as it was.
    WlrToplevels& toplevels = wlr_toplevels();
    std::vector<Listed> windows;
    for (const auto& toplevel : toplevels.list) {
        if (!toplevel->closed) {
            windows.push_back({toplevel->handle, toplevel->title, toplevel->app_id,
                               toplevels.recency(*toplevel)});
        }
    }
    for (const Listed& window : windows) {
        enumerated = &window;
        const BOOL go_on = callback(window.handle, parameter);
        enumerated = nullptr;
        if (!go_on) {
            break;
        }
    }
    return TRUE;
}

int wlr::GetWindowTextA(HWND window, LPSTR buffer, int buffer_size) {
    if (buffer_size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (enumerated && enumerated->handle == window) {
        return copy_window_title(enumerated->title, buffer, buffer_size);
    }
    const WlrToplevel* toplevel = wlr_toplevels().find(window);
    return toplevel ? copy_window_title(toplevel->title, buffer, buffer_size) : 0;
}

int wlr::get_app_id(HWND window, LPSTR buffer, int buffer_size) {
    if (buffer_size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (enumerated && enumerated->handle == window) {
        return copy_window_title(enumerated->app_id, buffer, buffer_size);
    }
    const WlrToplevel* toplevel = wlr_toplevels().find(window);
    return toplevel ? copy_window_title(toplevel->app_id, buffer, buffer_size) : 0;
}

uint64_t wlr::recency(HWND window) {
    if (enumerated && enumerated->handle == window) {
        return enumerated->recency;
    }
    WlrToplevels& toplevels = wlr_toplevels();
    const WlrToplevel* toplevel = toplevels.find(window);
    return toplevel ? toplevels.recency(*toplevel) : 0;
}
