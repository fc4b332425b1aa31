// The song as it is heard: the estimate of the frame at the loudspeaker from the output's
// stamps, the view replayed from the tick records, and the output callback that renders ahead.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "playback.h"
#include "player/music_clock.h"

namespace {

constexpr std::int64_t ms = 1000000; // in ns
constexpr std::int64_t t0 = 1000 * ms;

struct stamp {
    std::int64_t handed, frames, at_ns;
};

struct heard_case {
    const char* name;
    int latency;
    std::vector<stamp> stamps;                          // in order, before the reads
    std::vector<std::pair<std::int64_t, double>> reads; // ns, the frame heard then
};

TEST(HeardClock, frame_heard_from_the_outputs_stamps) {
    // clang-format off
    const heard_case cases[] = {
        {"nothing handed yet", 2048, {}, {{t0, 0.0}}},
        {"the last callback's frames less the latency", 2048, {{10240, 1024, t0}}, {{t0, 8192.0}}},
        {"plus the time since it", 2048, {{10240, 1024, t0}}, {{t0 + 10 * ms, 8192.0 + 441.0}}},
        {"a stalled output holds after one callback's frames", 2048, {{10240, 1024, t0}},
         {{t0 + 20 * ms, 8192.0 + 882.0}, {t0 + 500 * ms, 8192.0 + 1024.0}, {t0 + 5000 * ms, 9216.0}}},
        {"never past what was handed", 0, {{10240, 1024, t0}}, {{t0, 10240.0}, {t0 + 30 * ms, 10240.0}}},
        {"a read before the stamp's time counts none of it", 2048, {{10240, 1024, t0}},
         {{t0 - 5 * ms, 8192.0}}},
    };
    // clang-format on
    for (const heard_case& c : cases) {
        SCOPED_TRACE(c.name);
        music_clock_reset();
        music_output_latency = c.latency;
        for (const stamp& s : c.stamps) music_clock_stamp(s.handed, s.frames, s.at_ns);
        for (const auto& [at, frame] : c.reads) EXPECT_NEAR(music_heard_frame(at), frame, 0.5);
    }
    // A callback that comes late after the estimate ran on: the estimate waits, never back.
    music_clock_reset();
    music_output_latency = 2048;
    music_clock_stamp(10240, 1024, t0);
    EXPECT_NEAR(music_heard_frame(t0 + 23 * ms), 9206.3, 0.5);
    music_clock_stamp(11264, 1024, t0 + 30 * ms); // says 9216 at its start
    EXPECT_NEAR(music_heard_frame(t0 + 30 * ms), 9216.0, 0.5);
    music_clock_stamp(12288, 1024, t0 + 31 * ms); // early: says 10240 - 0
    EXPECT_NEAR(music_heard_frame(t0 + 31 * ms), 10240.0, 0.5);
    music_clock_stamp(13312, 1024, t0 + 60 * ms);
    EXPECT_GE(music_heard_frame(t0 + 40 * ms), 10240.0);
    // A shorter callback that would put the estimate back: it holds instead.
    music_clock_reset();
    music_clock_stamp(10240, 1024, t0);
    EXPECT_NEAR(music_heard_frame(t0 + 20 * ms), 9074.0, 0.5);
    music_clock_stamp(10752, 512, t0 + 20 * ms); // says 8704
    EXPECT_NEAR(music_heard_frame(t0 + 20 * ms), 9074.0, 0.5);
    music_output_latency = 0;
    music_clock_reset();
}

TEST(HeardClock, the_view_replays_each_tick_up_to_the_frame) {
    music_clock_reset();
    music_view view;
    EXPECT_EQ(view.songpos, -37);
    EXPECT_EQ(view.age[5], music_initial_age);
    music_clock_tick(0, 0, 1u << 5);
    music_clock_tick(882, 0, 0);
    music_clock_tick(1764, 1, 1u << 7);
    music_view_advance(view, 881.0);
    EXPECT_EQ(view.songpos, 0);
    EXPECT_EQ(view.age[5], 0);
    EXPECT_EQ(view.age[7], music_initial_age + 1);
    music_view_advance(view, 1763.9);
    EXPECT_EQ(view.age[5], 1);
    EXPECT_EQ(view.songpos, 0);
    music_view_advance(view, 5000.0);
    EXPECT_EQ(view.songpos, 1);
    EXPECT_EQ(view.age[5], 2);
    EXPECT_EQ(view.age[7], 0);
    // Each tick once: again at the same frame changes nothing.
    music_view_advance(view, 5000.0);
    EXPECT_EQ(view.age[5], 2);
    music_clock_reset();
}

mod_desc kick_song() {
    mod_desc d = playback_song();
    d.samples[18] = playback_saw(2048, 100);
    d.samples[1] = playback_saw(512, 64);
    for (int r = 0; r < 64; r += 4) d.cells.push_back({0, r, 0, 18, mod_period(12), 0, 0});
    d.cells.push_back({0, 0, 1, 1, mod_period(24), 0, 0});
    return d;
}

// Rendering ahead changes nothing in the sound: the output is the song as one callback after
// another renders it, and each tick is recorded at the output frame where it is heard.
TEST(HeardClock, the_output_renders_ahead_without_changing_the_sound) {
    ASSERT_EQ(playback_start(kick_song()), 1);
    const std::vector<std::int16_t> direct = playback_render(40 * 1024);
    const std::vector<long long> direct_ticks = ticks_seen.ticks;
    ASSERT_EQ(playback_start(kick_song()), 1);
    music_tick_observer = nullptr;
    std::vector<std::int16_t> ahead;
    std::int16_t block[1024 * 2];
    for (int b = 0; b < 30; ++b) {
        music_output_callback(nullptr, reinterpret_cast<std::uint8_t*>(block), sizeof block);
        ahead.insert(ahead.end(), block, block + 2048);
    }
    ASSERT_EQ(ahead.size(), 30u * 2048u);
    EXPECT_TRUE(std::equal(ahead.begin(), ahead.end(), direct.begin()));
    // Ticks are known music_ahead_frames past what was handed.
    music_view view, expected;
    music_view_advance(view, 30 * 1024 + music_ahead_frames - 1);
    int ticks = 0;
    for (long long t : direct_ticks) ticks += t <= 30 * 1024 + music_ahead_frames - 1;
    EXPECT_EQ(ticks, (30 * 1024 + music_ahead_frames - 1) / 882 + 1);
    EXPECT_EQ(view.songpos, (ticks - 1) / 6);
    // The stamp: 30 callbacks handed.
    music_output_latency = 1024;
    EXPECT_NEAR(music_heard_frame(music_clock_now_ns()), 29 * 1024, 1024);
    music_output_latency = 0;
}

} // namespace
