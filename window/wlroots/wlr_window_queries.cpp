// The Win32 calls that read window state, answered from the compositor's toplevel list.
#include <utility>
#include <vector>

#include "window/linux/window_title_copy.h"
#include "window/wlroots/wlr_desktop.h"
#include "window/wlroots/wlr_toplevels.h"

namespace {

// The window whose handle an EnumWindows callback was just given, with its title: two toplevels
// may share a handle, and within the enumeration each is told apart.
const std::pair<HWND, std::string>* enumerated = nullptr;

} // namespace

BOOL wlr::IsWindow(HWND window) {
    return wlr_toplevels().find(window) ? TRUE : FALSE;
}

HWND wlr::GetForegroundWindow() {
    WlrToplevels& toplevels = wlr_toplevels();
    for (const auto& toplevel : toplevels.list) {
        if (toplevel->activated && !toplevel->closed) {
            return toplevels.hold(*toplevel);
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
    WlrToplevel* popup = nullptr;
    for (const auto& toplevel : toplevels.list) {
        if (toplevel->closed || toplevel->parent != owner) {
            continue;
        }
        if (toplevel->activated) {
            return toplevels.hold(*toplevel);
        }
        // The protocol keeps no activation history; the newest dialog (the first one listed)
        // stands in for it.
        if (!popup) {
            popup = toplevel.get();
        }
    }
    return popup ? toplevels.hold(*popup) : window;
}

BOOL wlr::EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    // The callback's own calls may bring the list up to date: it is walked as it was.
    std::vector<std::pair<HWND, std::string>> windows;
    for (const auto& toplevel : wlr_toplevels().list) {
        if (!toplevel->closed) {
            windows.emplace_back(toplevel->handle, toplevel->title);
        }
    }
    for (const auto& window : windows) {
        enumerated = &window;
        const BOOL go_on = callback(window.first, parameter);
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
    if (enumerated && enumerated->first == window) {
        return copy_window_title(enumerated->second, buffer, buffer_size);
    }
    const WlrToplevel* toplevel = wlr_toplevels().find(window);
    return toplevel ? copy_window_title(toplevel->title, buffer, buffer_size) : 0;
}
