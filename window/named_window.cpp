#include "window/named_window.h"

#include <cstdint>

#include "run_settings.h"
#include "window/window_title.h"

namespace {

// ASCII letters only, whatever the locale: an id's other bytes (UTF-8) compare as they are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

HWND find_named_window() {
    HWND best = nullptr;
    uint64_t best_recency = 0;
    bool found = false;
    for (const desktop_window& window : desktop_windows()) {
        if (!target_title.empty() && window_title(window).find(target_title) == std::string::npos) {
            continue;
        }
        if (!target_app.empty() && !same_app_id(window_app_id(window), target_app)) {
            continue;
        }
        // The first of equals is kept: on Windows, which tells no recency, the listing's z-order
        // puts the window activated last first.
        if (!found || window.recency > best_recency) {
            best = window.handle;
            best_recency = window.recency;
            found = true;
        }
    }
    return best;
}

std::string named_window_description() {
    std::string text;
    if (!target_app.empty()) {
        text = "application id \"" + printable_title(target_app) + "\"";
    }
    if (!target_title.empty()) {
        text += (text.empty() ? "" : " and ") + std::string("a title containing \"") +
                printable_title(target_title) + "\"";
    }
    return text;
}

bool same_app_id(const std::string& id, const std::string& wanted) {
    // Desktops spell one program's id differently (KWin lowercases X11 classes: XTerm is xterm
    // there), and Windows file names ignore case: one id then serves everywhere.
    if (id.size() != wanted.size()) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        if (ascii_lower(id[i]) != ascii_lower(wanted[i])) {
            return false;
        }
    }
    return true;
}
