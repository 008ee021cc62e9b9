#include "common/steady_clock.h"

#ifdef _WIN32
#include <windows.h>

int64_t steady_now_ms() {
    return static_cast<int64_t>(GetTickCount64());
}
#else
#include <chrono>

int64_t steady_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
#endif
