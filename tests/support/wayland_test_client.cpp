// A Wayland client for the window tests, driven by line commands on stdin: the twin of
// x11_test_client. It owns xdg-shell toplevels with chosen titles and app_ids (wl_shm buffers, so
// no GPU is needed), reports the states the compositor configures them with, and can watch the
// compositor's toplevel list as an observer independent of the code under test.
//
// Commands (one per line; each is answered by one line, "ok ..." or "error ..."):
//   create TITLE APPID [PARENT]   hex bytes, "-" for none; maps a toplevel (a dialog of window
//                                 PARENT when given) and answers "ok N" once the compositor has
//                                 its first frame; N counts from 1
//   title N TITLE                 a new title (hex)
//   retitle N COUNT               COUNT long titles one after the other, then the title back:
//                                 a flood of events for every client that lists toplevels
//   minimize N                    xdg_toplevel.set_minimized, the window's own request
//   destroy N
//   observe                       binds zwlr_foreign_toplevel_manager_v1 and from then on reports
//                                   event toplevel STATES TITLE
//                                 on every change of a toplevel's states or title (STATES
//                                 as below); a done that changes neither (sway sent one late
//                                 on a loaded machine, likely for an output) is not reported
//   quit
// Whenever the compositor configures window N, a line "event configure N STATES" is written:
// STATES are the xdg_toplevel states, comma-separated (activated, maximized, fullscreen,
// resizing, tiled), "-" for none.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include <wayland-client.h>

#include "stdin_commands.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace {

constexpr int width = 320;
constexpr int height = 200;

wl_display* display;
wl_compositor* compositor;
wl_shm* shm;
xdg_wm_base* wm_base;
uint32_t foreign_manager_name;
uint32_t foreign_manager_version;
wl_registry* registry;

void say(const std::string& line) {
    std::cout << line << std::endl;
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

[[noreturn]] void lost() {
    std::fprintf(stderr, "wayland_test_client: lost the compositor\n");
    std::exit(3);
}

void round_trip() {
    if (wl_display_roundtrip(display) < 0) {
        lost();
    }
}

struct Window {
    int number = 0;
    wl_surface* surface = nullptr;
    xdg_surface* shell_surface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    bool configured = false;
    std::string title;
};

std::map<int, Window*> windows;

wl_buffer* solid_buffer(uint32_t colour) {
    const int stride = width * 4;
    const size_t size = static_cast<size_t>(stride) * height;
    const int fd = memfd_create("wayland_test_client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::perror("wayland_test_client: shared memory");
        std::exit(2);
    }
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        std::perror("wayland_test_client: mmap");
        std::exit(2);
    }
    for (size_t i = 0; i < size / 4; ++i) {
        static_cast<uint32_t*>(pixels)[i] = colour;
    }
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

const char* xdg_state_name(uint32_t state) {
    switch (state) {
    case XDG_TOPLEVEL_STATE_MAXIMIZED:
        return "maximized";
    case XDG_TOPLEVEL_STATE_FULLSCREEN:
        return "fullscreen";
    case XDG_TOPLEVEL_STATE_RESIZING:
        return "resizing";
    case XDG_TOPLEVEL_STATE_ACTIVATED:
        return "activated";
    default:
        return "tiled";
    }
}

template <typename Name> std::string state_list(wl_array* states, Name name) {
    std::string text;
    const auto* begin = static_cast<const uint32_t*>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
        text += (text.empty() ? "" : ",") + std::string(name(begin[i]));
    }
    return text.empty() ? "-" : text;
}

void on_toplevel_configure(void* data, xdg_toplevel*, int32_t, int32_t, wl_array* states) {
    auto* window = static_cast<Window*>(data);
    say("event configure " + std::to_string(window->number) + " " +
        state_list(states, xdg_state_name));
}
void on_toplevel_close(void*, xdg_toplevel*) {}
void on_toplevel_bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void on_toplevel_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevel_listener = {on_toplevel_configure, on_toplevel_close,
                                                 on_toplevel_bounds, on_toplevel_capabilities};

void on_surface_configure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* window = static_cast<Window*>(data);
    xdg_surface_ack_configure(surface, serial);
    // Every configure is answered with a commit of the one buffer, so the window stays mapped.
    wl_surface_attach(window->surface, window->buffer, 0, 0);
    wl_surface_damage(window->surface, 0, 0, width, height);
    wl_surface_commit(window->surface);
    window->configured = true;
}
const xdg_surface_listener surface_listener = {on_surface_configure};

void on_ping(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener wm_base_listener = {on_ping};

// The observer: the compositor's own list of toplevels, as a taskbar sees it.
struct Observed {
    std::string title;
    std::string states = "-";
    std::string reported;
};

const char* foreign_state_name(uint32_t state) {
    switch (state) {
    case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED:
        return "maximized";
    case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED:
        return "minimized";
    case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED:
        return "activated";
    default:
        return "fullscreen";
    }
}

void on_foreign_title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<Observed*>(data)->title = title;
}
void on_foreign_app_id(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void on_foreign_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_foreign_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    static_cast<Observed*>(data)->states = state_list(states, foreign_state_name);
}
void on_foreign_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* observed = static_cast<Observed*>(data);
    std::string line = "event toplevel " + observed->states + " " + observed->title;
    if (line != observed->reported) {
        say(line);
        observed->reported = std::move(line);
    }
}
void on_foreign_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    delete static_cast<Observed*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}
void on_foreign_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener foreign_handle_listener = {
    on_foreign_title, on_foreign_app_id, on_foreign_output, on_foreign_output,
    on_foreign_state, on_foreign_done,   on_foreign_closed, on_foreign_parent};

void on_foreign_toplevel(void*, zwlr_foreign_toplevel_manager_v1*,
                         zwlr_foreign_toplevel_handle_v1* handle) {
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &foreign_handle_listener, new Observed);
}
void on_foreign_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener foreign_manager_listener = {on_foreign_toplevel,
                                                                            on_foreign_finished};

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
    const std::string which = interface;
    if (which == wl_compositor_interface.name) {
        compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    } else if (which == wl_shm_interface.name) {
        shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == xdg_wm_base_interface.name) {
        wm_base =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(wm_base, &wm_base_listener, nullptr);
    } else if (which == zwlr_foreign_toplevel_manager_v1_interface.name) {
        foreign_manager_name = name;
        foreign_manager_version = version < 3 ? version : 3;
    }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

Window* window_numbered(std::istringstream& in) {
    int number = 0;
    in >> number;
    auto found = windows.find(number);
    return found == windows.end() ? nullptr : found->second;
}

void create(std::istringstream& in) {
    std::string title_hex, app_id_hex, text;
    in >> title_hex >> app_id_hex;
    auto* window = new Window;
    window->number = static_cast<int>(windows.size()) + 1;
    while (windows.count(window->number)) {
        ++window->number;
    }
    // Colours differ, so that a screenshot tells windows apart.
    window->buffer = solid_buffer(0xFF203040u + static_cast<uint32_t>(window->number) * 0x1F3711u);
    window->surface = wl_compositor_create_surface(compositor);
    window->shell_surface = xdg_wm_base_get_xdg_surface(wm_base, window->surface);
    xdg_surface_add_listener(window->shell_surface, &surface_listener, window);
    window->toplevel = xdg_surface_get_toplevel(window->shell_surface);
    xdg_toplevel_add_listener(window->toplevel, &toplevel_listener, window);
    if (unhex(title_hex, &text)) {
        window->title = text;
        xdg_toplevel_set_title(window->toplevel, text.c_str());
    }
    if (unhex(app_id_hex, &text)) {
        xdg_toplevel_set_app_id(window->toplevel, text.c_str());
    }
    if (Window* parent = window_numbered(in)) {
        xdg_toplevel_set_parent(window->toplevel, parent->toplevel);
    }
    // The initial commit carries no buffer; the first configure is answered with one.
    wl_surface_commit(window->surface);
    while (!window->configured) {
        if (wl_display_dispatch(display) < 0) {
            lost();
        }
    }
    // Once this round trip is back the compositor has handled the commit with the buffer: the
    // window is mapped and in its lists.
    round_trip();
    windows[window->number] = window;
    say("ok " + std::to_string(window->number));
}

// The commands that act on one window; false when the line names none.
bool window_command(const std::string& verb, std::istringstream& in) {
    Window* window = window_numbered(in);
    if (!window) {
        return false;
    }
    if (verb == "title") {
        std::string hex;
        in >> hex;
        unhex(hex, &window->title);
        xdg_toplevel_set_title(window->toplevel, window->title.c_str());
    } else if (verb == "retitle") {
        int count = 0;
        in >> count;
        const std::string filler(200, '.');
        for (int i = 0; i < count; ++i) {
            xdg_toplevel_set_title(window->toplevel, (filler + std::to_string(i)).c_str());
            // Reading between them keeps our own list of toplevels from being dropped.
            if (i % 50 == 49) {
                round_trip();
            }
        }
        xdg_toplevel_set_title(window->toplevel, window->title.c_str());
    } else if (verb == "minimize") {
        xdg_toplevel_set_minimized(window->toplevel);
    } else {
        windows.erase(window->number);
        xdg_toplevel_destroy(window->toplevel);
        xdg_surface_destroy(window->shell_surface);
        wl_surface_destroy(window->surface);
        wl_buffer_destroy(window->buffer);
        delete window;
    }
    round_trip();
    return true;
}

void observe() {
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, foreign_manager_name,
                         &zwlr_foreign_toplevel_manager_v1_interface, foreign_manager_version));
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &foreign_manager_listener, nullptr);
    round_trip();
}

void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "create") {
        create(in);
    } else if (verb == "title" || verb == "retitle" || verb == "minimize" || verb == "destroy") {
        say(window_command(verb, in) ? "ok" : "error no such window");
    } else if (verb == "observe") {
        if (!foreign_manager_name) {
            say("error the compositor offers no zwlr_foreign_toplevel_manager_v1");
            return;
        }
        observe();
        say("ok");
    } else if (verb == "quit") {
        std::exit(0);
    } else {
        say("error unknown command " + verb);
    }
}

} // namespace

int main() {
    display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland_test_client: cannot connect to the compositor\n");
        return 2;
    }
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, nullptr);
    round_trip();
    if (!compositor || !shm || !wm_base) {
        std::fprintf(stderr, "wayland_test_client: the compositor lacks xdg-shell or wl_shm\n");
        return 2;
    }
    say("ready");
    for (;;) {
        while (wl_display_prepare_read(display) != 0) {
            wl_display_dispatch_pending(display);
        }
        wl_display_flush(display);
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
        if (poll(fds, 2, 1000) <= 0) {
            wl_display_cancel_read(display);
            continue;
        }
        if (fds[1].revents) {
            if (wl_display_read_events(display) < 0) {
                lost();
            }
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) {
            lost();
        }
        if (fds[0].revents && !take_stdin_commands(command)) {
            return 0;
        }
    }
}
