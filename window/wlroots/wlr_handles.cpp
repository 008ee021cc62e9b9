#include "window/wlroots/wlr_handles.h"

#include <map>
#include <utility>

HWND wlr_handle(const std::string& app_id, const std::string& title, unsigned place) {
    StableHash hash;
    // 0xFF occurs in no UTF-8 text, so the parts cannot run into each other.
    const unsigned char separator = 0xFF;
    hash.add(app_id.data(), app_id.size());
    hash.add(&separator, 1);
    hash.add(title.data(), title.size());
    hash.add(&separator, 1);
    const unsigned char place_bytes[4] = {
        static_cast<unsigned char>(place), static_cast<unsigned char>(place >> 8),
        static_cast<unsigned char>(place >> 16), static_cast<unsigned char>(place >> 24)};
    hash.add(place_bytes, sizeof place_bytes);
    return wayland_handle(hash);
}

void wlr_assign_handles(const std::vector<std::unique_ptr<WlrToplevel>>& list) {
    std::map<std::pair<std::string, std::string>, unsigned> seen;
    // Counted from the end: wlroots announces the newest toplevel first, so a window opened later
    // with the same app_id and title leaves the places of the older ones as they were.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const auto& toplevel = *it;
        if (toplevel->closed) {
            continue;
        }
        unsigned& place = seen[{toplevel->app_id, toplevel->title}];
        toplevel->handle = wlr_handle(toplevel->app_id, toplevel->title, place++);
    }
}
