// The confirmation blink: the target drops to the bottom of the z-order and comes back on top.
#include "run_settings.h"
#include "common/pause.h"
#include "window/window_control.h"

namespace {
constexpr unsigned int blink_pause_us = 300000;
}

void blink_window() {
    restack_window(window, false);
    pause_microseconds(blink_pause_us);
    restack_window(window, true);
}
