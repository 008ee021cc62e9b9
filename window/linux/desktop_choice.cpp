// Which desktop answers the Win32 calls: decided once, on the first call, in this order.
//   1. WAYLAND_DISPLAY names a compositor that offers zwlr_foreign_toplevel_manager_v1: wlroots.
//   2. The compositor is KWin (KDE Plasma's Wayland session): KWin, through its scripting on the
//      session bus. KWin does not offer the wlr protocol.
//   3. X11 through DISPLAY. When a Wayland session offered neither, X11 reaches only its
//      XWayland windows: that is said once on standard error. With no DISPLAY either, the
//      process ends with a message and status 1.
// Nothing about the choice goes to standard output, whose format is fixed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "window/linux/desktop_backend.h"
#include "window/kwin/kwin_desktop.h"
#include "window/linux/wayland_display.h"
#include "window/wlroots/wlr_desktop.h"
#include "window/x11/x11_desktop.h"

namespace {

const char* const xwayland_advice =
    "On GNOME no program may list or raise another's native Wayland windows: run the\n"
    "application under XWayland (GDK_BACKEND=x11, QT_QPA_PLATFORM=xcb, MOZ_ENABLE_WAYLAND=0)\n"
    "and give pktraise the session's DISPLAY.\n";

const desktop_backend& choose_desktop() {
    const char* wayland = wayland_display_name();
    if (!wayland) {
        // An X11 session, or none at all: X11 says what is missing.
        return x11_desktop;
    }
    std::string why;
    std::unique_ptr<WaylandConnection> connection = wayland_try_open(&why);
    if (connection && wlr::offered(*connection)) {
        return wlr_desktop;
    }
    if (connection && kwin::offered(*connection)) {
        return kwin_desktop;
    }
    const std::string reason = connection ? "offers no way to list or raise other programs' windows"
                                          : "cannot be reached (" + why + ")";
    const std::string advice = connection ? xwayland_advice : wayland_help_text;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr,
                     "pktraise: Wayland display \"%s\" %s, and DISPLAY is not set, so no X11 "
                     "(XWayland) window can be reached either.\n%s",
                     wayland, reason.c_str(), advice.c_str());
        std::exit(1);
    }
    std::fprintf(stderr,
                 "pktraise: Wayland display \"%s\" %s; only X11 (XWayland) windows can be listed "
                 "and raised in this session.\n",
                 wayland, reason.c_str());
    return x11_desktop;
}

} // namespace

const desktop_backend& chosen_desktop() {
    static const desktop_backend& chosen = choose_desktop();
    return chosen;
}
