// The window listing: handles and titles of the top-level windows whose title contains a text.
#include <cstdio>
#include <cstring>
#include <string>

#include "window/window_control.h"
#include "window/window_title.h"

BOOL CALLBACK list_windows(HWND h, LPARAM parameter) {
    const std::string title = window_title(h);
    if (title.empty()) {
        return TRUE;
    }
    const char* search_text = reinterpret_cast<const char*>(parameter);
    if (title.find(search_text, 0, std::strlen(search_text)) != std::string::npos) {
        std::printf("%10d\t%s\n", handle_to_int(h), printable_title(title).c_str());
    }
    return TRUE;
}

void list_windows_by_title(const std::string& search_text) {
    EnumWindows(list_windows, reinterpret_cast<LPARAM>(search_text.c_str()));
}
