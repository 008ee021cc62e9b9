#pragma once
// The test clients' command input: one command per line on standard input, read whenever poll()
// says there is some, so that a client can watch its display at the same time.
#include <unistd.h>

#include <string>

// Reads what standard input holds and runs command() on every complete line; false at its end.
template <typename Command> bool take_stdin_commands(Command command) {
    static std::string pending;
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        command(line);
    }
    return true;
}
