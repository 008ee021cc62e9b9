#include "window/linux/wayland_handles.h"

#include "window/linux/desktop_failure.h"
#include "common/printable_title.h"

// Continues from the current value, so piece boundaries leave no trace: "ab" then "c" hashes like
// "abc".
void StableHash::add(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        value = (value ^ bytes[i]) * 0x100000001B3u;
    }
}

HWND wayland_handle(uint64_t value) {
    const uint64_t span = uint64_t{wayland_last_handle} - wayland_first_handle + 1;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(wayland_first_handle + value % span));
}

void refuse_shared_handle(HWND handle, WindowNamed one, WindowNamed other, const char* advice) {
    // Titles and ids are other programs' text.
    const auto named = [](WindowNamed window) {
        return "\"" + printable_title(window.title) + "\" of " +
               (window.app.empty() ? std::string("no app_id") : printable_title(window.app));
    };
    desktop_failed("window handle " +
                   std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(handle))) +
                   " names two windows (" + named(one) + " and " + named(other) +
                   "), so it cannot tell which one to raise.\n" + advice);
}
