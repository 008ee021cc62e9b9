#pragma once
// KWin's windows as pktraise's agent in KWin reports them (kwin_agent.h), and their handles.
//
// A handle is derived from KWin's own id of the window (internalId, a UUID that KWin gives a window
// for its whole life and never gives again), in the Wayland range (window/linux/wayland_handles.h),
// which the wlroots desktop shares: a run uses only one of them. So a handle that `-l` prints
// names the same window in the next run, whatever its title does meanwhile.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "window/window_handle.h"

struct KwinWindow {
    // KWin's internalId, as its scripts write it: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
    std::string id;
    // The window's own title, without the " <2>" that KWin adds to tell equal titles apart.
    std::string title;
    // The window class (the app_id of a Wayland client).
    std::string app;
    // The id of the window it is transient for (its owner), empty when none.
    std::string owner;
    // A normal window or a dialog; panels, docks, desktops, menus and the like are not listed.
    bool listed = false;
    bool active = false;
    bool minimized = false;
    bool can_minimize = false;
    bool kept_below = false;
    // KWin's stacking position: higher is nearer the top.
    long stacking = 0;
    HWND handle = nullptr;
};

// The handle of the window with that KWin id.
HWND kwin_handle(const std::string& id);

struct KwinWindows {
    // In KWin's order.
    std::vector<KwinWindow> list;

    // The window with that handle; nullptr when none has it (a stale handle, also a held one
    // whose window has gone). A handle that two windows share is refused: the process ends with
    // a message and status 1.
    const KwinWindow* find(HWND handle) const;
    // Binds the handle to the window it names now, for the rest of the run (window/desktop.h:
    // hold).
    void hold(HWND handle) const;
    // How recently the window was active (window/desktop.h: recency).
    uint64_t recency(const KwinWindow& window) const;
    // The active window, nullptr when none is.
    const KwinWindow* active() const;
};
