#pragma once
// GNOME Shell's windows as pktraise's window bridge lists them, their handles, and the windows
// the handles of a run are held to.
//
// A handle is derived from mutter's own id of the window (Meta.Window.get_id), in the range of
// Wayland handles (window/linux/wayland_handles.h): mutter numbers the windows of one shell run
// consecutively from a random start, never giving a number twice, so consecutive handles follow
// and no two windows of a run share one. A handle lives as long as its window; a new shell (a new
// login) numbers its windows anew.
#include <cstdint>
#include <string>
#include <vector>

#include "window/linux/held_handles.h"
#include "window/window_handle.h"

struct GnomeWindow {
    // mutter's id of the window.
    uint64_t id = 0;
    // The id of the window it is a dialog of, 0 when none.
    uint64_t owner = 0;
    std::string app;
    std::string title;
    bool minimized = false;
    // mutter minimizes it when asked (it may not minimize a modal dialog, for one).
    bool can_minimize = false;
    // mutter's time of the window's latest use (activation, input): higher is more recent.
    uint32_t user_time = 0;
    HWND handle = nullptr;
};

// The handle of the window with that id.
HWND gnome_handle(uint64_t id);

struct GnomeWindows {
    // Bottom of the stack first.
    std::vector<GnomeWindow> list;
    // The listed window with the keyboard focus, 0 when none has it.
    uint64_t focused = 0;
};

// The windows the handles of a run stand for: a handle held to a window's id means that window
// only from then on, and nothing once the window has gone; any other handle is looked up afresh
// each time.
struct GnomeHeld {
    using Key = uint64_t;
    static const GnomeWindow& window(const GnomeWindow& window) { return window; }
    static Key key(const GnomeWindow& window) { return window.id; }
    static HWND handle(const GnomeWindow& window) { return window.handle; }
    static bool live(const GnomeWindow&) { return true; }
    static const std::string& title(const GnomeWindow& window) { return window.title; }
    static const std::string& app(const GnomeWindow& window) { return window.app; }
    // Windows a whole span of ids apart: not within one shell run as mutter counts.
    static constexpr const char* advice = reopen_advice;
};

class HeldWindows {
  public:
    // The window the handle stands for in windows: the held one, or the one window that has the
    // handle; nullptr when none (a stale handle). A handle that two windows share is refused: the
    // process ends with a message and status 1.
    const GnomeWindow* resolve(const GnomeWindows& windows, HWND handle) const;
    // Holds the handle to the window it stands for in windows now, if any.
    void hold(const GnomeWindows& windows, HWND handle);
    // The id the handle is held to, 0 when it is not held yet.
    uint64_t held_id(HWND handle) const;

  private:
    HeldHandles<GnomeHeld> held_;
};
