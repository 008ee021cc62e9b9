#include "window/named_window.h"

#include <cctype>
#include <cstdint>

#include "run_settings.h"
#include "window/window_title.h"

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
#ifdef _WIN32
    if (id.size() != wanted.size()) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(id[i])) !=
            std::tolower(static_cast<unsigned char>(wanted[i]))) {
            return false;
        }
    }
    return true;
#else
    return id == wanted;
#endif
}
