/*
 * Opens the one X connection on first use and keeps it in a file-wide pointer that the later calls
 * share. Requests are queued in batches, then a round trip with a deadline flushes them and waits
 * until the server has answered, so the replies can be picked up afterwards without blocking. A
 * lost connection or a server that stays silent past the limit ends the process with a message
 * prepared before connecting. The helpers at the end read root properties and windows in that same
 * request, round trip, reply order.
 */
#include "window/x11/x11_display.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include "window/linux/desktop_failure.h"

namespace {

const char* const help_text =
    "Run pktraise inside the desktop session, or give it the session's DISPLAY and XAUTHORITY\n"
    "(as root, e.g. sudo --preserve-env=DISPLAY,XAUTHORITY pktraise ...).\n";

// Set only once open_display has finished, so a non-null pointer means a connection with its
// atoms, own window and start time in place.
X11Display* opened = nullptr;

// Preformatted, because the signal handlers may only write(2) it.
char lost_message[512];
// Both texts begin with "pktraise: " because the signal handler writes its text raw; the callers
// of desktop_failed skip that prefix.
char silent_message[512];

// The connection to the server is gone: the tool cannot do its job any more.
[[noreturn]] void connection_lost() {
    desktop_failed(lost_message + std::strlen("pktraise: "));
}

[[noreturn]] void silent() {
    desktop_failed(silent_message + std::strlen("pktraise: "));
}

// xcb_connect has no timeout of its own; a stopped server would hold us in it forever. The
// handler may only write(2).
void on_connect_alarm(int) {
    // write may take only part of the text, so the loop goes on from where the last call stopped
    // and gives up on an error.
    const char* text = silent_message;
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) {
            break;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
    // _exit runs no exit handlers and flushes no stdio buffers, neither of which may be done from
    // a signal handler.
    _exit(1);
}

// Bounds xcb_connect with SIGALRM: if the alarm fires first, on_connect_alarm ends the process and
// this never returns. The result may still be a connection in error, which the caller has to
// check.
xcb_connection_t* connect_bounded(const char* name, int* screen) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_connect_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous);
    // alarm counts whole seconds, so a reply_limit_ms under 1000 would divide to 0 and set no
    // alarm at all.
    const unsigned int pending = alarm(reply_limit_ms / 1000);
    xcb_connection_t* connection = xcb_connect(name, screen);
    // The alarm is cancelled (pending is 0 when none was set before) while our handler is still
    // installed; the other way round, a late SIGALRM could meet the default action and kill the
    // process without a message.
    alarm(pending);
    sigaction(SIGALRM, &previous, nullptr);
    return connection;
}

// Call it after a round trip, or the wait for the reply has no bound. InternAtom on a working
// connection yields an atom, so a missing reply is taken as a lost connection.
xcb_atom_t intern_reply(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) {
        connection_lost();
    }
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

// XWayland 23 and later name themselves by an extension; every XWayland names its outputs
// XWAYLAND0, XWAYLAND1, ... (window managers intern XWayland's own atoms on any server, so those
// tell nothing). RandR's extension data must have been prefetched before a round trip; every
// reply here is read after one too, so that a server that stops now cannot hold us forever.
bool has_xwayland_outputs(X11Display& display) {
    xcb_connection_t* connection = display.connection;
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    // This data belongs to xcb's cache and must not be freed.
    if (!randr || !randr->present) {
        return false;
    }
    // Screen resources without polling the outputs came with RandR 1.3.
    xcb_randr_query_version_cookie_t version_cookie = xcb_randr_query_version(connection, 1, 3);
    x11_round_trip(display);
    xcb_randr_query_version_reply_t* version =
        xcb_randr_query_version_reply(connection, version_cookie, nullptr);
    const bool recent = version && (version->major_version > 1 || version->minor_version >= 3);
    free(version);
    if (!recent) {
        return false;
    }
    xcb_randr_get_screen_resources_current_cookie_t resources_cookie =
        xcb_randr_get_screen_resources_current(connection, display.root);
    x11_round_trip(display);
    xcb_randr_get_screen_resources_current_reply_t* resources =
        xcb_randr_get_screen_resources_current_reply(connection, resources_cookie, nullptr);
    if (!resources) {
        return false;
    }
    // The outputs point into the resources reply, which therefore has to stay allocated until the
    // requests below are made.
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources);
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources);
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    // The requests for all outputs go out together, so one round trip serves them however many
    // there are.
    for (int i = 0; i < count; ++i) {
        cookies.push_back(
            xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp));
    }
    x11_round_trip(display);
    bool found = false;
    for (xcb_randr_get_output_info_cookie_t cookie : cookies) {
        if (xcb_randr_get_output_info_reply_t* info =
                xcb_randr_get_output_info_reply(connection, cookie, nullptr)) {
            const char* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info));
            const int length = xcb_randr_get_output_info_name_length(info);
            // The name carries no terminating zero, so its length is tested before the bytes:
            // "XWAYLAND0" (9 bytes) matches, "HDMI-1" (6) is turned down unread. The loop runs on
            // after a match so that each remaining reply is fetched and freed.
            found = found || (length >= 8 && std::memcmp(name, "XWAYLAND", 8) == 0);
            free(info);
        }
    }
    free(resources);
    return found;
}

// Connects, finds the root window, then queues all setup requests before a single round trip and
// reads their replies after it. Any failure on the way ends the process, so the caller gets a
// complete display.
X11Display* open_display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        // Only reached without WAYLAND_DISPLAY: the desktop choice tries Wayland first.
        desktop_failed(
            "no desktop to work with: DISPLAY is not set (nor WAYLAND_DISPLAY).\n"
            "Run pktraise inside the desktop session, or give it the session's variables\n"
            "(as root, e.g. sudo "
            "--preserve-env=WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DISPLAY,XAUTHORITY\n"
            "pktraise ...).\n");
    }
    auto* display = new X11Display;
    display->name = name;
    // Both messages must be ready before connect_bounded, whose alarm handler can do no
    // formatting. An overlong display name is cut to fit the buffer.
    snprintf(lost_message, sizeof lost_message,
             "pktraise: lost the connection to X display \"%s\"; the window can no longer be "
             "raised.\nStart pktraise again once the desktop session is back.\n",
             name);
    snprintf(silent_message, sizeof silent_message,
             "pktraise: X display \"%s\" did not answer within %d seconds.\n", name,
             reply_limit_ms / 1000);

    display->connection = connect_bounded(name, &display->screen);
    // xcb_connect returns an object even on failure, so only this check tells. The two named cases
    // come from the DISPLAY text itself; anything else counts as an unreachable server.
    switch (xcb_connection_has_error(display->connection)) {
    case 0:
        break;
    case XCB_CONN_CLOSED_PARSE_ERR:
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        desktop_failed("DISPLAY \"" + display->name + "\" names no X display.\n" + help_text);
    default:
        desktop_failed("cannot open X display \"" + display->name +
                       "\": the server is not running or refused the connection.\n" + help_text);
    }
    xcb_connection_t* connection = display->connection;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen that DISPLAY names: for ":0.1" screen is 1 and the iterator advances
    // once. A number past the last screen leaves rem at 0.
    for (int i = 0; i < display->screen && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        desktop_failed("the X display has no such screen.\n");
    }
    display->root = screens.data->root;

    xcb_intern_atom_cookie_t* ewmh_cookies = xcb_ewmh_init_atoms(connection, &display->ewmh);
    // The lengths leave out the terminating zero, and the 0 before them has the server create an
    // atom that does not exist yet.
    xcb_intern_atom_cookie_t state_cookie = xcb_intern_atom(connection, 0, 8, "WM_STATE");
    xcb_intern_atom_cookie_t change_cookie = xcb_intern_atom(connection, 0, 15, "WM_CHANGE_STATE");
    xcb_intern_atom_cookie_t frame_for_cookie =
        xcb_intern_atom(connection, 0, 17, "_MUTTER_FRAME_FOR");
    xcb_query_extension_cookie_t xwayland_cookie = xcb_query_extension(connection, 8, "XWAYLAND");
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    display->own_window = xcb_generate_id(connection);
    // The values must stand in the order of their mask bits, override-redirect before the event
    // mask. Override-redirect keeps window managers away from the window; the property events are
    // what x11_server_time waits for.
    const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, display->own_window, display->root, -1, -1,
                      1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, display->own_window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, 8, "pktraise");
    // From here on the replies to everything queued above have arrived, and reading them cannot
    // block.
    x11_round_trip(*display);
    if (!xcb_ewmh_init_atoms_replies(&display->ewmh, ewmh_cookies, nullptr)) {
        connection_lost();
    }
    display->wm_state = intern_reply(connection, state_cookie);
    display->wm_change_state = intern_reply(connection, change_cookie);
    display->mutter_frame_for = intern_reply(connection, frame_for_cookie);
    if (xcb_query_extension_reply_t* xwayland =
            xcb_query_extension_reply(connection, xwayland_cookie, nullptr)) {
        // The outputs are looked at only when the extension is absent, which saves the RandR round
        // trips on servers that have it.
        display->xwayland = xwayland->present || has_xwayland_outputs(*display);
        free(xwayland);
    }

    // Needs own_window with its event mask, so it comes after the window has been created.
    display->start_time = x11_server_time(*display);
    return display;
}

} // namespace

// The first call opens the display; later ones first check that the connection still stands. The
// loop takes only events xcb has already read, without touching the socket.
X11Display& x11_display() {
    if (!opened) {
        opened = open_display();
    } else if (xcb_connection_has_error(opened->connection)) {
        connection_lost();
    }
    // Between calls nothing waits for an event: what has queued up since (late errors of
    // unchecked requests, mostly) is dropped, so that a long capture cannot pile it up.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(opened->connection)) {
        free(event);
    }
    return *opened;
}

// Unlike the loop in x11_display, this also reads the socket. xcb_poll_for_event returns null both
// when nothing is left and when the connection broke, hence the check after the loop.
void x11_drop_events(X11Display& display) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection)) {
        free(event);
    }
    if (xcb_connection_has_error(display.connection)) {
        connection_lost();
    }
}

void x11_flush(X11Display& display) {
    if (xcb_flush(display.connection) <= 0) {
        connection_lost();
    }
}

// Returns true when the socket has something to read, false once the deadline has passed. It sees
// the socket alone, not what xcb has already queued, so callers must poll xcb first, as
// x11_round_trip does, or they may sleep on an answer they already hold.
bool x11_wait_readable(X11Display& display, int64_t deadline_ms) {
    for (;;) {
        if (xcb_connection_has_error(display.connection)) {
            connection_lost();
        }
        // Worked out afresh on each pass, so interruptions do not stretch the wait: a signal 1200
        // ms into a 5000 ms wait leaves 3800.
        const int64_t left = deadline_ms - desktop_now_ms();
        if (left <= 0) {
            return false;
        }
        pollfd fd{xcb_get_file_descriptor(display.connection), POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        // After a timeout (0) or an interrupted poll the loop comes round, and the deadline test
        // above decides.
        if (ready < 0 && errno != EINTR) {
            connection_lost();
        }
    }
}

// GetInputFocus serves only as a request that has a reply. The server handles requests in order,
// so once this reply is in, the replies and errors of all earlier requests are in too. The
// deadline covers the whole wait, not each read.
void x11_round_trip(X11Display& display) {
    xcb_connection_t* connection = display.connection;
    const unsigned int sequence = xcb_get_input_focus(connection).sequence;
    x11_flush(display);
    const int64_t deadline = desktop_now_ms() + reply_limit_ms;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Reads what has arrived without blocking; replies to earlier requests are kept queued.
        if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
            // xcb_poll_for_reply also reports completion when the connection has failed, with
            // neither reply nor error; without this check a loss would pass for a finished round
            // trip.
            if (xcb_connection_has_error(connection)) {
                connection_lost();
            }
            free(reply);
            free(error);
            return;
        }
        if (!x11_wait_readable(display, deadline)) {
            silent();
        }
    }
}

// The type and format must match those the property was created with in open_display, since the
// server refuses an append that differs.
xcb_timestamp_t x11_server_time(X11Display& display) {
    // Appending nothing changes nothing but still yields a PropertyNotify with the server's time.
    xcb_change_property(display.connection, XCB_PROP_MODE_APPEND, display.own_window,
                        XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    const xcb_window_t own = display.own_window;
    xcb_generic_event_t* event =
        x11_wait_event(display, reply_limit_ms, [own](xcb_generic_event_t* e) {
            // The mask strips the top bit, which marks events sent by a client: 0x9C and 0x1C both
            // read as 28, PropertyNotify.
            if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
                return false;
            }
            return reinterpret_cast<xcb_property_notify_event_t*>(e)->window == own;
        });
    if (!event) {
        silent();
    }
    const xcb_timestamp_t time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    free(event);
    return time;
}

// Only queues the request; a round trip belongs between this and x11_property_reply. The protocol
// counts the length in 4-byte units, so max_bytes is rounded up: 4 asks for 1 unit, 5 for 2.
xcb_get_property_cookie_t x11_request_property(X11Display& display, xcb_window_t window,
                                               xcb_atom_t property, uint32_t max_bytes) {
    return xcb_get_property(display.connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                            (max_bytes + 3) / 4);
}

// Gives nullptr both when the request failed, as for a window that is gone, and when the window
// lacks the property, which the server answers with type None. The caller frees any other reply,
// which may still hold an empty value.
xcb_get_property_reply_t* x11_property_reply(X11Display& display,
                                             xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(display.connection, cookie, &error);
    free(error);
    if (reply && reply->type == XCB_NONE) {
        free(reply);
        return nullptr;
    }
    return reply;
}

// Empty when the property is missing or is no window list. The limit of 1 << 20 bytes holds 262144
// window ids; a longer list would be cut there.
std::vector<xcb_window_t> x11_root_window_list(X11Display& display, xcb_atom_t property) {
    xcb_get_property_cookie_t cookie =
        x11_request_property(display, display.root, property, 1u << 20);
    x11_round_trip(display);
    std::vector<xcb_window_t> windows;
    if (xcb_get_property_reply_t* reply = x11_property_reply(display, cookie)) {
        xcb_ewmh_get_windows_reply_t list;
        // On success the list takes over the reply and the wipe frees it; on failure it is still
        // ours to free. Freeing in both branches would free it twice.
        if (xcb_ewmh_get_windows_from_reply(&list, reply)) {
            windows.assign(list.windows, list.windows + list.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&list);
        } else {
            free(reply);
        }
    }
    return windows;
}

xcb_window_t x11_active_window(X11Display& display) {
    xcb_get_property_cookie_t cookie =
        x11_request_property(display, display.root, display.ewmh._NET_ACTIVE_WINDOW, 4);
    x11_round_trip(display);
    xcb_window_t active = XCB_NONE;
    if (xcb_get_property_reply_t* reply = x11_property_reply(display, cookie)) {
        // Here the window id is copied out and the reply stays ours, so it is freed either way,
        // unlike in x11_root_window_list.
        if (!xcb_ewmh_get_window_from_reply(&active, reply)) {
            active = XCB_NONE;
        }
        free(reply);
    }
    return active;
}

// The state is the first 32-bit item of WM_STATE. Format and length are tested before it is read,
// so a missing, empty or oddly formatted property counts as not iconic. The reply stays the
// caller's.
bool x11_is_iconic_wm_state(const xcb_get_property_reply_t* reply) {
    return reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4 &&
           *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == x11_iconic_state;
}

// Looks for a 32-bit value, an atom or a window id alike, in a property's list. The length comes
// in bytes, so 12 means three values; an empty list holds nothing.
bool x11_list_holds(const xcb_get_property_reply_t* reply, uint32_t value) {
    if (!reply || reply->format != 32) {
        return false;
    }
    const auto* values = static_cast<const uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    const int count = xcb_get_property_value_length(reply) / 4;
    return std::find(values, values + count, value) != values + count;
}

// Asks for the window's attributes merely to see whether the server knows the id: an unknown one
// brings an error and no reply. The answer holds for the moment of asking, as another client may
// destroy the window right after.
bool x11_window_exists(X11Display& display, xcb_window_t window) {
    if (window == XCB_NONE) {
        return false;
    }
    xcb_get_window_attributes_cookie_t cookie =
        xcb_get_window_attributes(display.connection, window);
    x11_round_trip(display);
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(display.connection, cookie, &error);
    free(error);
    free(reply);
    return reply != nullptr;
}
