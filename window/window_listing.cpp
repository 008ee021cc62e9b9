// The window listing: handles and titles of the top-level windows whose title contains a text.
#include <cstdio>

#include "window/window_control.h"
#include "window/window_title.h"

void list_windows(const desktop_window& window, const std::string& search_text) {
    const std::string title = window_title(window);
    if (title.empty()) {
        return;
    }
    if (title.find(search_text) != std::string::npos) {
        std::printf("%10d\t%s\n", handle_to_int(window.handle), printable_title(title).c_str());
    }
}

void list_windows_by_title(const std::string& search_text) {
    for (const desktop_window& window : desktop_windows()) {
        list_windows(window, search_text);
    }
}

bool names_a_window(HWND handle) {
    for (const desktop_window& window : desktop_windows()) {
        if (window.handle == handle) {
            return true;
        }
    }
    return false;
}
