// A Wayland compositor of the tests' own, for what no real one here does: it offers only wl_seat
// and zwlr_foreign_toplevel_manager_v1 (version 3, with the parent event that sway sends as nil
// and Mir does not have), lists toplevels that the test scripts, and reports every request a
// client makes about them. It draws nothing and has no surfaces: its toplevels are entries in the
// list, as a task bar sees them.
//
//   wlr_test_compositor SOCKET      listens on SOCKET in XDG_RUNTIME_DIR, then says "ready"
//
// Commands (one per line on stdin; each is answered by one line, "ok ..." or "error ..."):
//   toplevel TITLE APPID [PARENT [STATES]]   hex bytes; PARENT a toplevel's number or 0 for none;
//                                 STATES as below. Announced to every client bound to the
//                                 manager; answers "ok N", N counting from 1. A client that binds
//                                 the manager later is given the toplevels newest first, as
//                                 wlroots does
//   state N STATES                the toplevel's new states, sent to every client
//   minimize honour|ignore        what set_minimized does: honoured (the state gains minimized,
//                                 and loses activated) or ignored (no event at all, as sway);
//                                 ignored at first
//   close N                       the toplevel goes (closed)
//   sync                          answered once every request taken so far has been reported
//   quit
// STATES: comma-separated of activated, minimized, maximized, fullscreen; "-" for none. An
// activate request makes its toplevel the only activated one; unset_minimized clears minimized.
// Every request on a toplevel is reported, in the order taken, as
//   event request CLIENT N NAME
// CLIENT counting connections from 1, N the toplevel, NAME the request (activate, set_minimized,
// unset_minimized, close, ...); and each connection's coming and going as
//   event client CLIENT connected|gone
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wayland-server.h>

#include "stdin_commands.h"
#include "wlr-foreign-toplevel-management-unstable-v1-server.h"

namespace {

wl_display* display;
bool running = true;
bool honour_minimize = false;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

struct Toplevel {
    int number = 0;
    std::string title, app_id;
    int parent = 0;
    std::vector<uint32_t> states;
};
std::map<int, Toplevel> toplevels;
int next_toplevel = 1;

// One client's binding of the manager, with its handle of each toplevel.
struct Binding {
    wl_resource* manager;
    int client;
    std::map<int, wl_resource*> handles;
};
std::vector<Binding*> bindings;

std::map<wl_client*, int> client_numbers;
int next_client = 1;

struct HandleData {
    Binding* binding;
    int toplevel;
};

bool unhex(const std::string& hex, std::string* out) {
    out->clear();
    if (hex == "-") {
        return true;
    }
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out->push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

bool parse_states(const std::string& text, std::vector<uint32_t>* states) {
    states->clear();
    if (text.empty() || text == "-") {
        return true;
    }
    std::istringstream in(text);
    for (std::string name; std::getline(in, name, ',');) {
        if (name == "activated") {
            states->push_back(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED);
        } else if (name == "minimized") {
            states->push_back(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED);
        } else if (name == "maximized") {
            states->push_back(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED);
        } else if (name == "fullscreen") {
            states->push_back(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN);
        } else {
            return false;
        }
    }
    return true;
}

bool has(const Toplevel& toplevel, uint32_t state) {
    return std::find(toplevel.states.begin(), toplevel.states.end(), state) !=
           toplevel.states.end();
}

void set(Toplevel& toplevel, uint32_t state, bool on) {
    toplevel.states.erase(std::remove(toplevel.states.begin(), toplevel.states.end(), state),
                          toplevel.states.end());
    if (on) {
        toplevel.states.push_back(state);
    }
}

void send_state(wl_resource* handle, const Toplevel& toplevel) {
    wl_array array;
    wl_array_init(&array);
    for (uint32_t state : toplevel.states) {
        *static_cast<uint32_t*>(wl_array_add(&array, sizeof state)) = state;
    }
    zwlr_foreign_toplevel_handle_v1_send_state(handle, &array);
    wl_array_release(&array);
}

void send_changed_state(const Toplevel& toplevel) {
    for (Binding* binding : bindings) {
        auto found = binding->handles.find(toplevel.number);
        if (found != binding->handles.end()) {
            send_state(found->second, toplevel);
            zwlr_foreign_toplevel_handle_v1_send_done(found->second);
        }
    }
}

HandleData* data_of(wl_resource* handle) {
    return static_cast<HandleData*>(wl_resource_get_user_data(handle));
}

// The toplevel a request is about, reported; nullptr once it has gone.
Toplevel* requested(wl_resource* handle, const char* name) {
    HandleData* data = data_of(handle);
    say("event request " + std::to_string(data->binding ? data->binding->client : 0) + " " +
        std::to_string(data->toplevel) + " " + name);
    auto found = toplevels.find(data->toplevel);
    return found == toplevels.end() ? nullptr : &found->second;
}

void on_set_maximized(wl_client*, wl_resource* handle) {
    requested(handle, "set_maximized");
}
void on_unset_maximized(wl_client*, wl_resource* handle) {
    requested(handle, "unset_maximized");
}
void on_set_minimized(wl_client*, wl_resource* handle) {
    Toplevel* toplevel = requested(handle, "set_minimized");
    if (toplevel && honour_minimize) {
        set(*toplevel, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED, true);
        set(*toplevel, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED, false);
        send_changed_state(*toplevel);
    }
}
void on_unset_minimized(wl_client*, wl_resource* handle) {
    Toplevel* toplevel = requested(handle, "unset_minimized");
    if (toplevel && has(*toplevel, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED)) {
        set(*toplevel, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED, false);
        send_changed_state(*toplevel);
    }
}
void on_activate(wl_client*, wl_resource* handle, wl_resource*) {
    Toplevel* target = requested(handle, "activate");
    if (!target) {
        return;
    }
    for (auto& [number, toplevel] : toplevels) {
        const bool wanted = &toplevel == target;
        if (has(toplevel, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) != wanted) {
            set(toplevel, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED, wanted);
            send_changed_state(toplevel);
        }
    }
}
void on_close(wl_client*, wl_resource* handle) {
    requested(handle, "close");
}
void on_set_rectangle(wl_client*, wl_resource* handle, wl_resource*, int32_t, int32_t, int32_t,
                      int32_t) {
    requested(handle, "set_rectangle");
}
void on_destroy(wl_client*, wl_resource* handle) {
    wl_resource_destroy(handle);
}
void on_set_fullscreen(wl_client*, wl_resource* handle, wl_resource*) {
    requested(handle, "set_fullscreen");
}
void on_unset_fullscreen(wl_client*, wl_resource* handle) {
    requested(handle, "unset_fullscreen");
}
// (The struct keyword: the interface description has the same name.)
const struct zwlr_foreign_toplevel_handle_v1_interface handle_implementation = {
    on_set_maximized,  on_unset_maximized, on_set_minimized, on_unset_minimized,
    on_activate,       on_close,           on_set_rectangle, on_destroy,
    on_set_fullscreen, on_unset_fullscreen};

void handle_gone(wl_resource* handle) {
    HandleData* data = data_of(handle);
    if (data->binding) {
        data->binding->handles.erase(data->toplevel);
    }
    delete data;
}

// The toplevel's handle for one binding, made and announced; its details follow.
wl_resource* announce(Binding* binding, const Toplevel& toplevel) {
    wl_resource* handle = wl_resource_create(wl_resource_get_client(binding->manager),
                                             &zwlr_foreign_toplevel_handle_v1_interface,
                                             wl_resource_get_version(binding->manager), 0);
    wl_resource_set_implementation(handle, &handle_implementation,
                                   new HandleData{binding, toplevel.number}, handle_gone);
    binding->handles[toplevel.number] = handle;
    zwlr_foreign_toplevel_manager_v1_send_toplevel(binding->manager, handle);
    return handle;
}

void describe(Binding* binding, const Toplevel& toplevel) {
    wl_resource* handle = binding->handles[toplevel.number];
    zwlr_foreign_toplevel_handle_v1_send_title(handle, toplevel.title.c_str());
    zwlr_foreign_toplevel_handle_v1_send_app_id(handle, toplevel.app_id.c_str());
    send_state(handle, toplevel);
    if (wl_resource_get_version(handle) >= ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_PARENT_SINCE_VERSION) {
        auto parent = binding->handles.find(toplevel.parent);
        zwlr_foreign_toplevel_handle_v1_send_parent(
            handle, parent == binding->handles.end() ? nullptr : parent->second);
    }
    zwlr_foreign_toplevel_handle_v1_send_done(handle);
}

void on_stop(wl_client*, wl_resource* manager) {
    zwlr_foreign_toplevel_manager_v1_send_finished(manager);
    wl_resource_destroy(manager);
}
const struct zwlr_foreign_toplevel_manager_v1_interface manager_implementation = {on_stop};

void binding_gone(wl_resource* manager) {
    auto* binding = static_cast<Binding*>(wl_resource_get_user_data(manager));
    for (auto& [number, handle] : binding->handles) {
        data_of(handle)->binding = nullptr;
    }
    bindings.erase(std::find(bindings.begin(), bindings.end(), binding));
    delete binding;
}

void bind_manager(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* manager = wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface,
                                              static_cast<int>(version), id);
    auto* binding = new Binding{manager, client_numbers[client], {}};
    wl_resource_set_implementation(manager, &manager_implementation, binding, binding_gone);
    bindings.push_back(binding);
    // Newest first, as wlroots lists them; every handle first, so that a parent event can name
    // any of them.
    for (auto it = toplevels.rbegin(); it != toplevels.rend(); ++it) {
        announce(binding, it->second);
    }
    for (auto it = toplevels.rbegin(); it != toplevels.rend(); ++it) {
        describe(binding, it->second);
    }
}

void on_get_pointer(wl_client*, wl_resource*, uint32_t) {}
void on_get_keyboard(wl_client*, wl_resource*, uint32_t) {}
void on_get_touch(wl_client*, wl_resource*, uint32_t) {}
void on_release(wl_client*, wl_resource* seat) {
    wl_resource_destroy(seat);
}
const struct wl_seat_interface seat_implementation = {on_get_pointer, on_get_keyboard, on_get_touch,
                                                      on_release};

void bind_seat(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* seat =
        wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(seat, &seat_implementation, nullptr, nullptr);
    wl_seat_send_capabilities(seat, 0);
}

void client_gone(wl_listener* listener, void* data) {
    auto* client = static_cast<wl_client*>(data);
    say("event client " + std::to_string(client_numbers[client]) + " gone");
    client_numbers.erase(client);
    wl_list_remove(&listener->link);
    delete listener;
}

void client_created(wl_listener*, void* data) {
    auto* client = static_cast<wl_client*>(data);
    client_numbers[client] = next_client++;
    auto* gone = new wl_listener;
    gone->notify = client_gone;
    wl_client_add_destroy_listener(client, gone);
    say("event client " + std::to_string(client_numbers[client]) + " connected");
}
wl_listener created_listener = {{nullptr, nullptr}, client_created};

Toplevel* numbered(std::istringstream& in) {
    int number = 0;
    in >> number;
    auto found = toplevels.find(number);
    return found == toplevels.end() ? nullptr : &found->second;
}

void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "toplevel") {
        std::string title, app_id, states = "-";
        Toplevel toplevel;
        in >> title >> app_id >> toplevel.parent >> states;
        if (!unhex(title, &toplevel.title) || !unhex(app_id, &toplevel.app_id) ||
            !parse_states(states, &toplevel.states) ||
            (toplevel.parent && !toplevels.count(toplevel.parent))) {
            say("error bad toplevel");
            return;
        }
        toplevel.number = next_toplevel++;
        toplevels[toplevel.number] = toplevel;
        for (Binding* binding : bindings) {
            announce(binding, toplevel);
            describe(binding, toplevel);
        }
        say("ok " + std::to_string(toplevel.number));
    } else if (verb == "state") {
        Toplevel* toplevel = numbered(in);
        std::string states;
        in >> states;
        if (!toplevel || !parse_states(states, &toplevel->states)) {
            say("error bad state");
            return;
        }
        send_changed_state(*toplevel);
        say("ok");
    } else if (verb == "minimize") {
        std::string how;
        in >> how;
        honour_minimize = how == "honour";
        say("ok");
    } else if (verb == "close") {
        Toplevel* toplevel = numbered(in);
        if (!toplevel) {
            say("error no such toplevel");
            return;
        }
        for (Binding* binding : bindings) {
            auto found = binding->handles.find(toplevel->number);
            if (found != binding->handles.end()) {
                zwlr_foreign_toplevel_handle_v1_send_closed(found->second);
            }
        }
        toplevels.erase(toplevel->number);
        say("ok");
    } else if (verb == "sync") {
        say("ok");
    } else if (verb == "quit") {
        running = false;
        say("ok");
    } else {
        say("error unknown command " + verb);
    }
    wl_display_flush_clients(display);
}

int on_stdin(int, uint32_t, void*) {
    if (!take_stdin_commands(command)) {
        running = false;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wlr_test_compositor SOCKET\n");
        return 2;
    }
    display = wl_display_create();
    if (wl_display_add_socket(display, argv[1]) != 0) {
        std::fprintf(stderr, "wlr_test_compositor: cannot listen on %s\n", argv[1]);
        return 2;
    }
    wl_display_add_client_created_listener(display, &created_listener);
    wl_global_create(display, &wl_seat_interface, 1, nullptr, bind_seat);
    wl_global_create(display, &zwlr_foreign_toplevel_manager_v1_interface, 3, nullptr,
                     bind_manager);
    wl_event_loop* loop = wl_display_get_event_loop(display);
    wl_event_loop_add_fd(loop, STDIN_FILENO, WL_EVENT_READABLE, on_stdin, nullptr);
    say("ready");
    while (running) {
        wl_display_flush_clients(display);
        wl_event_loop_dispatch(loop, -1);
    }
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
    return 0;
}
