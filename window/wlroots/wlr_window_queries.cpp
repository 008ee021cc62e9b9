// The Win32 calls that read window state, answered from the compositor's toplevel list.
#include "window/linux/window_title_copy.h"
#include "window/wlroots/wlr_desktop.h"
#include "window/wlroots/wlr_toplevels.h"

namespace {

// The toplevel whose handle an EnumWindows callback was just given; its title is at hand.
const WlrToplevel* enumerated = nullptr;

} // namespace

BOOL wlr::IsWindow(HWND window) {
    return wlr_toplevels()->find(window) ? TRUE : FALSE;
}

HWND wlr::GetForegroundWindow() {
    const auto toplevels = wlr_toplevels();
    for (const auto& toplevel : toplevels->list) {
        if (toplevel->activated && !toplevel->closed) {
            return toplevel->handle;
        }
    }
    return nullptr;
}

BOOL wlr::IsIconic(HWND window) {
    const auto toplevels = wlr_toplevels();
    const WlrToplevel* toplevel = toplevels->find(window);
    return toplevel && toplevel->minimized ? TRUE : FALSE;
}

HWND wlr::GetLastActivePopup(HWND window) {
    const auto toplevels = wlr_toplevels();
    const WlrToplevel* owner = toplevels->find(window);
    if (!owner) {
        return window;
    }
    const WlrToplevel* popup = nullptr;
    for (const auto& toplevel : toplevels->list) {
        if (toplevel->closed || toplevel->parent != owner->object) {
            continue;
        }
        if (toplevel->activated) {
            return toplevel->handle;
        }
        // The protocol keeps no activation history; the newest dialog stands in for it.
        popup = toplevel.get();
    }
    return popup ? popup->handle : window;
}

BOOL wlr::EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    const auto toplevels = wlr_toplevels();
    for (const auto& toplevel : toplevels->list) {
        if (toplevel->closed) {
            continue;
        }
        enumerated = toplevel.get();
        const BOOL go_on = callback(toplevel->handle, parameter);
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
    // Two toplevels may share a handle: within the enumeration each is told apart.
    if (enumerated && enumerated->handle == window) {
        return copy_window_title(enumerated->title, buffer, buffer_size);
    }
    const auto toplevels = wlr_toplevels();
    const WlrToplevel* toplevel = toplevels->find(window);
    return toplevel ? copy_window_title(toplevel->title, buffer, buffer_size) : 0;
}
