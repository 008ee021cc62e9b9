// The Win32 calls that read window state, answered from EWMH/ICCCM properties.
#include <algorithm>
#include <cstring>

#include <xcb/xcb_icccm.h>

#include "window/x11/x11_display.h"
#include "window/x11/x11_handles.h"
#include "window/x11/x11_desktop.h"

namespace {

bool has_atom(xcb_get_property_reply_t* reply, xcb_atom_t atom) {
    if (!reply || reply->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    return std::find(atoms, atoms + count, atom) != atoms + count;
}

} // namespace

BOOL x11::IsWindow(HWND window) {
    return x11_window_exists(x11_display(), x11_window(window)) ? TRUE : FALSE;
}

HWND x11::GetForegroundWindow() {
    return x11_handle(x11_active_window(x11_display()));
}

BOOL x11::IsIconic(HWND window) {
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (id == XCB_NONE) {
        return FALSE;
    }
    auto supported_cookie =
        x11_request_property(display, display.root, display.ewmh._NET_SUPPORTED, 1u << 16);
    auto net_state_cookie = x11_request_property(display, id, display.ewmh._NET_WM_STATE, 1024);
    auto wm_state_cookie = x11_request_property(display, id, display.wm_state, 8);
    x11_round_trip(display);
    xcb_get_property_reply_t* supported = x11_property_reply(display, supported_cookie);
    xcb_get_property_reply_t* net_state = x11_property_reply(display, net_state_cookie);
    xcb_get_property_reply_t* wm_state = x11_property_reply(display, wm_state_cookie);
    bool iconic;
    // A window on another desktop is Iconic in WM_STATE without being minimized, so the EWMH
    // hidden state decides wherever the window manager offers it.
    if (has_atom(supported, display.ewmh._NET_WM_STATE_HIDDEN)) {
        iconic = has_atom(net_state, display.ewmh._NET_WM_STATE_HIDDEN);
    } else {
        iconic = x11_is_iconic_wm_state(wm_state);
    }
    free(supported);
    free(net_state);
    free(wm_state);
    return iconic ? TRUE : FALSE;
}

HWND x11::GetLastActivePopup(HWND window) {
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

BOOL x11::EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    X11Display& display = x11_display();
    for (xcb_window_t client : x11_root_window_list(display, display.ewmh._NET_CLIENT_LIST)) {
        if (!callback(x11_handle(client), parameter)) {
            break;
        }
    }
    return TRUE;
}

int x11::GetWindowTextA(HWND window, LPSTR buffer, int buffer_size) {
    if (buffer_size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    X11Display& display = x11_display();
    const xcb_window_t id = x11_window(window);
    if (id == XCB_NONE) {
        return 0;
    }
    const uint32_t wanted = static_cast<uint32_t>(buffer_size - 1);
    auto net_name_cookie = x11_request_property(display, id, display.ewmh._NET_WM_NAME, wanted);
    auto name_cookie = x11_request_property(display, id, XCB_ATOM_WM_NAME, wanted);
    x11_round_trip(display);
    xcb_get_property_reply_t* net_name = x11_property_reply(display, net_name_cookie);
    xcb_get_property_reply_t* name = x11_property_reply(display, name_cookie);
    // _NET_WM_NAME (UTF-8) is what current toolkits set; WM_NAME is the ICCCM fallback, whose
    // bytes are handed on as they are.
    xcb_get_property_reply_t* chosen = nullptr;
    if (net_name && net_name->type == display.ewmh.UTF8_STRING && net_name->format == 8 &&
        xcb_get_property_value_length(net_name) > 0) {
        chosen = net_name;
    } else if (name && name->format == 8 && xcb_get_property_value_length(name) > 0) {
        chosen = name;
    }
    int length = 0;
    if (chosen) {
        length = std::min(xcb_get_property_value_length(chosen), buffer_size - 1);
        std::memcpy(buffer, xcb_get_property_value(chosen), static_cast<size_t>(length));
    }
    buffer[length] = '\0';
    free(net_name);
    free(name);
    return length;
}
