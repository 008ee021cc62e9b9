// What a matching packet triggers: one line, then the target window to the front.
#include "console/line_output.h"
#include "run_settings.h"
#include "window/named_window.h"
#include "window/raise_worker.h"
#include "window/window_control.h"

void activate_process() {
    // A target named by its title or application id is looked for by the raise thread, which
    // prints the line once it knows which window that is. Neither thread waits for the console.
    if (!target_named()) {
        print_line_without_waiting("activate window %d\n", handle_to_int(window));
    }
    request_raise();
}

void raise_target() {
    HWND target = window;
    if (target_named()) {
        target = find_named_window();
        if (!target) {
            print_line_without_waiting("no window to activate: none has %s\n",
                                       named_window_description().c_str());
            return;
        }
        print_line_without_waiting("activate window %d\n", handle_to_int(target));
    }
    if (flash) {
        flash_window(target);
    } else {
        raise_window(target);
    }
}
