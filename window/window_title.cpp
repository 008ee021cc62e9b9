/*
 * Copies a window's texts, each cut to window_text_limit bytes.
 */
#include "window/window_title.h"

std::string window_title(const desktop_window& window) {
    // Starting at 0, substr accepts empty text too.
    return window.title.substr(0, window_text_limit);
}

std::string window_app_id(const desktop_window& window) {
    return window.app_id.substr(0, window_text_limit);
}
