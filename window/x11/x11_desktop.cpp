#include "window/x11/x11_desktop.h"

#include "window/x11/x11_display.h"

void x11::reach() {
    x11_display();
}

const desktop_backend x11_desktop = {
    x11::reach,
    x11::IsWindow,
    x11::GetForegroundWindow,
    x11::IsIconic,
    x11::SendMessageA,
    x11::GetLastActivePopup,
    x11::BringWindowToTop,
    x11::ShowWindow,
    x11::SetForegroundWindow,
    x11::EnumWindows,
    x11::GetWindowTextA,
    x11::SetWindowPos,
};
