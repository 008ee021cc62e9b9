#pragma once
// While capture runs, pktraise reads nothing from its desktop, so a desktop that goes away would
// only be noticed at the next match. This watch notices it at once.

// From now on, as soon as the peer of the socket fd hangs up, message is written to standard
// error and the process ends with status 1 (from a SIGIO handler, so even while it is blocked
// elsewhere). One socket per process; message must stay valid.
void end_on_hangup(int fd, const char* message);
