// The Win32 calls that read window state, answered from the agent's report of KWin's windows.
#include "window/kwin/kwin_agent.h"
#include "window/kwin/kwin_desktop.h"
#include "window/linux/window_title_copy.h"

namespace {

// The window whose handle an EnumWindows callback was just given; its title is at hand.
const KwinWindow* enumerated = nullptr;
uint64_t enumerated_recency = 0;

// Returns the list by value. The pointers that find() and active() give point into it, so a caller
// keeps it in a local for as long as it uses them.
KwinWindows current() {
    return kwin_request(KwinRequest::list);
}

} // namespace

BOOL kwin::IsWindow(HWND window) {
    return current().find(window) ? TRUE : FALSE;
}

HWND kwin::GetForegroundWindow() {
    const KwinWindows windows = current();
    const KwinWindow* active = windows.active();
    return active ? active->handle : nullptr;
}

BOOL kwin::IsIconic(HWND window) {
    const KwinWindows windows = current();
    const KwinWindow* found = windows.find(window);
    // A stale handle answers FALSE, the same as a window that is not minimized.
    return found && found->minimized ? TRUE : FALSE;
}

HWND kwin::GetLastActivePopup(HWND window) {
    const KwinWindows windows = current();
    const KwinWindow* owner = windows.find(window);
    if (!owner) {
        return window;
    }
    const KwinWindow* popup = nullptr;
    for (const KwinWindow& candidate : windows.list) {
        // Owners are compared by KWin's id, so only direct transients count: a dialog opened by
        // another dialog is not a popup of the main window here.
        if (!candidate.listed || candidate.owner != owner->id) {
            continue;
        }
        if (candidate.active) {
            // The active one wins at once, wherever it is in the stacking.
            return candidate.handle;
        }
        // KWin keeps no activation history; the topmost dialog stands in for it.
        if (!popup || candidate.stacking > popup->stacking) {
            popup = &candidate;
        }
    }
    return popup ? popup->handle : window;
}

BOOL kwin::EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    const KwinWindows windows = current();
    for (const KwinWindow& window : windows.list) {
        if (!window.listed) {
            continue;
        }
        // While the callback runs, title, app id and recency of this handle are answered from this
        // snapshot, without a new request. The pointer refers into the local list, so it must not
        // outlive this call.
        enumerated = &window;
        enumerated_recency = windows.recency(window);
        const BOOL go_on = callback(window.handle, parameter);
        // Cleared before go_on is looked at, so that stopping early leaves no dangling pointer
        // either.
        enumerated = nullptr;
        if (!go_on) {
            break;
        }
    }
    // TRUE even when the callback stopped the enumeration.
    return TRUE;
}

int kwin::get_app_id(HWND window, LPSTR buffer, int buffer_size) {
    if (buffer_size <= 0) {
        return 0;
    }
    // Terminated first, so a stale handle leaves an empty string and not the caller's old bytes.
    buffer[0] = '\0';
    if (enumerated && enumerated->handle == window) {
        return copy_window_title(enumerated->app, buffer, buffer_size);
    }
    const KwinWindows windows = current();
    const KwinWindow* found = windows.find(window);
    return found ? copy_window_title(found->app, buffer, buffer_size) : 0;
}

uint64_t kwin::recency(HWND window) {
    if (enumerated && enumerated->handle == window) {
        return enumerated_recency;
    }
    const KwinWindows windows = current();
    const KwinWindow* found = windows.find(window);
    // Zero is left for stale handles: a window in the list has a place of at least 1 in its value.
    return found ? windows.recency(*found) : 0;
}

int kwin::GetWindowTextA(HWND window, LPSTR buffer, int buffer_size) {
    if (buffer_size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    // Two windows may share a handle: within the enumeration each is told apart.
    if (enumerated && enumerated->handle == window) {
        return copy_window_title(enumerated->title, buffer, buffer_size);
    }
    const KwinWindows windows = current();
    const KwinWindow* found = windows.find(window);
    return found ? copy_window_title(found->title, buffer, buffer_size) : 0;
}
