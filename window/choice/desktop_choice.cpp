// Which desktop serves this run: decided once, on the first call. On Windows it is Windows'. On
// the other systems PKTRAISE_DESKTOP, when set, names the one to use; otherwise the first row of
// the table below that serves the session:
//   1. WAYLAND_DISPLAY names a compositor that offers zwlr_foreign_toplevel_manager_v1: wlroots.
//   2. The compositor is KWin (KDE Plasma's Wayland session): KWin, through its scripting on the
//      session bus. KWin does not offer the wlr protocol.
//   3. The compositor is mutter (GNOME's Wayland session) and pktraise's GNOME Shell extension
//      answers on the session bus: GNOME. Without the extension, the note says how to enable it.
//   4. X11 through DISPLAY. When a Wayland session offered none of the above, X11 reaches only
//      its XWayland windows: that is said once on standard error. With no DISPLAY either, the
//      process ends with a message and status 1.
// Nothing about the choice goes to standard output, whose format is fixed.
#include "window/desktop.h"

#ifdef _WIN32
#include "window/win32/win32_desktop.h"

const desktop& chosen_desktop() {
    return win32_desktop;
}
#else
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <vector>

#include "window/linux/desktop_failure.h"
#include "window/linux/wayland_display.h"
#ifdef PKTRAISE_WITH_GNOME
#include "window/gnome/gnome_desktop.h"
#endif
#ifdef PKTRAISE_WITH_KWIN
#include "window/kwin/kwin_desktop.h"
#endif
#ifdef PKTRAISE_WITH_WLROOTS
#include "window/wlroots/wlr_desktop.h"
#endif
#ifdef PKTRAISE_WITH_X11
#include "window/x11/x11_desktop.h"
#endif

namespace {

struct wayland_desktop {
    const desktop& serving;
    // The compositor behind the connection is served by this desktop; when it is the desktop's
    // own compositor but cannot be served, *note may say what to do (ending in a line break).
    bool (*offered)(const WaylandConnection& connection, std::string* note);
};

// In the order they are tried; X11 serves when none of them does. A desktop left out of the
// build has no row.
const std::vector<wayland_desktop>& wayland_desktops() {
    static const std::vector<wayland_desktop> rows = {
#ifdef PKTRAISE_WITH_WLROOTS
        {wlr_desktop, wlr::offered},
#endif
#ifdef PKTRAISE_WITH_KWIN
        {kwin_desktop, kwin::offered},
#endif
#ifdef PKTRAISE_WITH_GNOME
        {gnome_desktop, gnome::offered},
#endif
    };
    return rows;
}

// X11, the last row; nullptr when the build left it out.
const desktop* x11_row() {
#ifdef PKTRAISE_WITH_X11
    return &x11_desktop;
#else
    return nullptr;
#endif
}

// X11 when the build has it; otherwise the run ends, saying why X11 was wanted (ending in a line
// break).
const desktop& x11_or_fail(const std::string& wanted) {
    if (!x11_row()) {
        desktop_failed(wanted + "This pktraise was built without the X11 desktop.\n");
    }
    return *x11_row();
}

const char* const xwayland_advice =
    "This compositor lets no program raise another's native Wayland windows: run the\n"
    "application under XWayland (GDK_BACKEND=x11, QT_QPA_PLATFORM=xcb, MOZ_ENABLE_WAYLAND=0)\n"
    "and give pktraise the session's DISPLAY.\n";

const char* const override_variable = "PKTRAISE_DESKTOP";

bool display_set() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// The desktop PKTRAISE_DESKTOP names; nullptr when it is not set.
const desktop* named_desktop() {
    const char* name = std::getenv(override_variable);
    if (!name || !*name) {
        return nullptr;
    }
    std::string names;
    if (x11_row()) {
        names = x11_row()->name;
        if (names == name) {
            return x11_row();
        }
    }
    for (const wayland_desktop& row : wayland_desktops()) {
        if (std::string(row.serving.name) == name) {
            return &row.serving;
        }
        names += (names.empty() ? "" : ", ") + std::string(row.serving.name);
    }
    desktop_failed(std::string(override_variable) + " is \"" + name +
                   "\", which names no desktop pktraise knows (" + names + ").\n");
}

// The Wayland desktop the user named, which must serve the session.
const desktop& named_wayland_desktop(const wayland_desktop& row) {
    const char* wayland = wayland_display_name();
    const std::string chosen =
        std::string(override_variable) + " is \"" + row.serving.name + "\", but ";
    if (!wayland) {
        desktop_failed(chosen + "WAYLAND_DISPLAY is not set.\n" + wayland_help_text);
    }
    std::string why;
    std::unique_ptr<WaylandConnection> connection = wayland_try_open(&why);
    if (!connection) {
        desktop_failed(chosen + "Wayland display \"" + wayland + "\" cannot be reached (" + why +
                       ").\n" + wayland_help_text);
    }
    std::string note;
    if (!row.offered(*connection, &note)) {
        desktop_failed(chosen + "Wayland display \"" + wayland + "\" is not served by it.\n" +
                       note);
    }
    return row.serving;
}

// X11 serving a Wayland session: its compositor may need a step of its own first.
const desktop& x11_in(const WaylandConnection* connection, const std::string& wanted) {
    const desktop& x11 = x11_or_fail(wanted);
#if defined(PKTRAISE_WITH_X11) && defined(PKTRAISE_WITH_GNOME)
    if (connection && gnome::is_mutter(*connection)) {
        // GNOME Shell's overview, in which it starts after a login, takes no X11 activation.
        x11::before_activation(gnome::before_x11_activation);
    }
#else
    (void)connection;
#endif
    return x11;
}

const desktop& choose_desktop() {
    if (const desktop* named = named_desktop()) {
        for (const wayland_desktop& row : wayland_desktops()) {
            if (&row.serving == named) {
                return named_wayland_desktop(row);
            }
        }
        if (wayland_display_name()) {
            std::string why;
            return x11_in(wayland_try_open(&why).get(), "");
        }
        return *named;
    }
    const char* wayland = wayland_display_name();
    if (!wayland) {
        // An X11 session, or none at all: X11 says what is missing.
        return x11_or_fail("WAYLAND_DISPLAY is not set. ");
    }
    std::string why;
    std::unique_ptr<WaylandConnection> connection = wayland_try_open(&why);
    // What a desktop that recognised its compositor but cannot serve it says to do.
    std::string note;
    if (connection) {
        for (const wayland_desktop& row : wayland_desktops()) {
            if (row.offered(*connection, &note)) {
                return row.serving;
            }
        }
    }
    const std::string reason = connection ? "offers no way to list or raise other programs' windows"
                                          : "cannot be reached (" + why + ")";
    if (!display_set() || !x11_row()) {
        desktop_failed("Wayland display \"" + std::string(wayland) + "\" " + reason +
                       (x11_row() ? ", and DISPLAY is not set, so no X11 (XWayland) window can be "
                                    "reached either.\n"
                                  : ", and this pktraise was built without the X11 desktop.\n") +
                       (!note.empty() ? note
                        : connection  ? xwayland_advice
                                      : wayland_help_text));
    }
    std::fprintf(stderr,
                 "pktraise: Wayland display \"%s\" %s; only X11 (XWayland) windows can be listed "
                 "and raised in this session.\n%s",
                 wayland, reason.c_str(), note.c_str());
    return x11_in(connection.get(), "");
}

} // namespace

const desktop& chosen_desktop() {
    static const desktop& chosen = choose_desktop();
    return chosen;
}
#endif
