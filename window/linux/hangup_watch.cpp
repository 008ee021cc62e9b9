#include "window/linux/hangup_watch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int most_watched = 4;

struct Watched {
    int fd;
    const char* message;
};
Watched watched[most_watched];
volatile sig_atomic_t watched_count = 0;

} // namespace

void write_to_stderr(const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

namespace {

// SIGIO comes whenever a socket becomes readable; only a hang-up ends the process.
void on_socket_ready(int) {
    const int saved_errno = errno;
    for (int i = 0; i < watched_count; ++i) {
        pollfd fd{watched[i].fd, POLLRDHUP, 0};
        if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
            write_to_stderr(watched[i].message);
            _exit(1);
        }
    }
    errno = saved_errno;
}

} // namespace

void end_on_hangup(int fd, const char* message) {
    if (watched_count == most_watched) {
        // A programming error: every desktop watches a fixed, small number of sockets.
        std::fprintf(stderr, "pktraise: internal error: more than %d sockets to watch\n",
                     most_watched);
        std::abort();
    }
    watched[watched_count] = {fd, message};
    watched_count = watched_count + 1;
    struct sigaction action {};
    action.sa_handler = on_socket_ready;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGIO, &action, nullptr);
    fcntl(fd, F_SETOWN, getpid());
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
    // A peer that went before the watch began sends no signal any more.
    on_socket_ready(SIGIO);
}
