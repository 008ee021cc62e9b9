#include "capture/early_look.h"

#include <cerrno>
#include <cstdint>
#include <thread>

#include <poll.h>

#include "capture/capture_report.h"
#include "capture/match_sightings.h"
#include "capture/packet_matcher.h"
#include "common/pause.h"
#include "common/steady_clock.h"
#include "console/line_output.h"
#include "window/window_control.h"

namespace {

// Small: it holds only what comes between two wake-ups on a quiet link; what it cannot hold the
// capture proper still has.
constexpr int early_look_buffer_bytes = 256 * 1024;
// While aside, how often the thread wakes to see whether the link is quiet again.
constexpr int aside_wake_ms = 100;

pcap_t* early = nullptr;
struct bpf_program look_program;
// One instruction: take no frame.
struct bpf_insn refuse_all[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
struct bpf_program aside_program = {1, refuse_all};

int frames_this_dispatch = 0;

void on_early_frame(u_char*, const struct pcap_pkthdr* header, const u_char* bytes) {
    ++frames_this_dispatch;
    // A frame cut short is the capture's to decide unless the match lies in what came.
    if (holds_capture_string(header, bytes) &&
        first_sighting(sighting_source::early_look, header, bytes))
        activate_process();
}

void look() {
    // Its lines are few (it stands aside in a flood) and wanted at once.
    write_lines_at_once_on_this_thread();
    early_look_pace pace;
    bool looking = true;
    // Non-blocking reads after our own wait: the library's reads in immediate mode would wait
    // for a frame however long, and aside none comes.
    pollfd readable = {pcap_get_selectable_fd(early), POLLIN, 0};
    for (;;) {
        if (poll(&readable, 1, looking ? -1 : aside_wake_ms) < 0 && errno != EINTR)
            break;
        frames_this_dispatch = 0;
        // A failed read ends the early look alone; the capture goes on. A link that went down
        // is no failure: the library reads the socket's error and goes on, as the capture does.
        if (pcap_dispatch(early, -1, on_early_frame, nullptr) < 0 || (readable.revents & POLLNVAL))
            break;
        // Should an error stay pending, the next wait must not return at once, and again.
        if ((readable.revents & (POLLERR | POLLHUP)) && frames_this_dispatch == 0)
            pause_microseconds(aside_wake_ms * 1000);
        int64_t now = steady_now_ms();
        if (looking && pace.flooded(frames_this_dispatch, now)) {
            if (pcap_setfilter(early, &aside_program) < 0)
                break;
            looking = false;
            set_early_look_watching(false);
        } else if (!looking && pace.quiet(frames_captured_so_far(), now)) {
            // The capture notes its matches before the early look sees frames again, so that a
            // frame both see is acted on once.
            set_early_look_watching(true);
            if (pcap_setfilter(early, &look_program) < 0)
                break;
            looking = true;
        }
    }
    set_early_look_watching(false);
    pcap_close(early);
}

} // namespace

void open_early_look(const std::string& device_name, const std::string& filter,
                     bpf_u_int32 netmask) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_create(device_name.c_str(), error);
    if (!handle)
        return;
    // Promiscuous as the capture; no read timeout, as the reads do not wait.
    bool opened = pcap_set_snaplen(handle, early_look_snapshot) == 0 &&
                  pcap_set_promisc(handle, 1) == 0 &&
                  pcap_set_buffer_size(handle, early_look_buffer_bytes) == 0 &&
                  pcap_set_immediate_mode(handle, 1) == 0 && pcap_activate(handle) >= 0 &&
                  pcap_setnonblock(handle, 1, error) == 0 && pcap_get_selectable_fd(handle) >= 0 &&
                  pcap_compile(handle, &look_program, filter.c_str(), 1, netmask) == 0 &&
                  pcap_setfilter(handle, &look_program) == 0;
    if (!opened) {
        pcap_close(handle);
        return;
    }
    early = handle;
}

void start_early_look() {
    if (!early)
        return;
    set_early_look_watching(true);
    std::thread(look).detach();
}

bool early_look_pace::flooded(int frames, int64_t now_ms) {
    if (now_ms - period_start_ms_ >= early_look_period_ms) {
        period_start_ms_ = now_ms;
        period_frames_ = 0;
    }
    period_frames_ += frames;
    if (period_frames_ <= early_look_flood_frames)
        return false;
    aside_ = true;
    counting_ = false;
    return true;
}

bool early_look_pace::quiet(uint64_t captured, int64_t now_ms) {
    if (!aside_)
        return true;
    if (!counting_ || now_ms - checked_ms_ < 1000) {
        if (!counting_) {
            counting_ = true;
            checked_ms_ = now_ms;
            captured_at_check_ = captured;
        }
        return false;
    }
    uint64_t counted = captured - captured_at_check_;
    checked_ms_ = now_ms;
    captured_at_check_ = captured;
    if (counted >= early_look_quiet_frames_per_second)
        return false;
    aside_ = false;
    period_start_ms_ = now_ms;
    period_frames_ = 0;
    return true;
}
