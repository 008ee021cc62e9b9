/*
 * Reaches the compositor's Unix socket, hands the descriptor to libwayland and gathers the
 * announced globals, then waits for and dispatches events. Opening runs from the raw connect
 * through the display and registry to a round trip, during which the registry listener fills the
 * connection's list. Listeners run only while one of the waiting functions dispatches, on the
 * thread that called it. Those functions share one order: empty the queue, announce the read, then
 * read or cancel, and dispatch. A failed read or dispatch ends the process, so callers see no
 * error code for a lost compositor.
 */
#include "window/linux/wayland_display.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-client.h>

#include "window/linux/desktop_failure.h"
#include "window/linux/desktop_wait.h"

const char* const wayland_help_text =
    "Run pktraise inside the desktop session, or give it the session's WAYLAND_DISPLAY and\n"
    "XDG_RUNTIME_DIR (as root, e.g.\n"
    "sudo --preserve-env=WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DISPLAY,XAUTHORITY pktraise ...).\n";

namespace {

// Formats into a fixed buffer, so a message is cut at 1023 characters; the returned string is a
// copy that outlives the buffer.
std::string printed(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

[[noreturn]] void silent() {
    desktop_failed(printed("Wayland display \"%s\" did not answer within %d seconds.\n",
                           wayland_display_name(), reply_limit_ms / 1000));
}

// libwayland's own complaints would repeat, in its words, what we report ourselves.
void quiet_log(const char*, va_list) {}

// Runs once per announced global. The name is the compositor's number for the global, which
// binding needs; the interface text is copied because libwayland's string lasts only for the call.
void on_global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    static_cast<WaylandConnection*>(data)->globals.push_back({name, interface, version});
}
// Matches by number, as several globals may share an interface. Erasing shifts the later entries,
// so a pointer obtained from find() must not be kept across dispatching.
void on_global_remove(void* data, wl_registry*, uint32_t name) {
    auto& globals = static_cast<WaylandConnection*>(data)->globals;
    for (auto it = globals.begin(); it != globals.end(); ++it) {
        if (it->name == name) {
            globals.erase(it);
            return;
        }
    }
}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

void on_sync_done(void* data, wl_callback*, uint32_t) {
    *static_cast<bool*>(data) = true;
}
const wl_callback_listener sync_listener = {on_sync_done};

} // namespace

// The pointer leads into the environment itself, so it holds only while the variable is left
// unchanged.
const char* wayland_display_name() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : nullptr;
}

void wayland_connection_lost() {
    desktop_failed(printed("lost the connection to Wayland display \"%s\"; the window can no "
                           "longer be raised.\nStart pktraise again once the desktop session is "
                           "back.\n",
                           wayland_display_name()));
}

// The caller must have made sure that wayland_display_name() is not null, since its first
// character is read at once. With XDG_RUNTIME_DIR "/run/user/1000", the name "wayland-0" gives
// "/run/user/1000/wayland-0". The caller owns the descriptor returned.
int wayland_connect_socket(std::string* why) {
    const char* name = wayland_display_name();
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else {
        const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime_dir || !*runtime_dir) {
            *why = "XDG_RUNTIME_DIR is not set, so WAYLAND_DISPLAY names no socket";
            return -1;
        }
        path = std::string(runtime_dir) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too: the copy below includes the terminating zero, so with
    // Linux's 108 bytes the longest path is 107 characters.
    if (path.size() >= sizeof address.sun_path) {
        *why = "the socket path " + path + " is too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so that a compositor whose backlog is full cannot hold us in connect.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        // ENOENT means there is no socket file; ECONNREFUSED, that a file is left but nobody
        // listens on it. EAGAIN is how a non-blocking Unix connect reports a full backlog.
        if (error == ENOENT || error == ECONNREFUSED) {
            *why = "no compositor is listening at " + path;
        } else if (error == EAGAIN) {
            *why = "the compositor at " + path + " accepts no connections";
        } else {
            *why = path + ": " + std::strerror(error);
        }
        return -1;
    }
    // Only the connect had to be non-blocking; the other status flags are kept as they were.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::unique_ptr<WaylandConnection> wayland_try_open(std::string* why) {
    wl_log_set_handler_client(quiet_log);
    // Our own connect rather than wl_display_connect: that one would take WAYLAND_SOCKET, a
    // descriptor meant for a compositor's own child, and only the first time.
    const int fd = wayland_connect_socket(why);
    if (fd < 0) {
        return nullptr;
    }
    auto connection = std::make_unique<WaylandConnection>();
    connection->display = wl_display_connect_to_fd(fd);
    if (!connection->display) {
        close(fd);
        *why = "the connection could not be set up";
        return nullptr;
    }
    connection->registry = wl_display_get_registry(connection->display);
    // The listener must be in place before the round trip dispatches, or the announcements would
    // be dropped. It holds the heap object's address, which stays the same when the unique_ptr is
    // moved to the caller.
    wl_registry_add_listener(connection->registry, &registry_listener, connection.get());
    // The compositor answers in order, so the globals are complete when this returns. A compositor
    // that accepts the connection but stays silent ends the process here instead of giving
    // nullptr.
    wayland_round_trip(connection->display);
    return connection;
}

std::unique_ptr<WaylandConnection> wayland_open() {
    std::string why;
    std::unique_ptr<WaylandConnection> connection = wayland_try_open(&why);
    if (!connection) {
        wayland_connection_lost();
    }
    return connection;
}

// The registry is a proxy on the display, so it goes first. Either member is null if opening
// stopped early.
WaylandConnection::~WaylandConnection() {
    if (registry) {
        wl_registry_destroy(registry);
    }
    if (display) {
        wl_display_disconnect(display);
    }
}

const WaylandGlobal* WaylandConnection::find(const char* interface) const {
    for (const WaylandGlobal& global : globals) {
        if (global.interface == interface) {
            return &global;
        }
    }
    return nullptr;
}

// Asking for more than was announced is a protocol error, which would cost the whole connection.
// Offered 3 and asked for 5 binds 3; offered 7 and asked for 5 binds 5.
void* WaylandConnection::bind(const WaylandGlobal& global, const wl_interface* interface,
                              uint32_t version) const {
    return wl_registry_bind(registry, global.name, interface,
                            global.version < version ? global.version : version);
}

// True means progress, not that the awaited event came, which is why callers test their own
// condition again. Queued events are dispatched even when the deadline has already passed.
bool wayland_dispatch_once(wl_display* display, int64_t deadline_ms) {
    if (wl_display_prepare_read(display) != 0) {
        // Events already queued: dispatching them is the progress asked for.
        if (wl_display_dispatch_pending(display) < 0) {
            wayland_connection_lost();
        }
        return true;
    }
    // Requests must leave before the wait, or the compositor would have nothing to answer. From
    // the successful prepare on, each way out must read or cancel, as a pending read intent can
    // block other readers of the display.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        wayland_connection_lost();
    }
    // The time left is worked out anew each round, so signals cannot stretch the wait: interrupted
    // 2000 ms into 5000, poll gets 3000.
    for (;;) {
        const int64_t left = deadline_ms - desktop_now_ms();
        if (left <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready > 0) {
            break;
        }
        if (ready < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            wayland_connection_lost();
        }
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
        wayland_connection_lost();
    }
    return true;
}

// Neither polls nor flushes: requests made by listeners here stay queued until a later flush.
void wayland_read_ready(wl_display* display) {
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            wayland_connection_lost();
        }
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
        wayland_connection_lost();
    }
}

void wayland_serve_until(wl_display* display, int wake_fd) {
    for (;;) {
        // Events already in memory do not make the socket readable, so they are dispatched before
        // waiting.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                wayland_connection_lost();
            }
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            wayland_connection_lost();
        }
        const int fds[] = {wake_fd, wl_display_get_fd(display)};
        // Result 0 stands for wake_fd, the first entry; otherwise the compositor's socket is read.
        if (wait_for_any(fds, 2, no_deadline) == 0) {
            wl_display_cancel_read(display);
            return;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            wayland_connection_lost();
        }
    }
}

// The static is initialised once, and a failed open does not return, so the pointer is not null
// here.
WaylandConnection& wayland_watched() {
    static std::unique_ptr<WaylandConnection> watched = wayland_open();
    return *watched;
}

// The listener writes to done on this stack frame, so the callback must be destroyed before
// returning.
void wayland_round_trip(wl_display* display) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &sync_listener, &done);
    const bool answered =
        wayland_dispatch_until(display, desktop_now_ms() + reply_limit_ms, [&] { return done; });
    wl_callback_destroy(callback);
    if (!answered) {
        silent();
    }
}
