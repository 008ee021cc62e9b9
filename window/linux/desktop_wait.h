#pragma once
// Waiting on the descriptors of a desktop's connections and on the raise thread's wake-up.
#include <cstddef>
#include <cstdint>

// No deadline.
constexpr int64_t no_deadline = -1;

// Waits until one of fds is readable or hung up (the first such one's index), or until the
// deadline in desktop_now_ms() has passed (-1). A signal that cuts the wait short does not end it.
int wait_for_any(const int* fds, size_t count, int64_t deadline_ms);

// Waits until fd is readable or hung up.
void wait_readable(int fd);
