// Runs one window-control function of pktraise, so that the tests can exercise the window layer
// without the capture side.
//   window_driver activate ID [--flash] [--repeat N] [--connect-first] [--hold]
//                                           activate_process() with that target, N times, each
//                                           after the first once a line arrives on stdin; with
//                                           --connect-first it reaches the display, prints
//                                           "connected" and waits for a line before the first too;
//                                           with --hold the target is held first, as pktraise
//                                           holds it before its capture
//   window_driver list TEXT                 the window listing
//   window_driver pick                      the countdown pick, then prints nothing more
//   window_driver blink ID                  blink_window() on that target
//   window_driver popup ID                  prints GetLastActivePopup(ID)
//   window_driver iconic ID                 prints IsIconic(ID)
//   window_driver bring-to-top ID           BringWindowToTop(ID) alone
//   window_driver show ID                   ShowWindow(ID, SW_RESTORE) alone
//   window_driver idle MS                   connects, then sleeps MS milliseconds while the raise
//                                           thread serves the connection, as during a capture
//   window_driver misuse CALL               CALL (SendMessageA, ShowWindow, SetWindowPos) with an
//                                           argument value that pktraise never passes
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run_settings.h"
#include "window/pause.h"
#include "window/raise_worker.h"
#include "window/window_control.h"

int main(int argc, char** argv) {
    // As in pktraise itself: every line goes out at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_driver COMMAND [ARGS]\n");
        return 2;
    }
    const std::string verb = argv[1];
    const int id = argc > 2 ? std::atoi(argv[2]) : 0;
    if (verb == "activate" && argc > 2) {
        window = handle_from_int(id);
        int repeats = 1;
        bool connect_first = false;
        bool hold = false;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--flash") == 0) {
                flash = true;
            } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
                repeats = std::atoi(argv[++i]);
            } else if (std::strcmp(argv[i], "--connect-first") == 0) {
                connect_first = true;
            } else if (std::strcmp(argv[i], "--hold") == 0) {
                hold = true;
            }
        }
        if (connect_first) {
            reach_desktop();
            std::printf("connected\n");
        }
        if (hold) {
            hold_window(window);
        }
        char line[64];
        for (int n = 0; n < repeats; ++n) {
            if ((n > 0 || connect_first) && !std::fgets(line, sizeof line, stdin)) {
                break;
            }
            activate_process();
            // The raise runs on its own thread: a step ends once it is done.
            wait_raises_done();
        }
        stop_raise_worker();
    } else if (verb == "list" && argc > 2) {
        list_windows_by_title(argv[2]);
    } else if (verb == "pick") {
        pick_window();
    } else if (verb == "blink" && argc > 2) {
        window = handle_from_int(id);
        blink_window();
    } else if (verb == "popup" && argc > 2) {
        std::printf("%d\n", handle_to_int(GetLastActivePopup(handle_from_int(id))));
    } else if (verb == "iconic" && argc > 2) {
        std::printf("%d\n", IsIconic(handle_from_int(id)) ? 1 : 0);
    } else if (verb == "bring-to-top" && argc > 2) {
        BringWindowToTop(handle_from_int(id));
    } else if (verb == "show" && argc > 2) {
        ShowWindow(handle_from_int(id), SW_RESTORE);
    } else if (verb == "idle" && argc > 2) {
        reach_desktop();
        // As while pktraise captures: the raise thread serves the desktop's connection.
        start_raise_worker();
        std::printf("connected\n");
        for (int left = id; left > 0; left -= 100) {
            pause_microseconds(100000);
        }
    } else if (verb == "misuse" && argc > 2) {
        // The check comes before any desktop is reached: no display is needed.
        const std::string call = argv[2];
        const int id_of_any_window = 0x400001;
        if (call == "SendMessageA") {
            SendMessageA(handle_from_int(id_of_any_window), WM_SYSCOMMAND, SC_MINIMIZE + 0x10, 0);
        } else if (call == "ShowWindow") {
            ShowWindow(handle_from_int(id_of_any_window), SW_RESTORE - 3);
        } else if (call == "SetWindowPos") {
            SetWindowPos(handle_from_int(id_of_any_window), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE);
        }
        std::printf("returned\n");
    } else {
        std::fprintf(stderr, "window_driver: unknown command\n");
        return 2;
    }
    return 0;
}
