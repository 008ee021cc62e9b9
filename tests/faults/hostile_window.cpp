// A window that misbehaves at the worst moment for pktraise's activation, for the fault tests.
//   hostile_window MODE TITLE_HEX|big
// Maps a target window with that title (both _NET_WM_NAME and WM_NAME; "big": 1 MiB of escape
// sequences, control bytes and invalid UTF-8), then a cover window on top of it, waits until the
// cover is the active window, prints "TARGET_ID" and runs until stdin closes. MODE says when the
// target destroys itself:
//   stay                 never
//   on-minimize-request  when the ICCCM minimize request for it passes the root, before the
//                        window manager has acted on it
//   when-minimized       when the window manager has made it Iconic (its WM_STATE's first
//                        change after a minimize request), before anyone restores it
//   on-activate-request  when a _NET_ACTIVE_WINDOW request for it passes the root
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/xcb.h>

namespace {

xcb_connection_t* c;

xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

std::string title_from(const char* spec) {
    std::string title;
    if (std::strcmp(spec, "big") == 0) {
        const std::string unit = "hostile \x1b]0;owned\x07\x1b[2J\r\n\xff\xfe\xc3\x28\xe2\x82 ";
        while (title.size() < (1u << 20))
            title += unit;
        return title;
    }
    for (size_t i = 0; spec[i] && spec[i + 1]; i += 2)
        title.push_back(
            static_cast<char>(std::strtol(std::string(spec + i, 2).c_str(), nullptr, 16)));
    return title;
}

xcb_window_t map_window(xcb_screen_t* screen, const std::string& title, uint32_t events) {
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {screen->white_pixel, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        title.size(), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        title.size(), title.data());
    xcb_map_window(c, w);
    return w;
}

xcb_window_t active_window(xcb_window_t root, xcb_atom_t active) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t window = XCB_NONE;
    if (reply && xcb_get_property_value_length(reply) >= 4) {
        window = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return window;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hostile_window MODE TITLE_HEX|big\n");
        return 2;
    }
    const std::string mode = argv[1];
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t change_state = atom("WM_CHANGE_STATE");
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
    const xcb_atom_t wm_state = atom("WM_STATE");

    // Client messages sent to the root for the window manager reach every client that selects
    // SubstructureNotify there, so this one sees the requests made about its window.
    const uint32_t root_events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &root_events);
    const xcb_window_t target =
        map_window(screen, title_from(argv[2]), XCB_EVENT_MASK_PROPERTY_CHANGE);
    const xcb_window_t cover = map_window(screen, "cover window", 0);
    // The cover must be the active window before pktraise looks: with the target in front there
    // would be no minimize, and so no fault. Asked for as a pager would, and waited for.
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = cover;
    request.type = active;
    request.data.data32[0] = 2;
    constexpr int cover_limit_ms = 15000;
    int waited_ms = 0;
    for (; waited_ms < cover_limit_ms && active_window(screen->root, active) != cover;
         waited_ms += 10) {
        if (waited_ms % 500 == 0) {
            xcb_send_event(c, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&request));
            xcb_flush(c);
        }
        usleep(10000);
    }
    if (waited_ms >= cover_limit_ms) {
        std::fprintf(stderr, "hostile_window: the cover did not become active within 15 s\n");
    }
    std::printf("%u\n", target);
    std::fflush(stdout);

    bool alive = true;
    bool minimize_requested = false;
    pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const uint8_t type = event->response_type & 0x7F;
            bool close = false;
            if (type == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                minimize_requested |= m->window == target && m->type == change_state;
                close = m->window == target &&
                        ((mode == "on-minimize-request" && m->type == change_state) ||
                         (mode == "on-activate-request" && m->type == active));
            } else if (type == XCB_PROPERTY_NOTIFY && mode == "when-minimized") {
                // The window manager's first WM_STATE change after the request is the Iconic
                // one. Its value is not read: on a loaded machine pktraise had restored the
                // window (Normal again) before this event was looked at.
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
                close = minimize_requested && p->window == target && p->atom == wm_state;
            }
            std::free(event);
            if (close && alive) {
                xcb_destroy_window(c, target);
                xcb_flush(c);
                alive = false;
                std::printf("destroyed\n");
                std::fflush(stdout);
            }
        }
        if (xcb_connection_has_error(c))
            return 1;
        if (poll(fds, 2, -1) < 0)
            return 1;
        if (fds[0].revents) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0)
                return 0;
        }
    }
}
