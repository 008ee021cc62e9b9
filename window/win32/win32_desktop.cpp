#include "window/win32/win32_desktop.h"

#include <vector>

namespace {

constexpr int title_buffer_size = 1024;

std::string title_of(HWND window) {
    char buffer[title_buffer_size] = {};
    const int length = GetWindowTextA(window, buffer, title_buffer_size);
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

// EnumWindows lists the top-level windows in z-order, the one activated last first.
BOOL CALLBACK collect(HWND window, LPARAM parameter) {
    auto& windows = *reinterpret_cast<std::vector<desktop_window>*>(parameter);
    windows.push_back({window, title_of(window), win32_app_id(window), 0, nullptr});
    return TRUE;
}

std::vector<desktop_window> list() {
    std::vector<desktop_window> windows;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

desktop_window active() {
    desktop_window front;
    front.handle = GetForegroundWindow();
    front.title = title_of(front.handle);
    return front;
}

void flash(HWND window) {
    SetForegroundWindow(window);
}

void restack(HWND window, bool to_top) {
    SetWindowPos(window, to_top ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

} // namespace

void SetForegroundWindowEx(HWND target) {
    if (!IsWindow(target)) {
        return;
    }
    if (GetForegroundWindow() == target) {
        return;
    }
    if (!IsIconic(target)) {
        SendMessageA(target, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    }
    HWND popup = GetLastActivePopup(target);
    BringWindowToTop(popup);
    ShowWindow(popup, SW_RESTORE);
}

const desktop win32_desktop = {
    .name = "windows",
    .reach = nullptr,
    .hold = nullptr,
    .serve_until = nullptr,
    .list = list,
    .active = active,
    .raise = SetForegroundWindowEx,
    .flash = flash,
    .restack = restack,
};
