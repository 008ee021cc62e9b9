// An X client for the window tests, driven by line commands on stdin. It owns the windows the
// tests work on (any title bytes, transient dialogs, minimizing itself) and reports what it sees
// happen at the root window, as an oracle independent of the code under test.
//
// Commands (one per line; each is answered by one line, "ok ..." or "error ..."):
//   create NETNAME WMNAME [OWNER [modal]]
//                                   hex title bytes, "-" for none; maps it, answers "ok ID"; a
//                                   dialog of OWNER, modal (_NET_WM_STATE_MODAL) when asked
//   helper NETNAME                  a titled 1x1 window without WM_CLASS, never mapped, as
//                                   toolkits' client leaders and selection owners are; "ok ID"
//   minimize ID                     ICCCM WM_CHANGE_STATE to IconicState, as XIconifyWindow does
//   destroy ID
//   withdraw ID                     ICCCM withdrawal: unmap plus the synthetic UnmapNotify, as an
//                                   application closing to the tray does
//   user-time ID                    sets _NET_WM_USER_TIME to now, as after a key press
//   set-class ID CLASS              sets WM_CLASS to instance "pktraise-test" and the hex class
//   set-client-list ID...           writes the root's _NET_CLIENT_LIST (for runs without a WM)
//   observe                         from now on report root events as lines:
//                                     event message NAME WINDOW L0 L1 L2
//                                     event stacking TIME ID... (bottom to top; TIME is the
//                                     server's, in ms)
//   record-restacks                 from now on also report every client's restack request, as
//                                   the server receives it (the RECORD extension):
//                                     event restack TIME WINDOW above|below|other CLIENT
//                                   TIME is the server's, in ms, when the request arrived: unlike
//                                   the stacking changes, it does not move with the window
//                                   manager's delays. CLIENT is the requester's resource id base
//                                   (the bits of an id outside id-mask's)
//   record-messages                 from now on also report every client message that a client
//                                   sends (SendEvent), as the server receives it:
//                                     event sent TIME WINDOW NAME CLIENT
//                                   TIME and CLIENT as for record-restacks; WINDOW is the one the
//                                   message is about, NAME its type's atom name
//   settle ID                       a ConfigureWindow of window ID that changes nothing, then a
//                                   wait of at most a second for the window manager's answer: it
//                                   answers once it has handled the events before, requests of
//                                   other clients that the server took earlier among them
//                                   (answers "ok answered" or "ok unanswered")
//   frame ID marked|holding         a window that only decorates window ID, as mutter 48's
//                                   frames program makes them: a child of the root with ID's
//                                   titles and the class "mutter-x11-frames". "marked": it
//                                   carries _MUTTER_FRAME_FOR naming ID and stays unmapped (a
//                                   window manager would take it for a client of its own);
//                                   "holding": unmarked, but ID is reparented into it and it is
//                                   mapped (for runs without a window manager). Answers
//                                   "ok FRAME"
//   id-mask                         answers "ok MASK": the bits of an X id that a client chooses
//                                   (the others tell which client made it)
//   sync                            answers once every event that the server sent before it has
//                                   been reported
//   quit
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/record.h>
#include <xcb/xcb.h>

#include "stdin_commands.h"

namespace {

xcb_connection_t* c;
xcb_screen_t* screen;

xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    free(reply);
    return a;
}

std::string atom_name(xcb_connection_t* connection, xcb_atom_t a) {
    xcb_get_atom_name_reply_t* reply =
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, a), nullptr);
    if (!reply) {
        return "?";
    }
    std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    free(reply);
    return name;
}

bool unhex(const std::string& hex, std::string* out) {
    if (hex == "-") {
        return false;
    }
    out->clear();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out->push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

std::mutex say_mutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(say_mutex);
    std::cout << line << std::endl;
}

xcb_timestamp_t server_time(xcb_window_t w) {
    xcb_change_property(c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(c);
    // Blocking is fine here: the window selects PropertyChange.
    for (;;) {
        xcb_generic_event_t* e = xcb_wait_for_event(c);
        if (!e) {
            std::exit(3);
        }
        if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(e)->window == w) {
            xcb_timestamp_t t = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
            free(e);
            return t;
        }
        free(e);
    }
}

bool observing = false;
xcb_atom_t stacking_atom;

void report_stacking(xcb_timestamp_t time) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, stacking_atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    std::ostringstream line;
    line << "event stacking " << time;
    if (reply) {
        auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
            line << ' ' << ids[i];
        }
        free(reply);
    }
    say(line.str());
}

void handle_event(xcb_generic_event_t* e) {
    if (!observing) {
        return;
    }
    const uint8_t type = e->response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        std::ostringstream line;
        line << "event message " << atom_name(c, m->type) << ' ' << m->window << ' '
             << m->data.data32[0] << ' ' << m->data.data32[1] << ' ' << m->data.data32[2];
        say(line.str());
    } else if (type == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        if (p->window == screen->root && p->atom == stacking_atom) {
            report_stacking(p->time);
        }
    }
}

std::vector<xcb_window_t> windows;

uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Each request of one chunk of recorded client requests, each preceded by its arrival time:
// report(time, request, size).
template <typename Report> void each_request(const uint8_t* data, int length, Report report) {
    for (int at = 0; at + 8 <= length;) {
        const uint32_t time = read32(data + at);
        const uint8_t* request = data + at + 4;
        uint32_t words = static_cast<uint32_t>(request[2]) | (request[3] << 8);
        if (words == 0 && at + 12 <= length) { // BIG-REQUESTS length
            words = read32(request + 4);
        }
        const int size = static_cast<int>(words) * 4;
        if (size < 12 || at + 4 + size > length) {
            return;
        }
        report(time, request, size);
        at += 4 + size;
    }
}

// Recorded ConfigureWindow requests: the ones that change the stacking.
void report_restacks(const uint8_t* data, int length, uint32_t client) {
    each_request(data, length, [client](uint32_t time, const uint8_t* request, int) {
        const xcb_window_t window = read32(request + 4);
        const uint16_t mask = static_cast<uint16_t>(request[8] | (request[9] << 8));
        if (mask & XCB_CONFIG_WINDOW_STACK_MODE) {
            // The values follow in the order of the mask's bits.
            const int before = __builtin_popcount(mask & (XCB_CONFIG_WINDOW_STACK_MODE - 1));
            const uint32_t mode = read32(request + 12 + 4 * before);
            std::ostringstream line;
            line << "event restack " << time << ' ' << window << ' '
                 << (mode == XCB_STACK_MODE_ABOVE   ? "above"
                     : mode == XCB_STACK_MODE_BELOW ? "below"
                                                    : "other")
                 << ' ' << client;
            say(line.str());
        }
    });
}

// The recording thread's own connection for atom names. A reply awaited on the main connection
// from that thread took in the main loop's events meanwhile, which then sat in xcb's queue while
// the main thread waited on the socket for them (a create never saw its MapNotify).
xcb_connection_t* names = nullptr;

// Recorded SendEvent requests: the client messages among them.
void report_messages(const uint8_t* data, int length, uint32_t client) {
    each_request(data, length, [client](uint32_t time, const uint8_t* request, int size) {
        // The event follows the destination and the mask; a ClientMessage names its window and
        // its type after its own four header bytes.
        const uint8_t* event = request + 12;
        if (size < 44 || (event[0] & 0x7F) != XCB_CLIENT_MESSAGE) {
            return;
        }
        std::ostringstream line;
        line << "event sent " << time << ' ' << read32(event + 4) << ' '
             << atom_name(names, read32(event + 8)) << ' ' << client;
        say(line.str());
    });
}

// A connection of its own carries the recorded data: RECORD answers the one request with a reply
// per chunk, for as long as the context is enabled. Only requests of that major opcode are
// recorded, each chunk handed to report(data, length, client).
bool start_recording(uint8_t opcode, void (*report)(const uint8_t*, int, uint32_t)) {
    free(xcb_record_query_version_reply(c, xcb_record_query_version(c, 1, 13), nullptr));
    const xcb_record_context_t context = xcb_generate_id(c);
    xcb_record_range_t range{};
    range.core_requests.first = range.core_requests.last = opcode;
    const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_record_create_context_checked(c, context, XCB_RECORD_H_TYPE_FROM_CLIENT_TIME, 1, 1,
                                             &clients, &range));
    if (error) {
        free(error);
        return false;
    }
    xcb_connection_t* data = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(data)) {
        return false;
    }
    const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data, context);
    // The data connection answers nothing else while the context is enabled; its first reply
    // (start of data) says that recording has begun.
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> recording = started->get_future();
    std::thread([data, cookie, started, report] {
        constexpr uint8_t from_client = 1;
        constexpr uint8_t start_of_data = 4;
        while (xcb_record_enable_context_reply_t* reply =
                   xcb_record_enable_context_reply(data, cookie, nullptr)) {
            if (reply->category == start_of_data) {
                started->set_value();
            } else if (reply->category == from_client) {
                // Each reply holds the requests of one client.
                report(xcb_record_enable_context_data(reply),
                       xcb_record_enable_context_data_length(reply), reply->xid_base);
            }
            free(reply);
        }
    }).detach();
    if (recording.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        return false;
    }
    return true;
}

// Waits for a StructureNotify event of that type about w, reporting what comes meanwhile; gives
// up after timeout_ms (-1: never). Returns whether it came.
bool wait_for_structure_event(xcb_window_t w, uint8_t type, int timeout_ms = -1) {
    xcb_flush(c);
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // MapNotify and ConfigureNotify both name the window at the same offset.
            const bool wanted = (e->response_type & 0x7F) == type &&
                                reinterpret_cast<xcb_map_notify_event_t*>(e)->window == w;
            handle_event(e);
            free(e);
            if (wanted) {
                return true;
            }
        }
        if (xcb_connection_has_error(c)) {
            std::exit(3);
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        if (poll(&fd, 1, timeout_ms) == 0) {
            return false;
        }
    }
}

// Where the window is and whether it is mapped, for an error.
std::string tree_of(xcb_window_t w) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    std::string text = "parent " + std::to_string(tree ? tree->parent : 0) + ", map state " +
                       std::to_string(attributes ? attributes->map_state : -1);
    free(tree);
    free(attributes);
    return text;
}

void command(const std::string& text) {
    std::istringstream in(text);
    std::string verb;
    in >> verb;
    if (verb == "create") {
        std::string net_hex, wm_hex, bytes;
        xcb_window_t owner = 0;
        std::string modal;
        in >> net_hex >> wm_hex >> owner >> modal;
        xcb_window_t w = xcb_generate_id(c);
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                            XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10 + 30 * windows.size(),
                          10 + 20 * windows.size(), 800, 500, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        if (unhex(net_hex, &bytes)) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, bytes.size(), bytes.data());
        }
        if (unhex(wm_hex, &bytes)) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                bytes.size(), bytes.data());
        }
        if (owner) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WINDOW, 32, 1, &owner);
            xcb_atom_t dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM, 32, 1, &dialog);
            if (modal == "modal") {
                xcb_atom_t state = atom("_NET_WM_STATE_MODAL");
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"),
                                    XCB_ATOM_ATOM, 32, 1, &state);
            }
        }
        xcb_map_window(c, w);
        if (!wait_for_structure_event(w, XCB_MAP_NOTIFY, 8000)) {
            say("error window " + std::to_string(w) + " not mapped after 8 s: " + tree_of(w));
            return;
        }
        // A window manager answers a ConfigureWindow that changes nothing once it has handled
        // the map (in order), focusing the new window included: set-ups then start settled.
        // mutter never answers it for a managed window, hence the bound.
        const uint32_t border = 0;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_BORDER_WIDTH, &border);
        wait_for_structure_event(w, XCB_CONFIGURE_NOTIFY, 200);
        windows.push_back(w);
        say("ok " + std::to_string(w));
    } else if (verb == "helper") {
        std::string net_hex, bytes;
        in >> net_hex;
        xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        if (unhex(net_hex, &bytes)) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, bytes.size(), bytes.data());
        }
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        say("ok " + std::to_string(w));
    } else if (verb == "minimize") {
        xcb_window_t w = 0;
        in >> w;
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w;
        m.type = atom("WM_CHANGE_STATE");
        m.data.data32[0] = 3;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
        xcb_flush(c);
        say("ok");
    } else if (verb == "destroy") {
        xcb_window_t w = 0;
        in >> w;
        xcb_destroy_window(c, w);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        say("ok");
    } else if (verb == "withdraw") {
        xcb_window_t w = 0;
        in >> w;
        xcb_unmap_window(c, w);
        xcb_unmap_notify_event_t notify{};
        notify.response_type = XCB_UNMAP_NOTIFY;
        notify.event = screen->root;
        notify.window = w;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&notify));
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        say("ok");
    } else if (verb == "frame") {
        xcb_window_t client = 0;
        std::string how;
        in >> client >> how;
        const xcb_window_t frame = xcb_generate_id(c);
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 840, 560, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        for (const xcb_atom_t title : {atom("_NET_WM_NAME"), xcb_atom_t{XCB_ATOM_WM_NAME}}) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, client, title, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                nullptr);
            if (reply && reply->type != XCB_NONE) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, frame, title, reply->type, 8,
                                    xcb_get_property_value_length(reply),
                                    xcb_get_property_value(reply));
            }
            free(reply);
        }
        const char frames_class[] = "mutter-x11-frames\0mutter-x11-frames";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, frame, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof frames_class, frames_class);
        if (how == "marked") {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, frame, atom("_MUTTER_FRAME_FOR"),
                                XCB_ATOM_WINDOW, 32, 1, &client);
        } else {
            xcb_reparent_window(c, client, frame, 0, 40);
            xcb_map_window(c, frame);
        }
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        say("ok " + std::to_string(frame));
    } else if (verb == "id-mask") {
        say("ok " + std::to_string(xcb_get_setup(c)->resource_id_mask));
    } else if (verb == "sync") {
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) {
            handle_event(e);
            free(e);
        }
        say("ok");
    } else if (verb == "user-time") {
        xcb_window_t w = 0;
        in >> w;
        const uint32_t t = server_time(w);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_USER_TIME"),
                            XCB_ATOM_CARDINAL, 32, 1, &t);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        say("ok " + std::to_string(t));
    } else if (verb == "set-class") {
        xcb_window_t w = 0;
        std::string hex;
        in >> w >> hex;
        std::string value = "pktraise-test";
        value += '\0';
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        value += '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            value.size(), value.data());
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        say("ok");
    } else if (verb == "set-client-list") {
        std::vector<xcb_window_t> ids;
        for (xcb_window_t w; in >> w;) {
            ids.push_back(w);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, ids.size(), ids.data());
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        say("ok");
    } else if (verb == "observe") {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        observing = true;
        say("ok");
    } else if (verb == "record-restacks") {
        say(start_recording(XCB_CONFIGURE_WINDOW, report_restacks) ? "ok"
                                                                   : "error no RECORD extension");
    } else if (verb == "record-messages") {
        if (!names) {
            names = xcb_connect(nullptr, nullptr);
        }
        if (xcb_connection_has_error(names)) {
            say("error cannot connect for atom names");
            return;
        }
        say(start_recording(XCB_SEND_EVENT, report_messages) ? "ok" : "error no RECORD extension");
    } else if (verb == "settle") {
        xcb_window_t w = 0;
        in >> w;
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!geometry) {
            say("error no such window");
            return;
        }
        const uint32_t border = geometry->border_width;
        free(geometry);
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_BORDER_WIDTH, &border);
        say(wait_for_structure_event(w, XCB_CONFIGURE_NOTIFY, 1000) ? "ok answered"
                                                                    : "ok unanswered");
    } else if (verb == "quit") {
        std::exit(0);
    } else {
        say("error unknown command " + verb);
    }
}

} // namespace

int main() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x11_test_client: cannot connect\n");
        return 2;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    stacking_atom = atom("_NET_CLIENT_LIST_STACKING");
    say("ready");
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            handle_event(e);
            free(e);
        }
        if (xcb_connection_has_error(c)) {
            return 3;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
        if (poll(fds, 2, 1000) <= 0) {
            continue;
        }
        if (fds[0].revents && !take_stdin_commands(command)) {
            return 0;
        }
    }
}
