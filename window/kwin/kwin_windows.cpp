#include "window/kwin/kwin_windows.h"

#include "window/linux/held_handles.h"

namespace {

struct KwinHeld {
    using Key = std::string;
    static const KwinWindow& window(const KwinWindow& window) { return window; }
    static const Key& key(const KwinWindow& window) { return window.id; }
    static HWND handle(const KwinWindow& window) { return window.handle; }
    static bool live(const KwinWindow&) { return true; }
    static const std::string& title(const KwinWindow& window) { return window.title; }
    static const std::string& app(const KwinWindow& window) { return window.app; }
    static constexpr const char* advice = reopen_advice;
};

// The handles bound to a window of KWin's for the rest of the run, by its id: each report of the
// agent's is a list of its own.
HeldHandles<KwinHeld> held;

} // namespace

HWND kwin_handle(const std::string& id) {
    StableHash hash;
    hash.add(id.data(), id.size());
    return wayland_handle(hash);
}

const KwinWindow* KwinWindows::find(HWND handle) const {
    return held.resolve(list, handle);
}

void KwinWindows::hold(HWND handle) const {
    held.hold(list, handle);
}

uint64_t KwinWindows::recency(const KwinWindow& window) const {
    if (window.active) {
        return UINT64_MAX;
    }
    // KWin keeps the window activated last on top of the others.
    size_t place = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (&list[i] == &window) {
            place = i + 1;
        }
    }
    // Stacking fills the upper half and the list place breaks ties: stacking 4 at index 2 gives 5
    // << 32 | 3.
    return static_cast<uint64_t>(window.stacking + 1) << 32 | place;
}

const KwinWindow* KwinWindows::active() const {
    for (const KwinWindow& window : list) {
        if (window.active) {
            return &window;
        }
    }
    return nullptr;
}
