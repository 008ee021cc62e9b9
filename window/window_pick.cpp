// The countdown pick: whatever window is in front when it ends becomes the target.
#include <cstdio>

#include "run_settings.h"
#include "common/pause.h"
#include "window/window_control.h"
#include "window/window_title.h"

namespace {
constexpr unsigned int tick_pause_us = 999999;
} // namespace

void pick_window() {
    // A desktop that cannot be reached is reported before the countdown rather than after it.
    reach_desktop();
    std::printf("You have 5 seconds to bring the application into foreground. GOGOGO!\n");
    for (int n = 5; n >= 1; --n) {
        std::printf("%d...", n);
        pause_microseconds(tick_pause_us);
    }
    const desktop_window front = active_window();
    window = front.handle;
    std::printf("\nUsing handle %d (\"%s\")\n", handle_to_int(window),
                printable_title(window_title(front)).c_str());
}
