#pragma once
// The seam between window control (window/) and the desktops (window/x11, wlroots, kwin, gnome,
// win32): what pktraise asks of a desktop, as verbs. Each desktop is one table of them; the
// chooser (window/choice/) picks the table that serves this run. A desktop that cannot be
// reached, is lost or stays silent ends the process with a message on standard error and
// status 1; on every other trouble a verb does nothing rather than guess.
//
// A slot a desktop cannot fill stays empty (nullptr); the call below it then does what
// desktop_calls.cpp writes once for all of them.
#include <cstdint>
#include <string>
#include <vector>

#include "window/window_handle.h"

// Titles and application ids beyond this many bytes are cut (the title buffer of 1024 bytes).
constexpr size_t window_text_limit = 1023;

struct desktop_window {
    HWND handle = nullptr;
    // May hold zero bytes (X titles do): the length, not a terminator, ends it.
    std::string title;
    // The class of WM_CLASS on X11, the app_id on Wayland, the window class KWin and GNOME Shell
    // know it by, the program's file name without ".exe" on Windows.
    std::string app_id;
    // How recently the window was the active one, as far as the desktop tells: higher is more
    // recent, the active window highest, and among windows the desktop tells nothing of, the
    // newer one higher. 0 for all on Windows, whose listing order tells it instead.
    uint64_t recency = 0;
    // The window it is a dialog of, where the desktop tells; nullptr when none.
    HWND owner = nullptr;
};

struct desktop {
    // As PKTRAISE_DESKTOP names it.
    const char* name;
    // Opens the connection kept for the run, so that a desktop that cannot be reached is reported
    // before the caller waits for the user. Empty: nothing to reach.
    void (*reach)();
    // Binds the handle to the window it names now, for the rest of the run: every later verb with
    // it acts on that window, and once the window has gone the handle is stale, even if another
    // window has come to be described alike. A handle that names no window now stays unbound:
    // each use looks it up afresh. Empty: a handle is the window's own identity.
    void (*hold)(HWND window);
    // On the raise thread while capture runs: serves the desktop's connection (reads what
    // arrives, keeps the peer's side alive, notices the peer's loss, which ends the process)
    // until wake_fd turns readable; returns without reading it. Empty: only waits for wake_fd.
    void (*serve_until)(int wake_fd);
    // The top-level windows, visible or not, in the desktop's order.
    std::vector<desktop_window> (*list)();
    // The window in front, with its title (the other fields may be left empty); a zero handle
    // when there is none.
    desktop_window (*active)();
    // The forceful raise: nothing when the handle names no window or the window is in front
    // already; otherwise the window is minimized (unless it is already) and its dialog used last
    // (or itself, when it owns none) brought back active and on top, as the user would.
    void (*raise)(HWND window);
    // The plain request to be brought to the front, which the desktop may answer by only
    // flashing the window (marking it as demanding attention). Empty: the forceful raise.
    void (*flash)(HWND window);
    // Moves the window to the top of the z-order, or to the bottom (the confirmation blink).
    // Empty: the desktop has no z-order to move in, and nothing happens.
    void (*restack)(HWND window, bool to_top);
};

// The desktop of this run, chosen on the first call (window/choice/desktop_choice.cpp).
const desktop& chosen_desktop();

// The verbs of the chosen desktop, with the fallbacks of its empty slots.
void reach_desktop();
void hold_window(HWND window);
void serve_desktop_until(int wake_fd);
std::vector<desktop_window> desktop_windows();
desktop_window active_window();
void raise_window(HWND window);
void flash_window(HWND window);
void restack_window(HWND window, bool to_top);
