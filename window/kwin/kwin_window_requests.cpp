// What the KWin desktop asks KWin to do with a window, carried out by the agent.
#include "window/kwin/kwin_agent.h"
#include "window/kwin/kwin_bus.h"
#include "window/kwin/kwin_desktop.h"
#include "window/linux/desktop_failure.h"

namespace {

// KWin changes a window's state as it takes the request; the wait covers a busy KWin.
constexpr int poll_interval_ms = 10;

// Waits, from the report `after` on, at most a second until done(window) holds for the window
// with that handle, or it has gone.
template <typename Done> void wait_until(KwinWindows after, HWND handle, Done done) {
    for (int waited = 0;; waited += poll_interval_ms) {
        const KwinWindow* now = after.find(handle);
        if (!now || done(*now) || waited >= state_change_limit_ms) {
            return;
        }
        bus_wait_until(desktop_now_ms() + poll_interval_ms, [] { return false; });
        after = kwin_request(KwinRequest::list);
    }
}

// The request on the window with that handle, then the wait until done(window) holds.
template <typename Done> void request_and_wait(HWND handle, KwinRequest request, Done done) {
    const KwinWindows before = kwin_request(KwinRequest::list);
    const KwinWindow* target = before.find(handle);
    if (!target) {
        return;
    }
    wait_until(kwin_request(request, target->id), handle, done);
}

// The dialog the agent's raise brought back (kwin_agent_script.cpp): among the listed windows
// transient for the owner, the active one, else the topmost; the owner when there are none.
HWND raised_dialog(const KwinWindows& windows, const KwinWindow& owner) {
    const KwinWindow* dialog = nullptr;
    for (const KwinWindow& candidate : windows.list) {
        if (!candidate.listed || candidate.owner != owner.id) {
            continue;
        }
        if (candidate.active) {
            return candidate.handle;
        }
        if (!dialog || candidate.stacking > dialog->stacking) {
            dialog = &candidate;
        }
    }
    return dialog ? dialog->handle : owner.handle;
}

} // namespace

void kwin::raise(HWND window) {
    const KwinWindows before = kwin_request(KwinRequest::list);
    const KwinWindow* target = before.find(window);
    if (!target || target->active) {
        return;
    }
    const KwinWindows after = kwin_request(KwinRequest::raise, target->id);
    const KwinWindow* owner = after.find(window);
    if (!owner) {
        return;
    }
    const HWND dialog = raised_dialog(after, *owner);
    wait_until(after, dialog, [](const KwinWindow& now) { return now.active && !now.minimized; });
    // The window it is a dialog of comes back with it (the agent restores it first, so that the
    // raise's own report shows it as a rule).
    const KwinWindow* raised = after.find(dialog);
    if (raised && !raised->owner.empty()) {
        for (const KwinWindow& other : after.list) {
            if (other.id == raised->owner) {
                wait_until(after, other.handle,
                           [](const KwinWindow& now) { return !now.minimized; });
            }
        }
    }
}

void kwin::flash(HWND window) {
    // KWin marks the window as it takes the request (or keeps no mark on the active window).
    request_and_wait(window, KwinRequest::attention, [](const KwinWindow&) { return true; });
}

void kwin::restack(HWND window, bool to_top) {
    const bool below = !to_top;
    request_and_wait(window, below ? KwinRequest::below : KwinRequest::top,
                     [below](const KwinWindow& now) { return now.kept_below == below; });
}
