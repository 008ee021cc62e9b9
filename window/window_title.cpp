/*
 * Reads a title through a fixed buffer into a string; a length of 0 or less gives an empty one.
 */
#include "window/window_title.h"

namespace {
constexpr int title_buffer_size = 1024;
}

std::string window_title(HWND window) {
    char buffer[title_buffer_size] = {};
    const int length = GetWindowTextA(window, buffer, title_buffer_size);
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}
