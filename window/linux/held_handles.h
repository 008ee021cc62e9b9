#pragma once
// Handles held to their windows for the rest of a run, for the desktops whose handles are
// derived from what a window shows or is called (wlroots, KWin, GNOME: wayland_handles.h). An
// unheld handle is looked up afresh each time, and one that two windows share is refused; a held
// one means the window it named when it was held, and nothing once that window has gone, even if
// another one has come to be described alike.
//
// Traits describe a desktop's record of a window:
//   Window                 the record; Key, what names it for its whole life (KWin's or mutter's
//                          id, a record that outlives its window's close)
//   window(entry)          the record an entry of the desktop's list is (a unique_ptr, or itself)
//   key(w), handle(w), live(w) (not closed), title(w), app(w)
//   advice                 what to do about a shared handle, ending in a line break
#include <iterator>
#include <map>
#include <type_traits>

#include "window/linux/wayland_handles.h"

// The advice for a shared handle where the desktop's own id makes the handle (KWin, GNOME).
constexpr const char* reopen_advice =
    "Close one of them and open it again (it then gets another handle), and list the windows "
    "again with -l.\n";

template <typename Traits> class HeldHandles {
  public:
    using Key = typename Traits::Key;

    // The record in windows that the handle stands for: the held window when it is still there,
    // else the one live window with the handle; nullptr when none (a stale handle).
    template <typename Windows> auto resolve(Windows& windows, HWND handle) const {
        using Window = std::remove_reference_t<decltype(Traits::window(*std::begin(windows)))>;
        const auto held = held_.find(handle);
        Window* found = nullptr;
        for (auto& entry : windows) {
            Window& window = Traits::window(entry);
            if (held != held_.end()) {
                if (Traits::key(window) == held->second) {
                    return Traits::live(window) ? &window : nullptr;
                }
                continue;
            }
            if (!Traits::live(window) || Traits::handle(window) != handle) {
                continue;
            }
            if (found) {
                refuse_shared_handle(handle, {Traits::title(*found), Traits::app(*found)},
                                     {Traits::title(window), Traits::app(window)}, Traits::advice);
            }
            found = &window;
        }
        return found;
    }

    // Holds the handle to the window it stands for in windows now, if any; that window.
    template <typename Windows> auto hold(Windows& windows, HWND handle) {
        auto* window = resolve(windows, handle);
        if (window) {
            held_.emplace(handle, Traits::key(*window));
        }
        return window;
    }

    // What the handle is held to; Key() when it is not held.
    Key held_key(HWND handle) const {
        const auto held = held_.find(handle);
        return held == held_.end() ? Key() : held->second;
    }

  private:
    std::map<HWND, Key> held_;
};
