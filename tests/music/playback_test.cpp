// The playback control on the real mixer: tick pacing across buffers, the song clock, the
// per-sample trigger counters and the mixer's block capacity.

#include <gtest/gtest.h>

#include <SDL.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/audio_driver.h"
#include "common/scratch_dir.h"
#include "mixer/mixer.h"
#include "mixer/sdfx_formant.h"
#include "playback.h"
#include "player/music_setup.h"
#include "player/replayer.h"

namespace {

constexpr int c2 = 24; // note index of period 856

mod_cell_desc cell(int row, int channel, int sample, int note, int command = 0, int param = 0) {
    return {0, row, channel, sample, note < 0 ? 0 : mod_period(note), command, param};
}

std::vector<long long> every(long long step, long long below) {
    std::vector<long long> out;
    for (long long f = 0; f < below; f += step) out.push_back(f);
    return out;
}

// ---- tick pacing ----

struct pacing_case {
    const char* name;
    std::vector<mod_cell_desc> cells;
    int buffers;
    std::vector<long long> ticks;
};

void PrintTo(const pacing_case& c, std::ostream* os) {
    *os << c.name;
}

class TickPacing : public testing::TestWithParam<pacing_case> {};

TEST_P(TickPacing, ticks_fall_at_exact_frames) {
    const pacing_case& c = GetParam();
    mod_desc d = playback_song();
    d.cells = c.cells;
    ASSERT_EQ(playback_start(d), 1);
    playback_render(static_cast<long long>(c.buffers) * 1024);
    EXPECT_EQ(ticks_seen.ticks, c.ticks);
}

std::vector<long long> tempo_32_on_row_1() {
    std::vector<long long> t = every(882, 6 * 882);
    for (long long f = 6 * 882; f < 12 * 1024; f += 3445) t.push_back(f);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TickPacing,
    testing::Values(
        // 882, then 142 and a tick; the next buffer 740, a tick and 284; and so on.
        pacing_case{"tempo_125", {}, 5, every(882, 5 * 1024)},
        pacing_case{"tempo_255_set_on_the_first_tick",
                    {cell(0, 0, 0, -1, 0xF, 0xFF)},
                    3,
                    every(432, 3 * 1024)},
        pacing_case{"tempo_32_from_row_1", {cell(1, 3, 0, -1, 0xF, 0x20)}, 12, tempo_32_on_row_1()},
        pacing_case{"speed_2_and_tempo_150_on_one_row",
                    {cell(0, 0, 0, -1, 0xF, 0x02), cell(0, 1, 0, -1, 0xF, 150)},
                    4,
                    every(735, 4 * 1024)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TickPacingBytes, partial_frames_are_neither_rendered_nor_counted) {
    ASSERT_EQ(playback_start(playback_song()), 1);
    std::vector<std::uint8_t> stream(4 * 441 + 3, 0x5A);
    for (int call = 0; call < 3; ++call) {
        std::fill(stream.begin(), stream.end(), 0x5A);
        music_audio_callback(nullptr, stream.data(), static_cast<int>(stream.size()));
        ticks_seen.rendered += 441;
        // A silent song: every whole frame is written, the 3 bytes behind them are not.
        for (std::size_t i = 0; i < 4 * 441; ++i) ASSERT_EQ(stream[i], 0) << "byte " << i;
        for (std::size_t i = 4 * 441; i < stream.size(); ++i) EXPECT_EQ(stream[i], 0x5A);
    }
    // 441 + 441 frames make one tick; the third call starts with the second tick.
    EXPECT_EQ(ticks_seen.ticks, (std::vector<long long>{0, 882}));

    std::uint8_t tiny[3] = {7, 7, 7};
    music_audio_callback(nullptr, tiny, 3);
    EXPECT_EQ(ticks_seen.ticks.size(), 2u);
    EXPECT_EQ(tiny[0], 7);
}

// ---- the song clock ----

TEST(SongClock, reads_minus_37_until_the_first_tick_then_follows_the_rows) {
    ASSERT_EQ(playback_start(playback_song()), 1);
    EXPECT_EQ(music_songpos(), -37);
    EXPECT_GT(static_cast<unsigned>(music_songpos()), 200u);
    playback_callback(1);
    EXPECT_EQ(music_songpos(), 0);
    playback_render(6 * 882 - 1); // the sixth tick of row 0 is the last before row 1
    EXPECT_EQ(music_songpos(), 0);
    playback_callback(1);
    EXPECT_EQ(music_songpos(), 1);
    // The song's 64th row start after the first moves on to the next position.
    mod_desc two = playback_song();
    two.song_length = 2;
    two.orders = {0, 0};
    ASSERT_EQ(playback_start(two), 1);
    playback_render(64LL * 6 * 882 + 1);
    EXPECT_EQ(music_songpos(), 100);
}

mod_desc busy_song() {
    mod_desc d = playback_song();
    d.samples[1] = playback_saw(1024, 64);  // bus 1: long echo
    d.samples[3] = playback_saw(1024, 100); // bus 2: short delay and formant filter
    d.samples[13] = playback_saw(512, 32);  // bus 0: dry
    d.cells = {cell(0, 0, 1, c2), cell(0, 1, 3, c2 + 7), cell(0, 2, 13, c2 + 12, 4, 0x48),
               cell(2, 0, 1, c2 + 5, 1, 0x02), cell(3, 3, 13, c2 + 19, 0xA, 0x02)};
    return d;
}

// A module the loader rejects: songpos reads 0, stays there and the output is silence.
bool failed_take_plays_silence() {
    mod_desc d = playback_song();
    d.signature = "m.k.";
    if (playback_start(d) != 0 || music_songpos() != 0) return false;
    for (int i = 0; i < 20; ++i)
        for (std::int16_t s : playback_callback(1024))
            if (s != 0) return false;
    return music_songpos() == 0 && ticks_seen.ticks.size() == 20u * 1024 / 882 + 1;
}

TEST(SongClock, failed_take_reads_zero_and_plays_silence) {
    // First as in a program that never took a module, then after one that played.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(failed_take_plays_silence() ? 0 : 1), testing::ExitedWithCode(0), "");
    ASSERT_EQ(playback_start(busy_song()), 1);
    playback_render(10 * 1024);
    EXPECT_TRUE(failed_take_plays_silence());
}

TEST(SongClock, seek_puts_the_position_where_the_replayer_would_report_it) {
    music_seek(3, 12);
    EXPECT_EQ(music_songpos(), 312);
    music_seek(15, 50);
    EXPECT_EQ(music_songpos(), 1550);
    music_seek(-1, 63);
    EXPECT_EQ(music_songpos(), -37);
}

// The formant filter on bus 3 takes the next block's vowel from the song position handed with
// each block, which makes that position visible after every piece.
struct vowel_check {
    const sdfx_formant* formant = nullptr;
    int songpos_after_last_tick = 0;
    int ticks = 0, wrong = 0;
};
vowel_check vowels;

void check_vowel_at_tick(int) {
    // The piece before this tick began after the previous one and carried its position.
    if (vowels.ticks++ > 0 &&
        vowels.formant->vowel != formant_vowel_of(vowels.songpos_after_last_tick))
        ++vowels.wrong;
    vowels.songpos_after_last_tick = music_songpos();
}

TEST(SongClock, every_piece_carries_the_position_current_when_it_began) {
    mod_desc d = playback_song();
    d.cells = {cell(0, 0, 0, -1, 0xF, 0x01)}; // a row every tick
    ASSERT_EQ(playback_start(d), 1);
    vowels = {};
    vowels.formant = reinterpret_cast<const sdfx_formant*>(buses[3].effects[1]);
    ASSERT_NE(vowels.formant, nullptr);
    music_tick_observer = check_vowel_at_tick;
    int wrong_after_callback = 0;
    for (int b = 0; b < 60; ++b) {
        playback_callback(1024);
        if (vowels.formant->vowel != formant_vowel_of(music_songpos())) ++wrong_after_callback;
    }
    EXPECT_EQ(music_songpos(), 60 * 1024 / 882 % 64); // one position, played again
    EXPECT_EQ(vowels.ticks, 60 * 1024 / 882 + 1);
    EXPECT_EQ(vowels.wrong, 0);
    EXPECT_EQ(wrong_after_callback, 0);
}

// ---- sample_age ----

struct age_case {
    const char* name;
    std::vector<mod_cell_desc> cells;
    int ticks;
    std::vector<std::pair<int, int>> ages; // entry, value after the ticks
};

void PrintTo(const age_case& c, std::ostream* os) {
    *os << c.name;
}

class SampleAge : public testing::TestWithParam<age_case> {};

TEST_P(SampleAge, marks_and_ages) {
    const age_case& c = GetParam();
    mod_desc d = playback_song();
    d.cells = c.cells;
    for (int s : {7, 9, 18}) d.samples[s] = playback_saw(64);
    ASSERT_EQ(playback_start(d), 1);
    for (int s = 0; s < 32; ++s) ASSERT_EQ(sample_age[s].load(), 999999) << s;
    // At tempo 125 a callback of 882 frames runs exactly one tick.
    for (int t = 0; t < c.ticks; ++t) playback_callback(882);
    ASSERT_EQ(ticks_seen.ticks.size(), static_cast<std::size_t>(c.ticks));
    for (auto [entry, value] : c.ages)
        EXPECT_EQ(sample_age[entry].load(), value) << "entry " << entry;
}

// Channels 1 to 3 name sample 9 without a note, so that only channel 0 can mark entry 0.
std::vector<mod_cell_desc> with_filled_channels(std::vector<mod_cell_desc> cells, int rows) {
    for (int r = 0; r < rows; ++r)
        for (int ch = 1; ch < 4; ++ch) cells.push_back(cell(r, ch, 9, -1));
    return cells;
}

constexpr int never = 999999;

INSTANTIATE_TEST_SUITE_P(
    Table, SampleAge,
    testing::Values(
        age_case{"note_with_sample_reads_0_after_its_tick", {cell(0, 2, 18, c2)}, 1, {{18, 0}}},
        age_case{"and_5_five_ticks_later", {cell(0, 2, 18, c2)}, 6, {{18, 5}}},
        age_case{"sample_without_note_marks", {cell(0, 2, 18, -1)}, 1, {{18, 0}}},
        age_case{
            "tone_portamento_does_not_mark", {cell(0, 2, 18, c2, 3, 0x10)}, 1, {{18, never + 1}}},
        age_case{"portamento_and_slide_does_not_mark",
                 {cell(0, 2, 18, c2, 5, 0x01)},
                 1,
                 {{18, never + 1}}},
        age_case{"lowest_note_does_not_mark", {cell(0, 2, 18, 0)}, 1, {{18, never + 1}}},
        age_case{"empty_cell_marks_entry_0", {}, 1, {{0, 0}, {18, never + 1}}},
        age_case{"note_without_sample_marks_entry_0_not_the_channels_sample",
                 with_filled_channels({cell(0, 0, 7, c2), cell(1, 0, 0, c2 + 3)}, 2),
                 7,
                 {{0, 0}, {7, 6}, {9, 0}}},
        age_case{"filled_rows_leave_entry_0_alone",
                 with_filled_channels({cell(0, 0, 7, c2)}, 1),
                 6,
                 {{0, never + 6}, {7, 5}, {9, 5}}},
        age_case{"held_row_of_a_pattern_delay_marks_again",
                 {cell(0, 0, 18, -1, 0xE, 0xE1)},
                 7,
                 {{18, 0}}},
        age_case{"the_row_after_the_held_one_starts_six_ticks_later",
                 {cell(0, 0, 18, -1, 0xE, 0xE1)},
                 13,
                 {{18, 6}}},
        age_case{"speed_0_marks_every_tick", {cell(0, 0, 18, -1, 0xF, 0x00)}, 5, {{18, 0}}},
        age_case{
            "unmarked_entries_grow_by_one_per_tick", {}, 10, {{31, never + 10}, {1, never + 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleAgeBounds, sample_numbers_past_the_table_and_channels_past_32_are_ignored) {
    ASSERT_EQ(playback_start(playback_song()), 1);
    const unsigned char* saved_cells = pt.row_cells;
    const int saved_channels = module_channels, saved_tick = pt.tick;

    // Exactly 32 cells: reading a 33rd would run past the allocation.
    auto cells = std::make_unique<unsigned char[]>(32 * 4);
    for (int ch = 0; ch < 32; ++ch) {
        cells[4 * ch] = static_cast<unsigned char>(ch == 31 ? 255 : 32 + ch);
        cells[4 * ch + 1] = c2;
        cells[4 * ch + 2] = 0;
        cells[4 * ch + 3] = 0;
    }
    pt.row_cells = cells.get();
    module_channels = 40;
    pt.tick = 0;
    update_sample_age();
    for (int s = 0; s < 32; ++s) EXPECT_EQ(sample_age[s].load(), never + 1) << s;

    cells[4 * 5] = 31;
    update_sample_age();
    EXPECT_EQ(sample_age[31].load(), 0);
    EXPECT_EQ(sample_age[30].load(), never + 2);

    // Not a row's first tick: nothing marks.
    pt.tick = 3;
    update_sample_age();
    EXPECT_EQ(sample_age[31].load(), 1);

    pt.row_cells = saved_cells;
    module_channels = saved_channels;
    pt.tick = saved_tick;
}

// ---- the mixer's capacity ----

TEST(Capacity, longer_requests_than_the_mixer_holds_are_rendered_in_its_pieces) {
    constexpr int capacity = 256;
    constexpr int tick = 882;
    constexpr int ticks = 20;

    // Each callback asks for four whole ticks, far more than the mixer holds.
    ASSERT_EQ(playback_start(busy_song(), capacity), 1);
    ASSERT_EQ(buses[mix_output_bus].frames, capacity);
    const std::vector<std::int16_t> asked_long = playback_render(ticks * tick, 4 * tick);
    const std::vector<long long> ticks_long = ticks_seen.ticks;

    // The same pieces when every request fits: 256, 256, 256 and 114 frames per tick.
    ASSERT_EQ(playback_start(busy_song(), capacity), 1);
    std::vector<std::int16_t> asked_fitting;
    for (int t = 0; t < ticks; ++t)
        for (int n : {capacity, capacity, capacity, tick - 3 * capacity}) {
            const std::vector<std::int16_t> piece = playback_callback(n);
            asked_fitting.insert(asked_fitting.end(), piece.begin(), piece.end());
        }

    EXPECT_EQ(ticks_long, every(tick, ticks * tick));
    EXPECT_EQ(ticks_seen.ticks, ticks_long);
    ASSERT_EQ(asked_long.size(), static_cast<std::size_t>(ticks * tick) * 2);
    EXPECT_TRUE(asked_long == asked_fitting) << "the two renders differ";
    long long loud = 0;
    for (std::int16_t s : asked_long) loud += s != 0;
    EXPECT_GT(loud, ticks * tick); // the song is audible, so the comparison means something
}

// ---- the offline output ----

TEST(OfflineOutput, does_music_opens_work_without_a_device) {
    ASSERT_EQ(music_open_offline(22050, 512), 1);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_STREQ(driver_name, "offline");
    EXPECT_EQ(music_hooks.init_mixer, &mix_init);
    EXPECT_EQ(mix_rate, 22050);
    EXPECT_EQ(buses[mix_output_bus].frames, 512);
    EXPECT_EQ(master_volume, 64);
    EXPECT_EQ(pt_ops.set_channels, mix_voice_ops.set_channels);
    EXPECT_EQ(pt_ops.set_master_volume, mix_voice_ops.set_master_volume);
    EXPECT_EQ(pt_ops.set_position, mix_voice_ops.set_position);
    EXPECT_EQ(pt_ops.set_pan, mix_voice_ops.set_pan);
    EXPECT_EQ(pt_ops.set_volume, mix_voice_ops.set_volume);
    EXPECT_EQ(pt_ops.set_period, mix_voice_ops.set_period);
    EXPECT_EQ(pt_ops.set_sample, mix_voice_ops.set_sample);
    EXPECT_EQ(pt_ops.select_voice, mix_voice_ops.select_voice);
    EXPECT_EQ(pt_ops.define_sample, mix_voice_ops.define_sample);
    music_stop(); // closes nothing
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// ---- The module file reader ----

// The buffer holds exactly the file, zeros behind it even after a longer file; a file that
// cannot be read says why.
TEST(ModuleFile, reads_the_file_with_zeros_behind_it) {
    scratch_dir dir("module-file");
    const std::string longer = dir.write("long.mod", std::string(5000, '\xFF'));
    const std::string shorter = dir.write("short.mod", std::string("0123456789"));
    ASSERT_EQ(music_read_module(longer.c_str()), 1);
    ASSERT_EQ(module_buffer[4999], 0xFF);
    ASSERT_EQ(music_read_module(shorter.c_str()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(module_buffer), 10), "0123456789");
    EXPECT_EQ(std::count(module_buffer + 10, module_buffer + 5000, 0), 4990);

    EXPECT_EQ(music_read_module(dir.file("missing.mod").c_str()), 0);
    EXPECT_STREQ(music_read_error, "No such file or directory");
    EXPECT_EQ(music_read_module(dir.path.c_str()), 0);
    EXPECT_STREQ(music_read_error, "Is a directory");
}

// The reader clears only what may have been written: the loader rewrites the pattern cells of
// a cut file past its end too, and a shorter file read after it still has zeros behind it.
TEST(ModuleFile, zeros_behind_the_file_after_a_cut_module_was_taken) {
    scratch_dir dir("module-file");
    std::vector<unsigned char> image = mod_build(playback_song());
    constexpr std::size_t cut_at = 1084 + 16; // the header and the first row's cells
    image.resize(cut_at);
    const std::string cut = dir.write("cut.mod", image);
    const std::string shorter = dir.write("short.mod", std::string("0123456789"));
    ASSERT_EQ(music_open_offline(44100, 1024), 1);
    ASSERT_EQ(music_read_module(cut.c_str()), 1);
    ASSERT_EQ(music_take_module(module_buffer, module_capacity), 1);
    const auto zeros = [](std::size_t from) {
        return std::count(module_buffer + from, module_buffer + module_capacity, 0);
    };
    // What makes the case: the loader did write behind the file.
    ASSERT_LT(zeros(cut_at), static_cast<long>(module_capacity - cut_at));
    ASSERT_EQ(music_read_module(shorter.c_str()), 1);
    EXPECT_EQ(zeros(10), static_cast<long>(module_capacity - 10));
}

// ---- The module read, cut short by caught signals ----

// Each SIGUSR1 is caught without SA_RESTART, as the demo catches its stop signals: a call the
// thread is blocked in returns EINTR.
std::atomic<int> signals_caught{0};
void count_signal(int) {
    signals_caught.fetch_add(1);
}
bool stop_after_a_signal() {
    return signals_caught.load() > 0;
}

struct caught_signal {
    struct sigaction before {};
    struct sigaction pipe_before {};
    caught_signal() {
        // A reader that gave up fails the writer's next write instead of ending the test.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &pipe_before);
        signals_caught = 0;
        struct sigaction action {};
        action.sa_handler = count_signal;
        action.sa_flags = 0;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &before);
    }
    ~caught_signal() {
        sigaction(SIGUSR1, &before, nullptr);
        sigaction(SIGPIPE, &pipe_before, nullptr);
    }
};

enum class feed {
    slowly,    // the whole module, a piece at a time
    stalls,    // a first piece, then nothing (the pipe held open)
    no_writer, // nobody opens the other end: the open waits
};

struct signalled_read_case {
    const char* name;
    feed source;
    bool (*stop_asked)();
    bool stops; // else it reads the whole module
};

void PrintTo(const signalled_read_case& c, std::ostream* os) {
    *os << c.name;
}

class SignalledModuleRead : public ::testing::TestWithParam<signalled_read_case> {};

// The module through a pipe while the reading thread takes a signal every few milliseconds:
// it reads on through every one, or gives up at once when the stop check says so.
TEST_P(SignalledModuleRead, reads_on_or_stops_as_asked) {
    const signalled_read_case& c = GetParam();
    scratch_dir dir("module-pipe");
    const std::string fifo = dir.file("zari.mod");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<unsigned char> song = mod_build(playback_song());
    ASSERT_GT(song.size(), 1024u);
    caught_signal caught;

    std::atomic<bool> read_done{false};
    int result = -1;
    std::thread reader([&] {
        result = music_read_module(fifo.c_str(), c.stop_asked);
        read_done = true;
    });
    // Far beyond a prompt stop or a slow feed on a loaded machine; a reader still waiting then
    // is freed (the pipe's other end opened and closed) so that the test ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::atomic<bool> freed{false};
    // A stalled pipe is signalled once its first piece is written, so that the read, not the
    // open, is what the signal cuts short.
    std::atomic<bool> fed{c.source != feed::stalls};
    std::thread writer([&] {
        if (c.source == feed::no_writer) return;
        // Opens once the reader has the pipe open; never waits for a reader that is done.
        int fd = -1;
        while (fd < 0 && !read_done && std::chrono::steady_clock::now() < deadline) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        const std::size_t piece = c.source == feed::slowly ? 128 : 512;
        for (std::size_t at = 0; at < song.size(); at += piece) {
            const std::size_t n = std::min(piece, song.size() - at);
            if (write(fd, song.data() + at, n) != static_cast<ssize_t>(n)) break;
            if (c.source == feed::stalls) {
                fed = true;
                while (!read_done && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                freed = !read_done;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fd);
    });
    while (!read_done && std::chrono::steady_clock::now() < deadline) {
        if (fed) pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    writer.join();
    if (!read_done && c.source == feed::no_writer) {
        freed = true;
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    reader.join();

    EXPECT_GT(signals_caught.load(), 0);
    EXPECT_FALSE(freed) << "the read went on waiting for the pipe after the signals";
    if (c.stops) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(music_read_stopped);
        EXPECT_STREQ(music_read_error, "stopped");
    } else {
        EXPECT_EQ(result, 1) << music_read_error;
        EXPECT_FALSE(music_read_stopped);
        ASSERT_EQ(music_read_bytes, song.size());
        EXPECT_TRUE(std::equal(song.begin(), song.end(), module_buffer));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalledModuleRead,
    ::testing::Values(
        signalled_read_case{"slow_pipe_no_stop_check", feed::slowly, nullptr, false},
        signalled_read_case{"slow_pipe_stop_not_asked", feed::slowly, [] { return false; }, false},
        signalled_read_case{"stalled_pipe_stop_asked", feed::stalls, stop_after_a_signal, true},
        signalled_read_case{"open_waiting_stop_asked", feed::no_writer, stop_after_a_signal, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
