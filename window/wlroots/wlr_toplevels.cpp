#include "window/wlroots/wlr_toplevels.h"

#include <algorithm>

#include <wayland-client.h>

#include "window/wlroots/wlr_handles.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace {

// Version 3 adds the parent event; versions 1 and 2 serve all else we use.
constexpr uint32_t manager_version = 3;

WlrToplevel* of(void* data) {
    return static_cast<WlrToplevel*>(data);
}

// The text is copied because libwayland's string is good only during the callback. The handle does
// not follow a new title until handles are next assigned.
void on_title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    of(data)->title = title;
}
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
    of(data)->app_id = app_id;
}
void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
// Activations seen on this connection, in order.
uint64_t activations = 0;

// The event carries the whole set of states, so a state missing from it is off. The array's size
// is in bytes: 8 bytes are two states. state_events grows even when neither flag changes.
void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    WlrToplevel* toplevel = of(data);
    ++toplevel->state_events;
    const bool was_activated = toplevel->activated;
    const auto* begin = static_cast<const uint32_t*>(states->data);
    const auto* end = begin + states->size / sizeof(uint32_t);
    toplevel->minimized =
        std::find(begin, end, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) != end;
    toplevel->activated =
        std::find(begin, end, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) != end;
    // Only the step from inactive to activated takes a new number. The number stays when
    // activation is lost, which lets recency rank windows that were active earlier.
    if (toplevel->activated && !was_activated) {
        toplevel->activated_at = ++activations;
    }
}
void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    of(data)->described = true;
}
// The entry is only marked here; forget_closed removes it later, because parent pointers and the
// held map may still refer to it.
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    WlrToplevel* toplevel = of(data);
    toplevel->closed = true;
    toplevel->activated = false;
}
void on_parent(void* data, zwlr_foreign_toplevel_handle_v1*,
               zwlr_foreign_toplevel_handle_v1* parent) {
    of(data)->parent =
        parent ? static_cast<WlrToplevel*>(zwlr_foreign_toplevel_handle_v1_get_user_data(parent))
               : nullptr;
}
const zwlr_foreign_toplevel_handle_v1_listener toplevel_listener = {
    on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                 zwlr_foreign_toplevel_handle_v1* object) {
    auto* toplevels = static_cast<WlrToplevels*>(data);
    auto& list = toplevels->list;
    // wlroots lists its toplevels newest first when the manager is bound; one announced later is
    // put where such a listing would have it, so that handles come out as in another run.
    auto at = toplevels->announced ? list.begin() : list.end();
    // Each entry is allocated on its own, so the pointer given to the listener stays valid when
    // the list moves its elements.
    at = list.insert(at, std::make_unique<WlrToplevel>());
    (*at)->object = object;
    zwlr_foreign_toplevel_handle_v1_add_listener(object, &toplevel_listener, at->get());
}
void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener manager_listener = {on_toplevel, on_finished};

// A toplevel that closed before its done event counts as finished, or it would cost further round
// trips for nothing.
bool all_described(const WlrToplevels& toplevels) {
    return std::all_of(toplevels.list.begin(), toplevels.list.end(), [](const auto& toplevel) {
        return toplevel->described || toplevel->closed;
    });
}

std::unique_ptr<WlrToplevels> open_toplevels() {
    auto toplevels = std::make_unique<WlrToplevels>();
    toplevels->connection = wayland_open();
    const WaylandConnection& connection = *toplevels->connection;
    const WaylandGlobal* manager = connection.find(zwlr_foreign_toplevel_manager_v1_interface.name);
    if (!manager) {
        // It was offered when the desktop was chosen: the session has been replaced since.
        wayland_connection_lost();
    }
    toplevels->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        connection.bind(*manager, &zwlr_foreign_toplevel_manager_v1_interface, manager_version));
    zwlr_foreign_toplevel_manager_v1_add_listener(toplevels->manager, &manager_listener,
                                                  toplevels.get());
    if (const WaylandGlobal* seat = connection.find(wl_seat_interface.name)) {
        toplevels->seat = static_cast<wl_seat*>(connection.bind(*seat, &wl_seat_interface, 1));
    }
    // The compositor announces every toplevel, with its details, in answer to the bind; one
    // that is still describing a toplevel is given a little longer.
    wayland_round_trip(connection.display);
    // That makes three round trips at most; a toplevel still without its done event is then taken
    // as it stands.
    for (int extra = 0; extra < 2 && !all_described(*toplevels); ++extra) {
        wayland_round_trip(connection.display);
    }
    // Set only once the first listing is in: until then on_toplevel appends, afterwards it inserts
    // at the front.
    toplevels->announced = true;
    return toplevels;
}

// Closed toplevels leave the list, but for the held ones, which stay as the mark of a stale
// handle; a dialog of a closed one has no parent any more.
void forget_closed(WlrToplevels& toplevels) {
    // Parents are cleared before any entry is erased, since parent is a plain pointer that would
    // be left dangling.
    for (const auto& toplevel : toplevels.list) {
        if (toplevel->parent && toplevel->parent->closed) {
            toplevel->parent = nullptr;
        }
    }
    auto& list = toplevels.list;
    for (auto it = list.begin(); it != list.end();) {
        WlrToplevel& toplevel = **it;
        if (toplevel.closed && toplevel.object) {
            zwlr_foreign_toplevel_handle_v1_destroy(toplevel.object);
            // A held entry stays in the list, so null keeps the next pass and the destructor from
            // destroying the same proxy twice.
            toplevel.object = nullptr;
        }
        it = toplevel.closed && !toplevel.held ? list.erase(it) : it + 1;
    }
}

} // namespace

// Opens the connection at the first call; later calls return the same object without asking the
// compositor anything, with handles as last assigned.
WlrToplevels& wlr_toplevels_unsynced() {
    static std::unique_ptr<WlrToplevels> opened = open_toplevels();
    return *opened;
}

// The order matters: the round trip delivers pending title and close events, closed entries then
// go, and handles are derived from what is left. A pointer to an entry that is not held may dangle
// after this call.
WlrToplevels& wlr_toplevels() {
    WlrToplevels& toplevels = wlr_toplevels_unsynced();
    wlr_round_trip(toplevels);
    forget_closed(toplevels);
    wlr_assign_handles(toplevels.list);
    return toplevels;
}

// Proxies are destroyed in the body, while the connection member still exists. Held entries whose
// window has closed have a null object and are skipped.
WlrToplevels::~WlrToplevels() {
    for (const auto& toplevel : list) {
        if (toplevel->object) {
            zwlr_foreign_toplevel_handle_v1_destroy(toplevel->object);
        }
    }
    if (manager) {
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
    }
    if (seat) {
        wl_seat_destroy(seat);
    }
}

WlrToplevel* WlrToplevels::find(HWND handle) {
    return held.resolve(list, handle);
}

void WlrToplevels::hold(HWND handle) {
    if (WlrToplevel* toplevel = held.hold(list, handle)) {
        toplevel->held = true;
    }
}

uint64_t WlrToplevels::recency(const WlrToplevel& toplevel) const {
    if (toplevel.activated) {
        return UINT64_MAX;
    }
    // The list is newest first.
    size_t newness = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == &toplevel) {
            newness = list.size() - i;
        }
    }
    // The activation number fills the upper 32 bits, so newness decides only between equal
    // numbers. In a list of 5, the entry at index 1 has newness 4: never activated it yields 4,
    // activated second it yields 2 * 2^32 + 4.
    return toplevel.activated_at << 32 | newness;
}

void wlr_round_trip(WlrToplevels& toplevels) {
    wayland_round_trip(toplevels.connection->display);
}
