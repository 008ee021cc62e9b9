#pragma once
// Handles of native Wayland windows, shared by the Wayland desktops (wlroots, KWin, GNOME). All put
// their handles in one range, [0x20000000, 0x7FFFFFFF]: X window ids have 29 bits, so a Wayland
// handle is never an X id, never 0, -1 or negative. Only one Wayland desktop answers in a run, so
// they never meet in one listing. A handle is a hash of what identifies the window from one run
// to the next (or mutter's own id); two windows that hash alike share it, and such a handle is
// refused rather than guessed at.
#include <cstddef>
#include <cstdint>
#include <string>

#include "window/window_handle.h"

constexpr uint32_t wayland_first_handle = 0x20000000;
constexpr uint32_t wayland_last_handle = 0x7FFFFFFF;

// FNV-1a, 64 bits: the same value in every run and build, which std::hash does not promise.
struct StableHash {
    uint64_t value = 0xCBF29CE484222325u;
    void add(const void* data, size_t size);
};

// The handle in the Wayland range that a value falls on (a hash, a desktop's own window id).
HWND wayland_handle(uint64_t value);
inline HWND wayland_handle(const StableHash& hash) {
    return wayland_handle(hash.value);
}

// What the refusal of a shared handle names of each window.
struct WindowNamed {
    const std::string& title;
    const std::string& app;
};

// Two current windows have the handle: which one is meant cannot be told, so the process ends
// with a message naming both, then advice (ending in a line break), and status 1.
[[noreturn]] void refuse_shared_handle(HWND handle, WindowNamed one, WindowNamed other,
                                       const char* advice);
