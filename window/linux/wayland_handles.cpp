#include "window/linux/wayland_handles.h"

#include <cstdio>
#include <cstdlib>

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
        return name.empty() ? "no app_id" : name.c_str();
    };
    std::fprintf(stderr,
                 "pktraise: window handle %d names two windows (\"%s\" of %s and \"%s\" of %s), "
                 "so it cannot tell which one to raise.\n%s",
                 static_cast<int>(reinterpret_cast<intptr_t>(handle)), one.title.c_str(),
                 app(one.app), other.title.c_str(), app(other.app), advice);
    std::exit(1);
}
