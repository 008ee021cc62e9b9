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
//   window_driver blink ID                  blink_window() on that target, held first as pktraise
//                                           holds it before the blink
//   window_driver idle MS                   connects, then sleeps MS milliseconds while the raise
//                                           thread serves the connection, as during a capture
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run_settings.h"
#include "common/pause.h"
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
        hold_window(window);
        blink_window();
    } else if (verb == "idle" && argc > 2) {
        reach_desktop();
        // As while pktraise captures: the raise thread serves the desktop's connection.
        start_raise_worker();
        std::printf("connected\n");
        for (int left = id; left > 0; left -= 100) {
            pause_microseconds(100000);
        }
    } else {
        std::fprintf(stderr, "window_driver: unknown command\n");
        return 2;
    }
    return 0;
}
