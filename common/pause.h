#pragma once
// The runtime library's microsecond sleep (at most 999,999 µs), resumed when a signal cuts it
// short.
void pause_microseconds(unsigned int microseconds);
