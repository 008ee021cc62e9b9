/*
 * Waits in poll() for the first ready descriptor or the deadline, working out the time left afresh
 * after each signal or early wake-up.
 */
#include "window/linux/desktop_wait.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <poll.h>

#include "window/linux/desktop_failure.h"

int wait_for_any(const int* fds, size_t count, int64_t deadline_ms) {
    constexpr size_t most = 4;
    pollfd polled[most];
    for (size_t i = 0; i < count && i < most; ++i) {
        polled[i] = {fds[i], POLLIN, 0};
    }
    for (;;) {
        int timeout = -1;
        if (deadline_ms != no_deadline) {
            const int64_t left = deadline_ms - desktop_now_ms();
            if (left <= 0) {
                // Checked before polling, so a deadline already past gives -1 even when a
                // descriptor is ready.
                return -1;
            }
            timeout = static_cast<int>(left);
        }
        const int ready = poll(polled, count < most ? count : most, timeout);
        if (ready < 0 && errno != EINTR) {
            desktop_failed(std::string("internal error: poll: ") + std::strerror(errno) + "\n");
        }
        for (size_t i = 0; ready > 0 && i < count; ++i) {
            // Any event counts, hang-up and error included; with several ready, the lowest index
            // wins.
            if (polled[i].revents != 0) {
                return static_cast<int>(i);
            }
        }
    }
}

void wait_readable(int fd) {
    wait_for_any(&fd, 1, no_deadline);
}
