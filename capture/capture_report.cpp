#include "capture/capture_report.h"

#include <atomic>
#include <cstdint>

#include "common/steady_clock.h"
#include "console/line_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "console/signal_end.h"
#endif

namespace {

// Written by the capture thread alone; read by the report's.
std::atomic<uint64_t> frames_captured{0};
std::atomic<uint64_t> frames_matched{0};

pcap_t* watched = nullptr;
int buffer_size_kib = 0;

constexpr int check_interval_ms = 1000;
constexpr int64_t report_interval_ms = 5000;

// The kernel's drop count, as 64 bits: the library's counter is 32 bits and wraps.
struct drop_count {
    bool read = false;
    uint32_t last_raw = 0;
    uint64_t total = 0;
    uint64_t unreported = 0;
    bool reported = false;
    int64_t reported_at_ms = 0;
};
drop_count drops;

bool update_drops() {
    struct pcap_stat statistics = {};
    if (pcap_stats(watched, &statistics) < 0)
        return false;
    uint32_t grown = static_cast<uint32_t>(statistics.ps_drop - drops.last_raw);
    drops.last_raw = statistics.ps_drop;
    drops.total += grown;
    drops.unreported += grown;
    drops.read = true;
    return true;
}

void report_new_drops(int64_t now_ms) {
    if (!update_drops() || drops.unreported == 0)
        return;
    if (drops.reported && now_ms - drops.reported_at_ms < report_interval_ms)
        return;
    report_without_waiting("pktraise: the kernel dropped %llu frames %s, which pktraise did not "
                           "take in time: a match among them may have been missed. A larger "
                           "capture buffer helps (-B KiB, now %d).\n",
                           static_cast<unsigned long long>(drops.unreported),
                           drops.reported ? "since the last report" : "since the capture started",
                           buffer_size_kib);
    drops.unreported = 0;
    drops.reported = true;
    drops.reported_at_ms = now_ms;
}

void write_summary() {
    // The lines of the matches come first, if standard output takes them.
    flush_queued_lines(500);
    if (update_drops() || drops.read)
        report_without_waiting("pktraise: %llu frames captured, %llu matched, %llu dropped by the "
                               "kernel\n",
                               static_cast<unsigned long long>(frames_captured.load()),
                               static_cast<unsigned long long>(frames_matched.load()),
                               static_cast<unsigned long long>(drops.total));
    else
        report_without_waiting("pktraise: %llu frames captured, %llu matched\n",
                               static_cast<unsigned long long>(frames_captured.load()),
                               static_cast<unsigned long long>(frames_matched.load()));
    flush_queued_lines(500);
}

#ifdef _WIN32
// The statistics and the summary may not run at once.
CRITICAL_SECTION reading;

DWORD WINAPI watch(LPVOID) {
    for (;;) {
        Sleep(check_interval_ms);
        EnterCriticalSection(&reading);
        report_new_drops(steady_now_ms());
        LeaveCriticalSection(&reading);
    }
}

// On the console's own thread; returning FALSE lets the default handler end the process with
// the status it always had.
BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        EnterCriticalSection(&reading);
        write_summary();
    }
    return FALSE;
}

void start_watching() {
    InitializeCriticalSection(&reading);
    HANDLE thread = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
#else
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
int stop_fd = -1;
std::atomic<int> stop_signal{0};

// Only what is safe in a signal handler: the report's thread does the rest.
void on_ending_signal(int number) {
    int saved = errno;
    stop_signal = number;
    const uint64_t one = 1;
    if (write(stop_fd, &one, sizeof one) < 0) {
    }
    errno = saved;
}

void watch() {
    pollfd stop = {stop_fd, POLLIN, 0};
    for (;;) {
        poll(&stop, 1, check_interval_ms);
        if (int number = stop_signal.load()) {
            write_summary();
            end_by_default_action(number);
        }
        report_new_drops(steady_now_ms());
    }
}

void start_watching() {
    stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int number : ending_signals) {
        struct sigaction previous = {};
        sigaction(number, nullptr, &previous);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = on_ending_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
    std::thread(watch).detach();
}
#endif

} // namespace

void count_frame(bool matched) {
    // One writer: a plain load and store, no locked read-modify-write per frame.
    frames_captured.store(frames_captured.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    if (matched)
        frames_matched.store(frames_matched.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
}

uint64_t frames_captured_so_far() {
    return frames_captured.load(std::memory_order_relaxed);
}

void start_capture_report(pcap_t* handle, int buffer_kib) {
    watched = handle;
    buffer_size_kib = buffer_kib;
    update_drops();
    start_watching();
}
