#include "common/pause.h"

#include <cerrno>
#include <chrono>

#include <unistd.h>

void pause_microseconds(unsigned int microseconds) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + std::chrono::microseconds(microseconds);
    unsigned int left = microseconds;
    while (usleep(left) != 0 && errno == EINTR) {
        const auto remaining = duration_cast<std::chrono::microseconds>(end - steady_clock::now());
        if (remaining.count() <= 0) {
            return;
        }
        left = static_cast<unsigned int>(remaining.count());
    }
}
