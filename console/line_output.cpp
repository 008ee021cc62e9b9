#include "console/line_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/steady_clock.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "console/signal_end.h"
#endif

namespace {

// What waits while a stream blocks: about 2,600 "activate window" lines beyond what a pipe holds.
// The batch the thread is writing can hold as much again.
constexpr size_t queue_limit = 64 * 1024;

#ifdef _WIN32
// mingw's C++ library has no threads of its own here: Win32's.
class guarded {
  public:
    guarded() {
        InitializeCriticalSection(&section);
        InitializeConditionVariable(&changed);
    }
    void lock() { EnterCriticalSection(&section); }
    void unlock() { LeaveCriticalSection(&section); }
    // Locked: waits until woken or timeout_ms passed, -1 for no limit.
    void wait(int timeout_ms) {
        SleepConditionVariableCS(&changed, &section,
                                 timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    }
    void wake_all() { WakeAllConditionVariable(&changed); }

  private:
    CRITICAL_SECTION section;
    CONDITION_VARIABLE changed;
};

#else
class guarded {
  public:
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    void wait(int timeout_ms) {
        if (timeout_ms < 0)
            changed.wait(mutex);
        else
            changed.wait_for(mutex, std::chrono::milliseconds(timeout_ms));
    }
    void wake_all() { changed.notify_all(); }

  private:
    std::mutex mutex;
    std::condition_variable_any changed;
};

#endif

struct stream_queue {
    explicit stream_queue(int descriptor) : fd(descriptor) {}
    const int fd;
    guarded guard;
    std::string queued;    // whole lines not yet taken by the thread
    uint64_t left_out = 0; // lines that did not fit since the last report
    bool writing = false;  // the thread holds a batch
    bool started = false;
    bool failure_reported = false;
};

// Never destroyed: the threads use them until the process ends.
stream_queue& output_queue() {
    static stream_queue* queue = new stream_queue(1);
    return *queue;
}

stream_queue& error_queue() {
    static stream_queue* queue = new stream_queue(2);
    return *queue;
}

void queue_line(stream_queue& queue, std::string line);

void queue_formatted(stream_queue& queue, const char* format, va_list arguments) {
    char text[512];
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    if (static_cast<size_t>(length) < sizeof text) {
        queue_line(queue, std::string(text, static_cast<size_t>(length)));
        return;
    }
    std::string long_text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(long_text.data(), long_text.size(), format, arguments);
    long_text.pop_back();
    queue_line(queue, std::move(long_text));
}

#ifdef _WIN32
// 0, or the errno of the write that failed.
int write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        int written = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (written < 0)
            return errno;
        done += static_cast<size_t>(written);
    }
    return 0;
}
#else
int write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written >= 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Another program made the shared descriptor non-blocking: wait as a write would.
            pollfd writable = {fd, POLLOUT, 0};
            poll(&writable, 1, -1);
            continue;
        }
        // A closed pipe ends the process as a plain write would have, also where SIGPIPE was
        // ignored.
        if (errno == EPIPE)
            end_by_default_action(SIGPIPE);
        return errno;
    }
    return 0;
}
#endif

void write_queued(stream_queue& queue) {
    std::string batch;
    for (;;) {
        queue.guard.lock();
        while (queue.queued.empty())
            queue.guard.wait(-1);
        batch.swap(queue.queued);
        queue.writing = true;
        queue.guard.unlock();

        int error = write_all(queue.fd, batch);
        batch.clear();

        queue.guard.lock();
        uint64_t left_out = error == 0 ? std::exchange(queue.left_out, 0) : 0;
        bool first_failure = error != 0 && !queue.failure_reported;
        queue.failure_reported = queue.failure_reported || first_failure;
        queue.guard.unlock();

        // Standard error has nobody to tell about its own trouble. The reports are queued
        // before this batch counts as written, so that a flush waits for them too.
        if (&queue != &error_queue() && left_out)
            report_without_waiting("pktraise: %llu lines did not fit while standard output was "
                                   "blocked and were left out\n",
                                   static_cast<unsigned long long>(left_out));
        if (&queue != &error_queue() && first_failure)
            report_without_waiting("pktraise: cannot write to standard output (%s): its lines "
                                   "are lost, the raises go on\n",
                                   std::strerror(error));

        queue.guard.lock();
        queue.writing = false;
        queue.guard.wake_all();
        queue.guard.unlock();
    }
}

#ifdef _WIN32
DWORD WINAPI thread_main(LPVOID queue) {
    write_queued(*static_cast<stream_queue*>(queue));
    return 0;
}

void start_writer(stream_queue& queue) {
    HANDLE thread = CreateThread(nullptr, 0, thread_main, &queue, 0, nullptr);
    if (thread)
        CloseHandle(thread);
}
#else
void start_writer(stream_queue& queue) {
    std::thread(write_queued, std::ref(queue)).detach();
}
#endif

void flush_at_exit() {
    flush_queued_lines(1000);
}

#ifndef _WIN32
thread_local bool lines_at_once = false;

// The bytes of text the stream took at once: a pipe or socket with room takes them without
// waiting; one that is full, a terminal or a file (which have no such write) take none here.
size_t write_without_waiting(int fd, const std::string& text) {
    iovec part = {const_cast<char*>(text.data()), text.size()};
    ssize_t written = pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
    return written > 0 ? static_cast<size_t>(written) : 0;
}
#endif

void queue_line(stream_queue& queue, std::string line) {
    queue.guard.lock();
    if (!queue.started) {
        queue.started = true;
        static bool flush_registered = false;
        if (!flush_registered) {
            flush_registered = true;
            std::atexit(flush_at_exit);
        }
        start_writer(queue);
    }
#ifndef _WIN32
    // Only with nothing before it, so that the lines stay in order; what the stream did not take
    // goes to the thread as any line.
    if (lines_at_once && queue.queued.empty() && !queue.writing && queue.left_out == 0) {
        size_t written = write_without_waiting(queue.fd, line);
        if (written == line.size()) {
            queue.guard.unlock();
            return;
        }
        line.erase(0, written);
    }
#endif
    if (queue.queued.size() + line.size() <= queue_limit)
        queue.queued += line;
    else
        ++queue.left_out;
    queue.guard.wake_all();
    queue.guard.unlock();
}

// Locked waits until queue holds nothing unwritten or deadline_ms came; true when it does not.
bool drained_by(stream_queue& queue, int64_t deadline_ms) {
    queue.guard.lock();
    for (;;) {
        bool drained = queue.queued.empty() && !queue.writing;
        int64_t left = deadline_ms - steady_now_ms();
        if (drained || left <= 0) {
            queue.guard.unlock();
            return drained;
        }
        queue.guard.wait(static_cast<int>(left));
    }
}

} // namespace

void print_line_without_waiting(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    queue_formatted(output_queue(), format, arguments);
    va_end(arguments);
}

void report_without_waiting(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    queue_formatted(error_queue(), format, arguments);
    va_end(arguments);
}

void write_lines_at_once_on_this_thread() {
#ifndef _WIN32
    lines_at_once = true;
#endif
}

bool flush_queued_lines(int timeout_ms) {
    int64_t deadline = steady_now_ms() + timeout_ms;
    // Standard output first: its thread may still have a report for standard error.
    bool output = drained_by(output_queue(), deadline);
    return drained_by(error_queue(), deadline) && output;
}
