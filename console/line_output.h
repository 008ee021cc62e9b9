#pragma once
// Console lines that never hold up their caller: the capture and the raises go on while nobody
// reads standard output (a pager waiting, Ctrl-S in the terminal, a stalled pipe). Each stream has
// a thread of its own that writes what was queued, in order and at once while the stream takes
// it. While it blocks, lines wait in a bounded queue; those that do not fit are counted and
// reported on standard error once writing works again. A write error is reported once on standard
// error with its reason. A closed pipe ends the process, as a plain write would (SIGPIPE).

// Queues one formatted line (the format ends in "\n") for standard output; returns at once.
void print_line_without_waiting(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for standard error.
void report_without_waiting(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From now on the calling thread's lines are written by it, at once, when nothing waits before
// them and the stream takes them without waiting (on Linux a pipe or socket with room); others
// go through the thread as before. For a thread whose lines are few and wanted without the
// thread's wake-up: a match on a quiet link.
void write_lines_at_once_on_this_thread();

// Waits up to timeout_ms for the lines queued so far on both streams to be written; true when
// they all were. The process end waits so too (at most 1 s).
bool flush_queued_lines(int timeout_ms);
