// Test program for the Windows tests: owns top-level windows and owned pop-ups on the real USER32
// and answers questions about them, so that a test can drive pktraise against known windows and
// check what the window manager reports afterwards.
//
// Reads one command per line on standard input and answers each with one line on standard output:
//   create TITLE           a shown top-level window; answers its handle
//   popup OWNER TITLE      a shown pop-up owned by OWNER; answers its handle
//   foreground [H]         with H: SetForegroundWindow(H) first; answers GetForegroundWindow()
//   minimize H             ShowWindow(H, SW_MINIMIZE); answers "ok"
//   top H                  puts H at the top of the z-order without activating it
//                          (SetWindowPos HWND_TOP); answers "ok"
//   state H                answers "window=%d iconic=%d visible=%d minimize_commands=%d
//                          last_popup=%d foreground=%d top=%d" (top: first in z-order)
//   zorder H               answers the z-order requests H received since the last "zorder H",
//                          oldest first, each as PLACE:MS (PLACE bottom, top or the handle it
//                          was to go after; MS the time of arrival in milliseconds)
//   focus H                answers the times (MS, as above) at which H received the keyboard
//                          focus since the last "focus H", oldest first
//   quit                   ends the program
// Handles are the signed 32-bit decimal values pktraise prints. The program also ends when
// standard input closes or after the number of seconds given as its only argument (default 60).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr UINT command_message = WM_APP + 1;
const char window_class[] = "pktraise_test_window";

// Minimize system commands each window received (what pktraise sends to minimize a target).
std::map<HWND, int> minimize_commands;

// The z-order requests each window received. Wine activates a window that SetWindowPos sends
// to the bottom, which leaves it on top, so the stacking itself would not show such a request.
std::map<HWND, std::vector<std::string>> zorder_requests;

// When each window received the keyboard focus: what its own thread sees of an activation, the
// moment a raise from another process has arrived.
std::map<HWND, std::vector<std::string>> focus_arrivals;

int to_int(HWND h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}
HWND to_handle(const std::string& text) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(std::atoi(text.c_str())));
}

double milliseconds_now() {
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::string time_now() {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", milliseconds_now());
    return text;
}

void record_zorder_request(HWND h, const WINDOWPOS& position) {
    if (position.flags & SWP_NOZORDER)
        return;
    std::string place = position.hwndInsertAfter == HWND_BOTTOM ? "bottom"
                        : position.hwndInsertAfter == HWND_TOP
                            ? "top"
                            : std::to_string(to_int(position.hwndInsertAfter));
    zorder_requests[h].push_back(place + ":" + time_now());
}

// The entries recorded for h, space-separated; they are forgotten.
std::string take_entries(std::map<HWND, std::vector<std::string>>& entries, HWND h) {
    std::string answer;
    for (const std::string& entry : entries[h])
        answer += (answer.empty() ? "" : " ") + entry;
    entries.erase(h);
    return answer;
}

LRESULT CALLBACK window_procedure(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_MINIMIZE)
        ++minimize_commands[h];
    if (message == WM_WINDOWPOSCHANGING)
        record_zorder_request(h, *reinterpret_cast<const WINDOWPOS*>(lparam));
    if (message == WM_SETFOCUS)
        focus_arrivals[h].push_back(time_now());
    return DefWindowProcA(h, message, wparam, lparam);
}

HWND create_window(const std::string& title, HWND owner) {
    DWORD style = owner ? WS_POPUP | WS_CAPTION | WS_SYSMENU : WS_OVERLAPPEDWINDOW;
    int offset = owner ? 60 : 0;
    HWND h = CreateWindowExA(0, window_class, title.c_str(), style, 100 + offset, 100 + offset, 320,
                             200, owner, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (h)
        ShowWindow(h, SW_SHOWNORMAL);
    return h;
}

// Runs one command line; returns the answer line.
std::string run(const std::string& line) {
    // "verb first rest": titles are taken exactly as written, spaces included.
    size_t verb_end = line.find(' ');
    std::string verb = line.substr(0, verb_end);
    std::string args = verb_end == std::string::npos ? "" : line.substr(verb_end + 1);
    size_t first_end = args.find(' ');
    std::string first = args.substr(0, first_end);
    std::string rest = first_end == std::string::npos ? "" : args.substr(first_end + 1);
    if (verb == "create")
        return std::to_string(to_int(create_window(args, nullptr)));
    if (verb == "popup")
        return std::to_string(to_int(create_window(rest, to_handle(first))));
    if (verb == "foreground") {
        if (!first.empty())
            SetForegroundWindow(to_handle(first));
        return std::to_string(to_int(GetForegroundWindow()));
    }
    if (verb == "minimize") {
        ShowWindow(to_handle(first), SW_MINIMIZE);
        return "ok";
    }
    if (verb == "top") {
        SetWindowPos(to_handle(first), HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return "ok";
    }
    if (verb == "state") {
        HWND h = to_handle(first);
        char answer[256];
        std::snprintf(answer, sizeof answer,
                      "window=%d iconic=%d visible=%d minimize_commands=%d last_popup=%d "
                      "foreground=%d top=%d",
                      IsWindow(h) ? 1 : 0, IsIconic(h) ? 1 : 0, IsWindowVisible(h) ? 1 : 0,
                      minimize_commands[h], to_int(GetLastActivePopup(h)),
                      to_int(GetForegroundWindow()), to_int(GetTopWindow(nullptr)));
        return answer;
    }
    if (verb == "zorder")
        return take_entries(zorder_requests, to_handle(first));
    if (verb == "focus")
        return take_entries(focus_arrivals, to_handle(first));
    return "error: unknown command " + verb;
}

// Reads standard input on its own thread so that the window thread keeps handling messages
// (pktraise's minimize request is a synchronous SendMessage to that thread).
DWORD WINAPI read_commands(LPVOID parameter) {
    DWORD window_thread = static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        buffer[std::strcspn(buffer, "\r\n")] = '\0';
        PostThreadMessageA(window_thread, command_message, 0,
                           reinterpret_cast<LPARAM>(new std::string(buffer)));
    }
    PostThreadMessageA(window_thread, WM_QUIT, 0, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;

    WNDCLASSA cls = {};
    cls.lpfnWndProc = window_procedure;
    cls.hInstance = GetModuleHandleA(nullptr);
    cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = window_class;
    if (!RegisterClassA(&cls)) {
        std::fprintf(stderr, "RegisterClass failed: %lu\n", GetLastError());
        return 1;
    }

    // The thread needs its message queue before the reader posts to it.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetTimer(nullptr, 0, static_cast<UINT>(seconds) * 1000, nullptr);
    HANDLE reader =
        CreateThread(nullptr, 0, read_commands,
                     reinterpret_cast<LPVOID>(uintptr_t{GetCurrentThreadId()}), 0, nullptr);
    if (!reader) {
        std::fprintf(stderr, "CreateThread failed: %lu\n", GetLastError());
        return 1;
    }

    std::printf("ready\n");
    std::fflush(stdout);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!msg.hwnd && msg.message == WM_TIMER) {
            std::fprintf(stderr, "test_windows: timed out after %d s\n", seconds);
            return 2;
        }
        if (!msg.hwnd && msg.message == command_message) {
            std::string* line = reinterpret_cast<std::string*>(msg.lParam);
            bool quit = *line == "quit";
            if (!quit) {
                std::printf("%s\n", run(*line).c_str());
                std::fflush(stdout);
            }
            delete line;
            if (quit)
                break;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
