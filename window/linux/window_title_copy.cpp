/*
 * Cuts text to fit a caller's buffer: with buffer_size 4, "abcdef" is stored as "abc" and 3 is
 * returned.
 */
#include "window/linux/window_title_copy.h"

#include <algorithm>
#include <cstring>

int copy_window_title(const std::string& title, LPSTR buffer, int buffer_size) {
    const int length = std::min(static_cast<int>(title.size()), buffer_size - 1);
    std::memcpy(buffer, title.data(), static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
}
