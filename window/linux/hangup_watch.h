#pragma once
// While capture runs, pktraise reads nothing from its desktop, so a desktop that goes away would
// only be noticed at the next match. This watch notices it at once.

// From now on, as soon as the peer of the socket fd hangs up, message is written to standard
// error and the process ends with status 1 (from a SIGIO handler, so even while it is blocked
// elsewhere). A few sockets may be watched at once (a desktop may depend on a compositor and a
// message bus), each with its own message; message must stay valid. Only sockets that receive
// nothing while watched belong here: each arrival raises the signal, and the signal interrupts
// whatever the process is waiting in.
void end_on_hangup(int fd, const char* message);

// write(2)s all of text to standard error: what a signal handler may do.
void write_to_stderr(const char* text);
