// The Win32 calls that ask KWin to change a window, carried out by the agent.
#include "window/kwin/kwin_agent.h"
#include "window/kwin/kwin_desktop.h"
#include "window/kwin/kwin_bus.h"
#include "window/linux/desktop_failure.h"

namespace {

// KWin changes a window's state as it takes the request; the wait covers a busy KWin.
constexpr int poll_interval_ms = 10;

// The request on the window with that handle, then a wait of at most a second until done(window)
// holds; false when no window has the handle.
template <typename Done> bool request_and_wait(HWND handle, KwinRequest request, Done done) {
    const KwinWindows before = kwin_request(KwinRequest::list);
    const KwinWindow* target = before.find(handle);
    if (!target) {
        return false;
    }
    const std::string id = target->id;
    KwinWindows after = kwin_request(request, id);
    for (int waited = 0;; waited += poll_interval_ms) {
        const KwinWindow* now = after.find(handle);
        if (!now || done(*now) || waited >= state_change_limit_ms) {
            return true;
        }
        bus_wait_until(desktop_now_ms() + poll_interval_ms, [] { return false; });
        after = kwin_request(KwinRequest::list);
    }
}

} // namespace

LRESULT kwin::SendMessageA(HWND window, UINT, WPARAM, LPARAM) {
    const KwinWindows windows = kwin_request(KwinRequest::list);
    const KwinWindow* target = windows.find(window);
    if (!target || target->minimized || !target->can_minimize) {
        return 0;
    }
    request_and_wait(window, KwinRequest::minimize,
                     [](const KwinWindow& now) { return now.minimized; });
    return 0;
}

BOOL kwin::BringWindowToTop(HWND window) {
    return request_and_wait(window, KwinRequest::activate,
                            [](const KwinWindow& now) { return now.active; })
               ? TRUE
               : FALSE;
}

BOOL kwin::ShowWindow(HWND window, int) {
    return request_and_wait(window, KwinRequest::restore,
                            [](const KwinWindow& now) { return now.active && !now.minimized; })
               ? TRUE
               : FALSE;
}

BOOL kwin::SetForegroundWindow(HWND window) {
    // KWin marks the window as it takes the request (or keeps no mark on the active window).
    return request_and_wait(window, KwinRequest::attention, [](const KwinWindow&) { return true; })
               ? TRUE
               : FALSE;
}

BOOL kwin::SetWindowPos(HWND window, HWND insert_after, int, int, int, int, UINT) {
    const bool below = insert_after == HWND_BOTTOM;
    return request_and_wait(window, below ? KwinRequest::below : KwinRequest::top,
                            [below](const KwinWindow& now) { return now.kept_below == below; })
               ? TRUE
               : FALSE;
}
