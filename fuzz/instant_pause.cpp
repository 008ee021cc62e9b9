// The countdown pick waits five seconds in whole-second pauses; the command-line fuzzer runs
// the program thousands of times, so here a pause only keeps its contract (at most 999,999 µs)
// and returns at once.
#include "common/pause.h"

#include <cstdlib>

void pause_microseconds(unsigned int microseconds) {
    if (microseconds > 999999)
        std::abort();
}
