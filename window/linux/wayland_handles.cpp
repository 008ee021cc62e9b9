#include "window/linux/wayland_handles.h"

#include "window/linux/desktop_failure.h"

void StableHash::add(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        value = (value ^ bytes[i]) * 0x100000001B3u;
    }
}

HWND wayland_handle(const StableHash& hash) {
    const uint64_t span = uint64_t{wayland_last_handle} - wayland_first_handle + 1;
    const auto value = static_cast<uintptr_t>(wayland_first_handle + hash.value % span);
    return reinterpret_cast<HWND>(value);
}

void refuse_shared_handle(HWND handle, WindowNamed one, WindowNamed other, const char* advice) {
    const auto app = [](const std::string& name) {
        return name.empty() ? std::string("no app_id") : name;
    };
    desktop_failed(
        "window handle " + std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(handle))) +
        " names two windows (\"" + one.title + "\" of " + app(one.app) + " and \"" + other.title +
        "\" of " + app(other.app) + "), so it cannot tell which one to raise.\n" + advice);
}
