#include "window/raise_worker.h"

#include <atomic>

#include "common/pause.h"
#include "window/window_control.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace {

// Set by a request, cleared by the thread as it takes it: many requests, one raise.
std::atomic<bool> requested{false};
// True from before the thread looks at `requested` until its raise is over.
std::atomic<bool> raising{false};
std::atomic<bool> stopping{false};
bool started = false;

#ifdef _WIN32
HANDLE wake_event = nullptr;
HANDLE thread = nullptr;

void wake() {
    SetEvent(wake_event);
}

// The Windows desktop needs no serving: the thread only waits to be woken.
void wait_for_wake() {
    WaitForSingleObject(wake_event, INFINITE);
}
#else
int wake_fd = -1;
std::thread thread;

void wake() {
    const uint64_t one = 1;
    while (write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void wait_for_wake() {
    serve_desktop_until(wake_fd);
    uint64_t count = 0;
    while (read(wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}
#endif

void run() {
    for (;;) {
        wait_for_wake();
        raising = true;
        if (requested.exchange(false)) {
            raise_target();
        }
        raising = false;
        // A stop lets the raises asked for before it happen first.
        if (stopping && !requested) {
            return;
        }
    }
}

#ifdef _WIN32
DWORD WINAPI thread_main(LPVOID) {
    run();
    return 0;
}
#endif

} // namespace

void start_raise_worker() {
    if (started) {
        return;
    }
    started = true;
#ifdef _WIN32
    wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, thread_main, nullptr, 0, nullptr);
#else
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread = std::thread(run);
#endif
}

void request_raise() {
    start_raise_worker();
    requested = true;
    wake();
}

void wait_raises_done() {
    // `requested` first: the thread sets `raising` before it clears `requested`.
    while (requested || raising) {
        pause_microseconds(1000);
    }
}

void stop_raise_worker() {
    if (!started) {
        return;
    }
    stopping = true;
    wake();
#ifdef _WIN32
    WaitForSingleObject(thread, INFINITE);
#else
    thread.join();
#endif
    started = false;
}
