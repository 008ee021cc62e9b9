/*
 * Finds the window that the target settings describe, and puts those settings into words for
 * messages. find_named_window passes a Search on its own stack through EnumWindows to consider,
 * which drops windows that fail a given filter and keeps the best of the rest. An empty setting
 * filters nothing, so with both empty every enumerated window is a candidate.
 */
#include "window/named_window.h"

#include <cctype>
#include <cstdint>

#include "run_settings.h"
#include "window/window_title.h"

namespace {

constexpr int app_id_buffer_size = 1024;

struct Search {
    HWND best = nullptr;
    uint64_t best_recency = 0;
    bool found = false;
};

BOOL CALLBACK consider(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<Search*>(parameter);
    if (!target_title.empty() && window_title(window).find(target_title) == std::string::npos) {
        return TRUE;
    }
    if (!target_app.empty() && !same_app_id(window_app_id(window), target_app)) {
        return TRUE;
    }
    // The first of equals is kept: on Windows, which tells no recency, the enumeration's
    // z-order puts the window activated last first.
    const uint64_t recency = window_recency(window);
    // found is tested apart from the recency because 0 is a valid recency: the first match must
    // win even then. With recencies 5, 9, 9 the second window is kept.
    if (!search.found || recency > search.best_recency) {
        search = {window, recency, true};
    }
    // The enumeration goes on after a match, since a later window may be more recent.
    return TRUE;
}

} // namespace

HWND find_named_window() {
    Search search;
    EnumWindows(consider, reinterpret_cast<LPARAM>(&search));
    return search.best;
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

std::string window_app_id(HWND window) {
    char buffer[app_id_buffer_size] = {};
    const int length = get_window_app_id(window, buffer, app_id_buffer_size);
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

bool same_app_id(const std::string& id, const std::string& wanted) {
#ifdef _WIN32
    if (id.size() != wanted.size()) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        // tolower is defined only for unsigned char values and EOF, so a negative char has to be
        // converted first.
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
