// The window listing: handles and titles of the top-level windows whose title contains a text.
#include <cstdio>
#include <cstring>
#include <string>

#include "window/printable_title.h"
#include "window/window_control.h"

namespace {
constexpr int title_buffer_size = 1024;
}

BOOL CALLBACK list_windows(HWND h, LPARAM parameter) {
    char title[title_buffer_size];
    const int length = GetWindowTextA(h, title, title_buffer_size);
    if (length == 0) {
        return TRUE;
    }
    // The returned length, not the terminator, ends the title: an X title may hold a zero byte.
    const std::string text(title, static_cast<size_t>(length));
    const char* search_text = reinterpret_cast<const char*>(parameter);
    if (text.find(search_text, 0, std::strlen(search_text)) != std::string::npos) {
        std::printf("%10d\t%s\n", handle_to_int(h), printable_title(title, length).c_str());
    }
    return TRUE;
}

void list_windows_by_title(const std::string& search_text) {
    EnumWindows(list_windows, reinterpret_cast<LPARAM>(search_text.c_str()));
    std::fflush(stdout);
}
