#include "window/wlroots/wlr_handles.h"

#include <map>
#include <utility>

namespace {

// FNV-1a, 64 bits: the same value in every run and build, which std::hash does not promise.
struct Fnv1a {
    uint64_t value = 0xCBF29CE484222325u;
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value = (value ^ bytes[i]) * 0x100000001B3u;
        }
    }
};

} // namespace

HWND wlr_handle(const std::string& app_id, const std::string& title, unsigned place) {
    Fnv1a hash;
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
    const uint64_t span = uint64_t{wlr_last_handle} - wlr_first_handle + 1;
    const auto value = static_cast<uintptr_t>(wlr_first_handle + hash.value % span);
    return reinterpret_cast<HWND>(value);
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
