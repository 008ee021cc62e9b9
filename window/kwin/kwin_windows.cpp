#include "window/kwin/kwin_windows.h"

#include "window/linux/wayland_handles.h"

HWND kwin_handle(const std::string& id) {
    StableHash hash;
    hash.add(id.data(), id.size());
    return wayland_handle(hash);
}

const KwinWindow* KwinWindows::find(HWND handle) const {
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

const KwinWindow* KwinWindows::active() const {
    for (const KwinWindow& window : list) {
        if (window.active) {
            return &window;
        }
    }
    return nullptr;
}
