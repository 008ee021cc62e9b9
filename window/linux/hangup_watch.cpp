#include "window/linux/hangup_watch.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

int watched_fd = -1;
const char* hangup_message = "";

void write_all(const char* text) {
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

// SIGIO comes whenever the socket becomes readable; only a hang-up ends the process.
void on_socket_ready(int) {
    const int saved_errno = errno;
    pollfd fd{watched_fd, POLLRDHUP, 0};
    if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
        write_all(hangup_message);
        _exit(1);
    }
    errno = saved_errno;
}

} // namespace

void end_on_hangup(int fd, const char* message) {
    watched_fd = fd;
    hangup_message = message;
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
