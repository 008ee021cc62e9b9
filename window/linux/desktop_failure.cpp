#include "window/linux/desktop_failure.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "common/steady_clock.h"
#include "console/line_output.h"
#include "console/signal_end.h"

namespace {

std::atomic<void (*)()> undo_hook{nullptr};
std::once_flag undone;

void undo_once() {
    std::call_once(undone, [] {
        if (void (*undo)() = undo_hook.load()) {
            undo();
        }
    });
}

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// A handler of the program's own, once it has the signal, ends the process itself within this.
constexpr int handler_end_limit_ms = 3000;

// Waits for the ending signals, which every other thread has blocked, undoes, and then hands the
// signal on: to the handler the program installed for it (the capture's summary), which ends the
// process its own way, or else to the default action, which ends it as the signal would have.
void watch_ending_signals(sigset_t set) {
    int number = 0;
    sigwait(&set, &number);
    undo_once();
    struct sigaction current = {};
    sigaction(number, nullptr, &current);
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) {
        end_by_default_action(number);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    std::this_thread::sleep_for(std::chrono::milliseconds(handler_end_limit_ms));
    _exit(128 + number);
}

} // namespace

// The lines queued before the failure (a match's "activate window") come out before it, unless
// standard output stays blocked this long.
constexpr int queued_lines_limit_ms = 500;

void desktop_failed(const std::string& message) {
    flush_queued_lines(queued_lines_limit_ms);
    const std::string line = "pktraise: " + message;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    undo_once();
    _exit(1);
}

int64_t desktop_now_ms() {
    return steady_now_ms();
}

void leave_desktop_with(void (*undo)()) {
    undo_hook = undo;
    std::atexit(undo_once);
    // Blocked here, in the thread that chooses the desktop before any other is started, so that
    // every thread started later has them blocked too and only the watcher receives them.
    sigset_t set;
    sigemptyset(&set);
    for (int number : ending_signals) {
        sigaddset(&set, number);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch_ending_signals, set).detach();
}
