// Which desktop answers the Win32 calls: decided once, on the first call.
#include "window/linux/desktop_backend.h"
#include "window/x11/x11_desktop.h"

namespace {

const desktop_backend& choose_desktop() {
    return x11_desktop;
}

} // namespace

const desktop_backend& chosen_desktop() {
    static const desktop_backend& chosen = choose_desktop();
    return chosen;
}
