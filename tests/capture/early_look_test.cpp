// The early look's two decisions: which sightings of a match are one frame's (so that it is acted
// on once), and when a flood makes it stand aside and a quiet link brings it back.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/early_look.h"
#include "capture/match_sightings.h"

namespace {

using frame = std::vector<u_char>;

frame frame_of(char fill, size_t size, char last = 0) {
    frame bytes(size, static_cast<u_char>(fill));
    if (last)
        bytes.back() = static_cast<u_char>(last);
    return bytes;
}

// Each case starts at its own second, far from the others' sightings.
int64_t case_start_us = 1000000000;

struct sighting_step {
    sighting_source from;
    int64_t at_us;       // after the case's start
    char fill;           // the frame's bytes
    size_t length;       // on the wire
    size_t caplen;       // what the source was handed
    bool first_expected; // act on it
};

constexpr sighting_source E = sighting_source::early_look;
constexpr sighting_source C = sighting_source::capture;

struct sightings_case {
    const char* name;
    std::vector<sighting_step> steps;
    bool watching = true;
};

bool sight(const sighting_step& step, const frame& bytes) {
    struct pcap_pkthdr header = {};
    int64_t at = case_start_us + step.at_us;
    header.ts.tv_sec = at / 1000000;
    header.ts.tv_usec = at % 1000000;
    header.len = static_cast<uint32_t>(step.length);
    header.caplen = static_cast<uint32_t>(step.caplen);
    return first_sighting(step.from, &header, bytes.data());
}

// Pairs off whatever a case left pending, well past it: each source's sighting there drops the
// other's older ones, and the two meet each other.
void settle_pending() {
    case_start_us += 10000000;
    set_early_look_watching(true);
    frame bytes = frame_of('z', 64);
    sight({E, 0, 'z', 64, 64, true}, bytes);
    sight({C, 0, 'z', 64, 64, true}, bytes);
    case_start_us += 10000000;
}

// The table is the process's: each test starts and ends with nothing pending and the capture's
// matches not noted, as the matcher's tests expect.
class sightings_test {
  protected:
    static void start() { settle_pending(); }
    static void end() {
        settle_pending();
        set_early_look_watching(false);
    }
};

class sightings : public ::testing::TestWithParam<sightings_case>, sightings_test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override { end(); }
};

class sightings_table : public ::testing::Test, sightings_test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override { end(); }
};

TEST_P(sightings, each_match_is_acted_on_once) {
    set_early_look_watching(GetParam().watching);
    int index = 0;
    for (const sighting_step& step : GetParam().steps) {
        frame bytes = frame_of(step.fill, step.caplen);
        EXPECT_EQ(sight(step, bytes), step.first_expected) << "step " << index;
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    frames, sightings,
    ::testing::Values(
        sightings_case{"early_look_first", {{E, 0, 'a', 60, 60, true}, {C, 3, 'a', 60, 60, false}}},
        sightings_case{"capture_first", {{C, 0, 'a', 60, 60, true}, {E, 2, 'a', 60, 60, false}}},
        // Identical frames each get their action: one sighting pairs with one.
        sightings_case{"identical_frames_paired_one_with_one",
                       {{E, 0, 'a', 60, 60, true},
                        {E, 10, 'a', 60, 60, true},
                        {C, 2, 'a', 60, 60, false},
                        {C, 12, 'a', 60, 60, false},
                        {C, 20, 'a', 60, 60, true}}},
        sightings_case{"one_source_twice_is_two_frames",
                       {{E, 0, 'a', 60, 60, true}, {E, 1, 'a', 60, 60, true}}},
        sightings_case{"other_bytes_of_the_same_length",
                       {{E, 0, 'a', 60, 60, true}, {C, 1, 'b', 60, 60, true}}},
        sightings_case{"other_length", {{E, 0, 'a', 60, 60, true}, {C, 1, 'a', 61, 61, true}}},
        // The sockets stamp a frame each on its own; a loaded machine can part them by more than
        // microseconds, never by the window.
        sightings_case{"within_the_window",
                       {{E, 0, 'a', 60, 60, true}, {C, sighting_window_us, 'a', 60, 60, false}}},
        sightings_case{"beyond_the_window",
                       {{E, 0, 'a', 60, 60, true}, {C, sighting_window_us + 1, 'a', 60, 60, true}}},
        sightings_case{"capture_behind_the_early_look",
                       {{C, sighting_window_us, 'a', 60, 60, true}, {E, 0, 'a', 60, 60, false}}},
        // A long frame: the early look has its first bytes only, the capture all of them.
        sightings_case{
            "long_frame_cut_short_for_the_early_look",
            {{E, 0, 'a', 3000, early_look_snapshot, true}, {C, 1, 'a', 3000, 3000, false}}},
        // The capture's older sightings are past the early look once it sees a later frame, and
        // the other way round: a frame seen later cannot pair with them.
        sightings_case{"passed_sightings_dropped",
                       {{C, 0, 'a', 60, 60, true},
                        {E, sighting_window_us + 10, 'b', 60, 60, true},
                        {E, 5, 'a', 60, 60, true}}},
        // While the early look is aside the capture notes nothing, but its pending sightings
        // are still met.
        sightings_case{"aside_capture_notes_nothing",
                       {{C, 0, 'a', 60, 60, true}, {E, 1, 'a', 60, 60, true}},
                       false},
        sightings_case{
            "aside_capture_notes_nothing_beside_pending",
            {{E, 0, 'b', 60, 60, true}, {C, 1, 'a', 60, 60, true}, {E, 2, 'a', 60, 60, true}},
            false},
        sightings_case{"aside_early_sightings_still_met",
                       {{E, 0, 'a', 60, 60, true}, {C, 1, 'a', 60, 60, false}},
                       false}),
    [](const ::testing::TestParamInfo<sightings_case>& info) { return info.param.name; });

// The early look's sightings of frames the capture then dropped would otherwise pile up.
TEST_F(sightings_table, full_table_forgets_its_oldest) {
    frame oldest = frame_of('a', 60), other = frame_of('b', 60);
    for (int others : {1023, 1024}) {
        settle_pending();
        set_early_look_watching(true);
        EXPECT_TRUE(sight({E, 0, 'a', 60, 60, true}, oldest));
        for (int i = 1; i <= others; ++i)
            sight({E, i, 'b', 60, 60, true}, other);
        // Held beside 1023 others; forgotten for the 1024th.
        EXPECT_EQ(sight({C, 1, 'a', 60, 60, false}, oldest), others == 1024) << others;
    }
}

TEST(early_look_pace, stands_aside_beyond_the_flood_frames_of_a_period) {
    early_look_pace pace;
    EXPECT_FALSE(pace.flooded(early_look_flood_frames - 50, 0));
    EXPECT_FALSE(pace.flooded(50, early_look_period_ms - 1));
    EXPECT_TRUE(pace.flooded(1, early_look_period_ms - 1));

    early_look_pace periods;
    // The same frames spread over two periods are no flood.
    EXPECT_FALSE(periods.flooded(early_look_flood_frames, 0));
    EXPECT_FALSE(periods.flooded(early_look_flood_frames, early_look_period_ms));
}

TEST(early_look_pace, looks_again_after_a_quiet_second) {
    early_look_pace pace;
    ASSERT_TRUE(pace.flooded(early_look_flood_frames + 1, 0));
    // The first look only takes the count to compare with.
    EXPECT_FALSE(pace.quiet(100000, 100));
    EXPECT_FALSE(pace.quiet(100000, 1099));
    // A second with as many frames as the quiet rate allows is still busy.
    EXPECT_FALSE(pace.quiet(100000 + early_look_quiet_frames_per_second, 1100));
    EXPECT_TRUE(pace.quiet(100000 + 2 * early_look_quiet_frames_per_second - 1, 2100));
    // Looking again, it counts afresh.
    EXPECT_FALSE(pace.flooded(early_look_flood_frames, 2150));
    EXPECT_TRUE(pace.flooded(1, 2160));
}

} // namespace
