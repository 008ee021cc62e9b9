// What the X11 desktop reads of windows, answered from EWMH/ICCCM properties.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <xcb/xcb_icccm.h>

#include "window/x11/x11_display.h"
#include "window/x11/x11_handles.h"
#include "window/x11/x11_desktop.h"

namespace {

// The bits of an X id that tell which client made it (Xorg hands each client a block of ids).
uint32_t id_owner(const X11Display& display, xcb_window_t window) {
    return window & ~xcb_get_setup(display.connection)->resource_id_mask;
}

bool holds(const std::vector<xcb_window_t>& sorted, xcb_window_t window) {
    return std::binary_search(sorted.begin(), sorted.end(), window);
}

// The root's children, sorted.
std::vector<xcb_window_t> sorted_children(xcb_query_tree_reply_t* tree) {
    std::vector<xcb_window_t> children;
    if (tree) {
        const xcb_window_t* ids = xcb_query_tree_children(tree);
        children.assign(ids, ids + xcb_query_tree_children_length(tree));
        std::sort(children.begin(), children.end());
    }
    return children;
}

// A child of the root that holds a managed client is that client's frame, whoever made it: the
// window manager, or a program of its own (mutter 48's mutter-x11-frames). Climbs from each
// client to the child of the root above it, one round trip per level of nesting; returns
// (frame, client) pairs. top_levels: the root's children, sorted.
std::vector<std::pair<xcb_window_t, xcb_window_t>>
client_frames(X11Display& display, const std::vector<xcb_window_t>& clients,
              const std::vector<xcb_window_t>& top_levels) {
    std::vector<std::pair<xcb_window_t, xcb_window_t>> frames;
    // (window reached, its client) for the climbs that have not reached a child of the root.
    std::vector<std::pair<xcb_window_t, xcb_window_t>> climbing;
    for (xcb_window_t client : clients) {
        climbing.emplace_back(client, client);
    }
    while (!climbing.empty()) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(climbing.size());
        for (const auto& step : climbing) {
            cookies.push_back(xcb_query_tree(display.connection, step.first));
        }
        x11_round_trip(display);
        std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
        for (size_t i = 0; i < climbing.size(); ++i) {
            xcb_query_tree_reply_t* reply =
                xcb_query_tree_reply(display.connection, cookies[i], nullptr);
            // A window gone meanwhile ends its climb; so does a client that is a child of the
            // root itself, framed by nothing (tilers that do not reparent, no manager at all).
            if (!reply) {
                continue;
            }
            const xcb_window_t parent = reply->parent;
            free(reply);
            if (parent == XCB_NONE || parent == display.root) {
                continue;
            }
            if (holds(top_levels, parent)) {
                frames.emplace_back(parent, climbing[i].second);
            } else {
                next.emplace_back(parent, climbing[i].second);
            }
        }
        climbing.swap(next);
    }
    return frames;
}

// The client that a _MUTTER_FRAME_FOR reply names, XCB_NONE when none.
xcb_window_t frame_for(xcb_get_property_reply_t* reply) {
    xcb_window_t client = XCB_NONE;
    if (!reply || !xcb_ewmh_get_window_from_reply(&client, reply)) {
        return XCB_NONE;
    }
    return client;
}

// Top-level windows that their application withdrew (closed to the tray, say): children of the
// root that are in no client list, carry a class (ICCCM asks it of every window that leaves the
// withdrawn state; toolkits' helpers, never mapped, have none: Qt's client leader and selection
// owners), are no dialog (one that its toolkit keeps unmapped once closed, as GTK 4 does, is its
// to show again), can be shown (not override-redirect, not input-only), were not made by the
// window manager, whose frames and helpers they would otherwise be, and decorate no client (a
// frame that another program made, as mutter 48's frames, which carry their client's title).
// Like Windows' hidden windows, they can be listed and restored.
std::vector<xcb_window_t> withdrawn_windows(X11Display& display,
                                            const std::vector<xcb_window_t>& clients) {
    xcb_query_tree_cookie_t tree_cookie = xcb_query_tree(display.connection, display.root);
    auto check_cookie =
        x11_request_property(display, display.root, display.ewmh._NET_SUPPORTING_WM_CHECK, 4);
    x11_round_trip(display);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(display.connection, tree_cookie, nullptr);
    const std::vector<xcb_window_t> top_levels = sorted_children(tree);
    free(tree);
    xcb_window_t check = XCB_NONE;
    if (xcb_get_property_reply_t* reply = x11_property_reply(display, check_cookie)) {
        if (!xcb_ewmh_get_window_from_reply(&check, reply)) {
            check = XCB_NONE;
        }
        free(reply);
    }
    std::vector<xcb_window_t> candidates;
    for (xcb_window_t window : top_levels) {
        if (std::find(clients.begin(), clients.end(), window) == clients.end() &&
            window != display.own_window) {
            candidates.push_back(window);
        }
    }
    // A check window left behind by a manager that has gone names nobody's windows.
    const bool manager_running = check != XCB_NONE && x11_window_exists(display, check);
    struct probe {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t wm_class;
        xcb_get_property_cookie_t transient_for;
        xcb_get_property_cookie_t frame_for;
    };
    std::vector<probe> probes;
    probes.reserve(candidates.size());
    for (xcb_window_t window : candidates) {
        probes.push_back({xcb_get_window_attributes(display.connection, window),
                          x11_request_property(display, window, XCB_ATOM_WM_CLASS, 4),
                          x11_request_property(display, window, XCB_ATOM_WM_TRANSIENT_FOR, 1),
                          x11_request_property(display, window, display.mutter_frame_for, 4)});
    }
    x11_round_trip(display);
    std::vector<xcb_window_t> frames;
    for (const auto& frame : client_frames(display, clients, top_levels)) {
        frames.push_back(frame.first);
    }
    std::sort(frames.begin(), frames.end());
    std::vector<xcb_window_t> withdrawn;
    for (size_t i = 0; i < candidates.size(); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(display.connection, probes[i].attributes, nullptr);
        xcb_get_property_reply_t* wm_class = x11_property_reply(display, probes[i].wm_class);
        const bool classed = wm_class != nullptr;
        free(wm_class);
        xcb_get_property_reply_t* transient_for =
            x11_property_reply(display, probes[i].transient_for);
        const bool dialog = transient_for != nullptr;
        free(transient_for);
        xcb_get_property_reply_t* frame_for_reply =
            x11_property_reply(display, probes[i].frame_for);
        // The mark tells a frame without a look inside it.
        const bool decoration =
            frame_for(frame_for_reply) != XCB_NONE || holds(frames, candidates[i]);
        free(frame_for_reply);
        const bool showable = attributes && !attributes->override_redirect &&
                              attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        const bool managers_own =
            manager_running && id_owner(display, candidates[i]) == id_owner(display, check);
        if (classed && !dialog && showable && !managers_own && !decoration) {
            withdrawn.push_back(candidates[i]);
        }
        free(attributes);
    }
    return withdrawn;
}

// Latin-1 text as UTF-8, cut to at most `most` bytes between two characters.
std::string latin1_as_utf8(const std::string& text, size_t most) {
    std::string utf8;
    for (const unsigned char c : text) {
        const size_t length = c < 0x80 ? 1 : 2;
        if (utf8.size() + length > most) {
            break;
        }
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// The title from replies for _NET_WM_NAME and WM_NAME: _NET_WM_NAME (UTF-8) is what current
// toolkits set; WM_NAME is the ICCCM fallback, whose bytes are handed on as they are.
std::string title_from(const X11Display& display, xcb_get_property_reply_t* net_name,
                       xcb_get_property_reply_t* name) {
    xcb_get_property_reply_t* chosen = nullptr;
    if (net_name && net_name->type == display.ewmh.UTF8_STRING && net_name->format == 8 &&
        xcb_get_property_value_length(net_name) > 0) {
        chosen = net_name;
    } else if (name && name->format == 8 && xcb_get_property_value_length(name) > 0) {
        chosen = name;
    }
    std::string title;
    if (chosen) {
        title.assign(static_cast<const char*>(xcb_get_property_value(chosen)),
                     static_cast<size_t>(xcb_get_property_value_length(chosen)));
        // ICCCM's STRING is ISO Latin-1 (xterm's WM_NAME): as UTF-8, each character is what it
        // was, and a C1 control one the console line then shows as such.
        if (chosen == name && name->type == XCB_ATOM_STRING) {
            title = latin1_as_utf8(title, window_text_limit);
        }
    }
    return title;
}

// The class name of a WM_CLASS reply (its second string); empty when it has none.
std::string class_from(xcb_get_property_reply_t* reply) {
    if (!reply) {
        return "";
    }
    // WM_CLASS is the instance name, then the class name, each ending in a zero byte.
    const char* value = static_cast<const char*>(xcb_get_property_value(reply));
    const std::string text(value, static_cast<size_t>(xcb_get_property_value_length(reply)));
    const size_t instance_end = text.find('\0');
    if (instance_end == std::string::npos) {
        return "";
    }
    return text.substr(instance_end + 1, text.find('\0', instance_end + 1) - instance_end - 1);
}

// The active window highest; then by place in _NET_CLIENT_LIST_STACKING (managers raise the window
// they activate), then in _NET_CLIENT_LIST (mapping order); a withdrawn window lowest.
uint64_t recency(xcb_window_t id, xcb_window_t active, const std::vector<xcb_window_t>& stacking,
                 const std::vector<xcb_window_t>& clients) {
    if (active == id && id != XCB_NONE) {
        return UINT64_MAX;
    }
    // Window managers put the window activated last on top: the stacking order stands in for
    // the activation history X keeps none of; the client list is in mapping order, oldest first.
    const auto place = [id](const std::vector<xcb_window_t>& windows) {
        const auto it = std::find(windows.begin(), windows.end(), id);
        return it == windows.end() ? uint64_t{0} : static_cast<uint64_t>(it - windows.begin()) + 1;
    };
    return place(stacking) << 32 | place(clients);
}

} // namespace

xcb_window_t x11::decorated_client(xcb_window_t window) {
    X11Display& display = x11_display();
    const std::vector<xcb_window_t> clients =
        x11_root_window_list(display, display.ewmh._NET_CLIENT_LIST);
    if (window == XCB_NONE || std::find(clients.begin(), clients.end(), window) != clients.end()) {
        return XCB_NONE;
    }
    auto frame_for_cookie = x11_request_property(display, window, display.mutter_frame_for, 4);
    xcb_query_tree_cookie_t tree_cookie = xcb_query_tree(display.connection, display.root);
    x11_round_trip(display);
    xcb_get_property_reply_t* frame_for_reply = x11_property_reply(display, frame_for_cookie);
    const xcb_window_t marked = frame_for(frame_for_reply);
    free(frame_for_reply);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(display.connection, tree_cookie, nullptr);
    const std::vector<xcb_window_t> top_levels = sorted_children(tree);
    free(tree);
    if (marked != XCB_NONE) {
        return marked;
    }
    if (!holds(top_levels, window)) {
        return XCB_NONE;
    }
    for (const auto& frame : client_frames(display, clients, top_levels)) {
        if (frame.first == window) {
            return frame.second;
        }
    }
    return XCB_NONE;
}

bool x11::is_listed(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    const std::vector<xcb_window_t> clients =
        x11_root_window_list(display, display.ewmh._NET_CLIENT_LIST);
    if (std::find(clients.begin(), clients.end(), id) != clients.end()) {
        return true;
    }
    const std::vector<xcb_window_t> withdrawn = withdrawn_windows(display, clients);
    return std::find(withdrawn.begin(), withdrawn.end(), id) != withdrawn.end();
}

bool x11::is_minimized(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (id == XCB_NONE) {
        return false;
    }
    auto supported_cookie =
        x11_request_property(display, display.root, display.ewmh._NET_SUPPORTED, 1u << 16);
    auto net_state_cookie = x11_request_property(display, id, display.ewmh._NET_WM_STATE, 1024);
    auto wm_state_cookie = x11_request_property(display, id, display.wm_state, 8);
    auto clients_cookie =
        x11_request_property(display, display.root, display.ewmh._NET_CLIENT_LIST, 1u << 20);
    x11_round_trip(display);
    xcb_get_property_reply_t* supported = x11_property_reply(display, supported_cookie);
    xcb_get_property_reply_t* net_state = x11_property_reply(display, net_state_cookie);
    xcb_get_property_reply_t* wm_state = x11_property_reply(display, wm_state_cookie);
    xcb_get_property_reply_t* clients = x11_property_reply(display, clients_cookie);
    bool iconic;
    // A window on another desktop is Iconic in WM_STATE without being minimized, so the EWMH
    // hidden state decides wherever the window manager offers it; a withdrawn window, which
    // some managers leave with its last states, is not minimized.
    if (x11_list_holds(supported, display.ewmh._NET_WM_STATE_HIDDEN)) {
        iconic = x11_list_holds(net_state, display.ewmh._NET_WM_STATE_HIDDEN) &&
                 x11_list_holds(clients, id);
    } else {
        iconic = x11_is_iconic_wm_state(wm_state);
    }
    free(supported);
    free(net_state);
    free(wm_state);
    free(clients);
    return iconic;
}

HWND x11::last_active_dialog(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t owner = x11_window(window);
    const std::vector<xcb_window_t> clients =
        x11_root_window_list(display, display.ewmh._NET_CLIENT_LIST);
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(clients.size());
    for (xcb_window_t client : clients) {
        cookies.push_back(xcb_icccm_get_wm_transient_for(display.connection, client));
    }
    x11_round_trip(display);
    std::vector<xcb_window_t> popups;
    for (size_t i = 0; i < clients.size(); ++i) {
        xcb_window_t transient_for = XCB_NONE;
        if (xcb_icccm_get_wm_transient_for_reply(display.connection, cookies[i], &transient_for,
                                                 nullptr) &&
            transient_for == owner && clients[i] != owner) {
            popups.push_back(clients[i]);
        }
    }
    if (popups.empty()) {
        return window;
    }
    const xcb_window_t active = x11_active_window(display);
    if (std::find(popups.begin(), popups.end(), active) != popups.end()) {
        return x11_handle(active);
    }
    // X keeps no activation history; the topmost pop-up is the one the user saw last.
    const std::vector<xcb_window_t> stacking =
        x11_root_window_list(display, display.ewmh._NET_CLIENT_LIST_STACKING);
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        if (std::find(popups.begin(), popups.end(), *it) != popups.end()) {
            return x11_handle(*it);
        }
    }
    return x11_handle(popups.back());
}

std::vector<desktop_window> x11::list() {
    X11Display& display = x11_display();
    const std::vector<xcb_window_t> clients =
        x11_root_window_list(display, display.ewmh._NET_CLIENT_LIST);
    std::vector<xcb_window_t> windows = clients;
    const std::vector<xcb_window_t> withdrawn = withdrawn_windows(display, clients);
    windows.insert(windows.end(), withdrawn.begin(), withdrawn.end());
    const xcb_window_t active = x11_active_window(display);
    const std::vector<xcb_window_t> stacking =
        x11_root_window_list(display, display.ewmh._NET_CLIENT_LIST_STACKING);
    struct probe {
        xcb_get_property_cookie_t net_name, name, wm_class;
        xcb_get_property_cookie_t owner;
    };
    std::vector<probe> probes;
    probes.reserve(windows.size());
    for (xcb_window_t window : windows) {
        probes.push_back(
            {x11_request_property(display, window, display.ewmh._NET_WM_NAME, window_text_limit),
             x11_request_property(display, window, XCB_ATOM_WM_NAME, window_text_limit),
             x11_request_property(display, window, XCB_ATOM_WM_CLASS, 2048),
             xcb_icccm_get_wm_transient_for(display.connection, window)});
    }
    x11_round_trip(display);
    std::vector<desktop_window> listed;
    listed.reserve(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        xcb_get_property_reply_t* net_name = x11_property_reply(display, probes[i].net_name);
        xcb_get_property_reply_t* name = x11_property_reply(display, probes[i].name);
        xcb_get_property_reply_t* wm_class = x11_property_reply(display, probes[i].wm_class);
        xcb_window_t owner = XCB_NONE;
        if (!xcb_icccm_get_wm_transient_for_reply(display.connection, probes[i].owner, &owner,
                                                  nullptr)) {
            owner = XCB_NONE;
        }
        listed.push_back({x11_handle(windows[i]), title_from(display, net_name, name),
                          class_from(wm_class), recency(windows[i], active, stacking, clients),
                          owner == XCB_NONE ? nullptr : x11_handle(owner)});
        free(net_name);
        free(name);
        free(wm_class);
    }
    return listed;
}

desktop_window x11::active() {
    X11Display& display = x11_display();
    desktop_window front;
    const xcb_window_t id = x11_active_window(display);
    front.handle = x11_handle(id);
    if (id != XCB_NONE) {
        auto net_name_cookie =
            x11_request_property(display, id, display.ewmh._NET_WM_NAME, window_text_limit);
        auto name_cookie = x11_request_property(display, id, XCB_ATOM_WM_NAME, window_text_limit);
        x11_round_trip(display);
        xcb_get_property_reply_t* net_name = x11_property_reply(display, net_name_cookie);
        xcb_get_property_reply_t* name = x11_property_reply(display, name_cookie);
        front.title = title_from(display, net_name, name);
        free(net_name);
        free(name);
    }
    return front;
}
