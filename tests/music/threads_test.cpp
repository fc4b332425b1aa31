// The audio callback on one thread while another reads the song clock, as the demo's frame loop
// does. Run under ThreadSanitizer as well: the two threads share only the published song
// position, the sample_age entries and the heard clock's stamps and tick records, all atomic
// words.

#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "playback.h"
#include "player/music_clock.h"
#include "player/replayer.h"

namespace {

constexpr int kick = 18, clap = 19, unused = 31;

// Four positions of patterns with a kick every four rows and a clap between, notes held on
// two more channels.
mod_desc beat_song() {
    mod_desc d = playback_song();
    d.song_length = 4;
    d.orders = {0, 1, 0, 1};
    d.samples[kick] = playback_saw(2048, 100);
    d.samples[clap] = playback_saw(1024, 20);
    d.samples[1] = playback_saw(512, 64);
    d.samples[3] = playback_saw(512, 50);
    for (int p = 0; p < 2; ++p) {
        for (int r = 0; r < 64; r += 4) {
            d.cells.push_back({p, r, 0, kick, mod_period(12), 0, 0});
            d.cells.push_back({p, r + 2, 1, clap, mod_period(36), 0, 0});
        }
        d.cells.push_back({p, 0, 2, 1, mod_period(24 + p), 4, 0x46});
        d.cells.push_back({p, 32, 3, 3, mod_period(31), 0xA, 0x01});
    }
    return d;
}

struct reader_report {
    long long reads = 0;
    int bad_songpos = 0, position_went_back = 0, unused_age_went_back = 0, negative_age = 0;
    int last_songpos = 0;
};

// A read while a row starts may pair the old or the new position with the old row, row 64 or
// the new row, so any position from -1 (before the first tick) to 3 with any row from 0 to 64.
bool plausible_songpos(int songpos) {
    for (int position = -1; position <= 3; ++position)
        if (songpos - position * 100 >= 0 && songpos - position * 100 <= 64) return true;
    return false;
}

// What the frame loop may see while the song plays.
void read_clock(const std::atomic<bool>& done, reader_report& r) {
    int last_position = -1, last_unused = 0;
    while (!done.load(std::memory_order_acquire)) {
        const int songpos = music_songpos();
        const int position = songpos < 0 ? -1 : songpos / 100;
        if (!plausible_songpos(songpos)) ++r.bad_songpos;
        if (position < last_position) ++r.position_went_back;
        last_position = position;
        const int kick_age = sample_age[kick].load(std::memory_order_relaxed);
        const int clap_age = sample_age[clap].load(std::memory_order_relaxed);
        const int unused_age = sample_age[unused].load(std::memory_order_relaxed);
        if (kick_age < 0 || clap_age < 0 || unused_age < 0) ++r.negative_age;
        if (unused_age < last_unused) ++r.unused_age_went_back;
        last_unused = unused_age;
        ++r.reads;
    }
    r.last_songpos = music_songpos();
}

// The song position after frames frames at speed 6, tempo 125.
int songpos_after(long long frames) {
    const long long ticks = (frames + 881) / 882;
    const long long rows = (ticks + 5) / 6;
    return static_cast<int>((rows - 1) / 64 * 100 + (rows - 1) % 64);
}

TEST(CallbackThread, readers_see_whole_values_while_the_callback_plays) {
    ASSERT_EQ(playback_start(beat_song()), 1);
    music_tick_observer = nullptr;
    constexpr int buffers = 500;
    std::atomic<bool> done{false};
    std::thread sound([&] {
        static std::int16_t stream[1024 * 2];
        for (int b = 0; b < buffers; ++b)
            music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(stream), sizeof stream);
        done.store(true, std::memory_order_release);
    });
    reader_report r;
    read_clock(done, r);
    sound.join();

    EXPECT_GT(r.reads, 0);
    EXPECT_EQ(r.bad_songpos, 0);
    EXPECT_EQ(r.position_went_back, 0);
    EXPECT_EQ(r.negative_age, 0);
    EXPECT_EQ(r.unused_age_went_back, 0);
    EXPECT_EQ(r.last_songpos, songpos_after(buffers * 1024LL));
    const long long ticks = (buffers * 1024LL + 881) / 882;
    EXPECT_EQ(sample_age[unused].load(), 999999 + ticks);
    EXPECT_LE(sample_age[kick].load(), 4 * 6);
}

// One row start every tick (speed 1, tempo 255: every 432 frames) over 90 positions played in
// order. A reading that paired an old position or row with a new one would show row 64 or go
// back (old position with new row 0); every reading must be a pair the replayer had.
TEST(CallbackThread, every_reading_is_a_pair_the_replayer_had) {
    mod_desc d = playback_song();
    d.song_length = 100;
    d.orders.assign(100, 0);
    d.cells = {{.command = 0xF, .param = 1}, {.channel = 1, .command = 0xF, .param = 255}};
    ASSERT_EQ(playback_start(d), 1);
    music_tick_observer = nullptr;
    constexpr long long rows = 90 * 64;
    std::atomic<bool> done{false};
    std::thread sound([&] {
        static std::int16_t stream[1024 * 2];
        for (long long f = 0; f < rows * 432; f += 1024)
            music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(stream), sizeof stream);
        done.store(true, std::memory_order_release);
    });
    long long reads = 0, torn = 0;
    int last = -37, first_torn = 0, before_torn = 0;
    while (!done.load(std::memory_order_acquire)) {
        const int now = music_songpos();
        const bool whole = now == -37 || (now >= 0 && now % 100 <= 63 && now / 100 < 100);
        if (!whole || now < last) {
            if (torn++ == 0) first_torn = now, before_torn = last;
        }
        last = now;
        ++reads;
    }
    sound.join();
    EXPECT_GT(reads, rows) << "the reader kept up with the row starts";
    EXPECT_EQ(torn, 0) << "first: " << first_torn << " after " << before_torn;
    const long long frames = (rows * 432 + 1023) / 1024 * 1024;
    const long long last_row = (frames + 431) / 432 - 1; // a row starts at frames 0, 432, ...
    EXPECT_EQ(music_songpos(), static_cast<int>(last_row / 64 * 100 + last_row % 64));
}

// The same through SDL's own sound thread, on the dummy driver, as the demo runs.
TEST(CallbackThread, sdls_thread_plays_while_the_main_thread_reads) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0);
    ASSERT_EQ(music_open(44100, 1024), 1);
    const std::vector<unsigned char> image = mod_build(beat_song());
    std::copy(image.begin(), image.end(), playback_image);
    ASSERT_EQ(music_take_module(playback_image, sizeof playback_image), 1);
    music_start(1);

    std::atomic<bool> done{false};
    std::thread timer([&] {
        // Long enough for a few row starts: a row lasts 0.12 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        done.store(true, std::memory_order_release);
    });
    reader_report r;
    read_clock(done, r);
    timer.join();
    music_stop();
    SDL_Quit();

    EXPECT_EQ(r.bad_songpos, 0);
    EXPECT_EQ(r.position_went_back, 0);
    EXPECT_EQ(r.negative_age, 0);
    EXPECT_EQ(r.unused_age_went_back, 0);
    EXPECT_GE(r.last_songpos, 1);
}

// The output's callback on one thread while another reads the heard frame and replays the
// view, as the desktop's frame loop does.
TEST(HeardClock, a_reader_on_another_thread_sees_the_clock_only_go_on) {
    ASSERT_EQ(playback_start(beat_song()), 1);
    music_tick_observer = nullptr;
    music_output_latency = 1024;
    std::atomic<bool> done{false};
    std::thread sound([&] {
        static std::int16_t block[1024 * 2];
        for (int b = 0; b < 400; ++b)
            music_output_callback(nullptr, reinterpret_cast<std::uint8_t*>(block), sizeof block);
        done.store(true, std::memory_order_release);
    });
    music_view view;
    double last = 0.0;
    int back = 0, bad = 0;
    long long reads = 0;
    while (!done.load(std::memory_order_acquire)) {
        const double heard = music_heard_frame(music_clock_now_ns());
        if (heard < last) ++back;
        last = heard;
        music_view_advance(view, heard + 4096.0);
        if (view.songpos != -37 && (view.songpos < 0 || view.songpos % 100 > 63)) ++bad;
        ++reads;
    }
    sound.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_LE(music_heard_frame(music_clock_now_ns()), 400.0 * 1024.0);
    music_output_latency = 0;
}

} // namespace
