#pragma once
// The early look: a second handle on the capture's device that hands each frame over as it
// arrives (immediate mode), so that a match on a quiet link is acted on within a fraction of a
// millisecond rather than when the kernel closes its block (up to 1 ms later). The capture proper
// stays what it is: every frame, the counts, the drop reports. The early look only acts sooner
// on the matches it sees; match_sightings.h keeps each match to one action.
//
// Immediate mode wakes the process for every frame, which a flood makes costly; so once the early
// look sees a flood it stands aside (its kernel filter refuses every frame, which costs the
// kernel next to nothing) and the blocks take the flood alone; it looks again once the capture
// counts a quiet second. Linux only: the Windows driver already hands each frame over at once.
#include <cstdint>
#include <string>

#include <pcap/pcap.h>

// Frames the early look may see in early_look_period_ms before it stands aside, and the most the
// capture may count in a second for it to look again.
constexpr int early_look_period_ms = 100;
constexpr int early_look_flood_frames = 200;
constexpr int early_look_quiet_frames_per_second = 500;

#ifdef _WIN32
inline void open_early_look(const std::string&, const std::string&, bpf_u_int32) {}
inline void start_early_look() {}
#else
// Opens the early look on device_name with the capture's filter. Where that fails (a library
// without immediate mode, the kernel's memory) the capture goes on without it, as before.
void open_early_look(const std::string& device_name, const std::string& filter,
                     bpf_u_int32 netmask);

// Starts its thread, if it was opened. The raise worker must be running.
void start_early_look();
#endif

// The early look's decision, apart for its tests: whether it stands aside (true) or looks, given
// what it saw. Time in milliseconds of a steady clock.
class early_look_pace {
  public:
    // While looking: the frames it was handed, as they come. True: stand aside now.
    bool flooded(int frames, int64_t now_ms);
    // While aside: the capture's frame count so far. True: look again now.
    bool quiet(uint64_t captured, int64_t now_ms);

  private:
    int64_t period_start_ms_ = 0;
    int period_frames_ = 0;
    bool aside_ = false;
    bool counting_ = false; // aside, with a count to compare with
    int64_t checked_ms_ = 0;
    uint64_t captured_at_check_ = 0;
};
