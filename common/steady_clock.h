#pragma once
// Milliseconds of a steady clock, for bounded waits and the pacing of reports.
#include <cstdint>

int64_t steady_now_ms();
