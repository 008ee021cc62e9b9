// Reports every change of the root window's _NET_ACTIVE_WINDOW as "active ID SECONDS", and every
// activation or minimize request that a client sends to the root (what the window manager is
// asked for: _NET_ACTIVE_WINDOW and WM_CHANGE_STATE client messages) as "request NAME ID SOURCE
// SECONDS", SOURCE the message's first field (for _NET_ACTIVE_WINDOW the requester's kind, 2 for
// a pager). SECONDS on CLOCK_MONOTONIC (the clock Python's time.monotonic() reads), taken when the
// event arrives. Prints "ready" once it listens. For the latency and flood benchmarks.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

long active_window(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    long id = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        id = *static_cast<uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return id;
}

} // namespace

int main() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "active_window_watch: cannot open the display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t property = intern(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t change_state = intern(c, "WM_CHANGE_STATE");
    // Requests to the window manager go to the root with SubstructureRedirect|SubstructureNotify:
    // any client that selects the latter sees them too.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    std::printf("active %ld 0\nready\n", active_window(c, root, property));
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double seconds = now.tv_sec + now.tv_nsec / 1e9;
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == property) {
            std::printf("active %ld %.6f\n", active_window(c, root, property), seconds);
            std::fflush(stdout);
        } else if (type == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == property || message->type == change_state) {
                std::printf("request %s %u %u %.6f\n",
                            message->type == property ? "_NET_ACTIVE_WINDOW" : "WM_CHANGE_STATE",
                            message->window, message->data.data32[0], seconds);
                std::fflush(stdout);
            }
        }
        std::free(event);
    }
    return 0;
}
