/*
 * Derives handles by hashing KWin's window ids and looks windows up by handle in one reported
 * list. Handles bound through hold() are kept for the process, apart from any list, so find() on a
 * later list follows the bound id and not the hash.
 */
#include "window/kwin/kwin_windows.h"

#include <map>

#include "window/linux/wayland_handles.h"

namespace {

// The handles bound to a window of KWin's for the rest of the run, by its id.
std::map<HWND, std::string> held;

} // namespace

HWND kwin_handle(const std::string& id) {
    StableHash hash;
    hash.add(id.data(), id.size());
    return wayland_handle(hash);
}

const KwinWindow* KwinWindows::find(HWND handle) const {
    // A held handle is matched by id alone, so another window with the same hash neither takes its
    // place nor gets the handle refused.
    if (const auto it = held.find(handle); it != held.end()) {
        for (const KwinWindow& window : list) {
            if (window.id == it->second) {
                return &window;
            }
        }
        return nullptr;
    }
    const KwinWindow* found = nullptr;
    for (const KwinWindow& window : list) {
        if (window.handle != handle) {
            continue;
        }
        if (found) {
            refuse_shared_handle(handle, {found->title, found->app}, {window.title, window.app},
                                 "Close one of them and open it again (it then gets another "
                                 "handle), and list the windows again with -l.\n");
        }
        found = &window;
    }
    return found;
}

void KwinWindows::hold(HWND handle) const {
    if (const KwinWindow* window = find(handle)) {
        held.emplace(handle, window->id);
    }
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
