/*
 * Restores the default action, unblocks the signal in this thread and raises it; `_exit` catches a
 * return.
 */
#include "console/signal_end.h"

#include <csignal>

#include <pthread.h>
#include <unistd.h>

void end_by_default_action(int number) {
    std::signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    _exit(128 + number);
}
