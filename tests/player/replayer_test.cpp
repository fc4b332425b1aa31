// The tick engine: reset state, row and order flow, note triggering and its voice operations,
// pattern delay, speed 0 and the waveform tables.

#include <algorithm>
#include <ostream>
#include <set>

#include "case_name.h"
#include "player_fixture.h"

namespace {

using TickEngine = Player;

// Drives the player one tick at a time and checks two results: the fields of pt and pt_channels,
// and the voice operations the recorder logged. The usual test edits a song description, loads it,
// then steps to a chosen tick and compares the call string, in which order matters as much as
// content. At the starting speed of 6 a row is one tick() plus ticks(5), so the next tick() is
// tick 0 of the following row. State carries over between ticks, so the steps within a test can't
// be reordered. The waveform tests need no module, only pt_reset before they read the tables.
TEST_F(TickEngine, first_tick_plays_row_zero_of_position_zero) {
    mod_desc d = song();
    d.cells = {{.channel = 2, .sample = 1, .period = note_36}};
    load(d);
    // The state after a load stands on the last tick of the last row before the song: position -1,
    // row 63, tick 5 of 6. The ordinary advance then lands on position 0, row 0, tick 0 without a
    // special first-tick case. songpos() is position * 100 + row, so -100 + 63 gives -37.
    EXPECT_EQ(pt.position, -1);
    EXPECT_EQ(pt.row, 63);
    EXPECT_EQ(songpos(), -37);
    EXPECT_EQ(pt.tick, 5);
    EXPECT_EQ(pt.speed, 6);
    EXPECT_EQ(pt.tempo, 125);
    EXPECT_EQ(pt.break_row, 0);
    EXPECT_EQ(pt.vibrato_wave, waveforms[0]);
    EXPECT_EQ(pt.tremolo_wave, waveforms[0]);

    tick();
    EXPECT_EQ(pt.position, 0);
    EXPECT_EQ(pt.row, 0);
    EXPECT_EQ(pt.tick, 0);
    EXPECT_EQ(pt.row_cells, pattern_table[0]);
    // The whole log is compared, selects included, to pin that each channel is selected before its
    // own operations and that channels without a cell get nothing but the select.
    EXPECT_EQ(rec_all(), "sel 0, sel 1, sel 2, vol 40, pan 0, smp 1, per 428, pos 0, sel 3");
}

TEST_F(TickEngine, first_row_comes_from_the_first_order_entry) {
    mod_desc d = song();
    d.orders = {2, 0, 1};
    d.song_length = 3;
    // Only pattern 2 holds a cell, so sample 5 can sound on the first tick only if the order list
    // is consulted; playing pattern 0 directly would give an empty string.
    d.cells = {{.pattern = 2, .sample = 5}};
    load(d);
    EXPECT_EQ(tick(), "vol 50, pan 0, smp 5");
    EXPECT_EQ(pt.row_cells, pattern_table[2]);
}

TEST_F(TickEngine, rows_and_positions_at_speed_six) {
    mod_desc d = song();
    d.orders = {0, 1};
    d.song_length = 2;
    load(d);
    // One pattern takes 6 * 64 = 384 calls, so call 385 is the first of the next one. Call 7, for
    // example, gives 6 / 6 = 1 row started, hence tick 0 of row 1.
    for (int call = 1; call <= 385; ++call) {
        pt_tick();
        SCOPED_TRACE("call " + std::to_string(call));
        const int rows_started = (call - 1) / 6; // before this call's row start
        EXPECT_EQ(pt.tick, (call - 1) % 6);
        EXPECT_EQ(pt.row, rows_started % 64);
        EXPECT_EQ(pt.position, rows_started / 64);
        // Stops at the first mismatch, since one slipped tick would make the remaining calls fail
        // as well.
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(songpos(), 100) << "call 385 starts position 1";
}

TEST_F(TickEngine, song_end_continues_at_the_restart_position) {
    struct restart_case {
        int song_length, restart;
        std::vector<int> positions; // at the start of each pattern
    };
    // The restart applies once the next position reaches the song length. With length 3 and
    // restart 5 the song plays 0, 1, 2, jumps to 5, and as 6 is again past the length it returns
    // to 5 for good. With length 0 position 0 still plays, because the length is checked only when
    // moving on.
    const restart_case cases[] = {
        {3, 1, {0, 1, 2, 1, 2, 1}}, {1, 0, {0, 0, 0}}, {3, 5, {0, 1, 2, 5, 5}}, {0, 0, {0, 0}},
        {2, 127, {0, 1, 0, 1}}, // 127 is stored as 0
    };
    for (const restart_case& c : cases) {
        SCOPED_TRACE("song length " + std::to_string(c.song_length) + " restart " +
                     std::to_string(c.restart));
        mod_desc d = song();
        d.orders = {0, 1, 2, 3, 4, 5};
        d.song_length = c.song_length;
        d.restart = c.restart;
        load(d);
        std::vector<int> positions;
        for (std::size_t p = 0; p < c.positions.size(); ++p) {
            // 384 ticks run from tick 0 of row 0 to the last tick of row 63, so the position read
            // below still belongs to the pattern just played, and the next round begins with the
            // move to a new position.
            for (int t = 0; t < 6 * 64; ++t) pt_tick();
            positions.push_back(pt.position);
            EXPECT_EQ(pt.row, 63);
        }
        EXPECT_EQ(positions, c.positions);
    }
}

// The channel's fields after the row's tick 0.
struct channel_after {
    // period is what the voice plays, while target_period is what the cell's note asks for. They
    // differ when a note is only aimed at or delayed: period stays 0 and target_period is already
    // 838.
    int period, target_period, note, finetune, volume;
};

struct trigger_case {
    const char* what;
    mod_cell_desc cell;
    const char* calls; // on tick 0
    channel_after after;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const trigger_case& c, std::ostream* os) {
    *os << c.what;
}

class NoteTrigger : public Player, public ::testing::WithParamInterface<trigger_case> {};

// Sample 5 has volume 50 and finetune 3, whose row holds 838 at note 24.
TEST_P(NoteTrigger, tick_0_calls) {
    const trigger_case& c = GetParam();
    mod_desc d = song();
    d.cells = {c.cell};
    load(d);
    EXPECT_EQ(tick(), c.calls);
    const pt_channel& ch = pt_channels[0];
    EXPECT_EQ(ch.period, c.after.period);
    EXPECT_EQ(ch.target_period, c.after.target_period);
    EXPECT_EQ(ch.note, c.after.note);
    EXPECT_EQ(ch.finetune, c.after.finetune);
    EXPECT_EQ(ch.volume, c.after.volume);
}

// Each case starts from a fresh load, so zeros in .after mean the row left the field alone.
// Finetune is taken over only along with a note: sample 5 by itself leaves it 0. Effects that
// replace a sample default suppress that call and issue their own after the trigger, which is why
// vol 32 and pan 128 come last. The offset parameter counts in steps of 256, so 2 gives pos 512.
INSTANTIATE_TEST_SUITE_P(
    Table, NoteTrigger,
    ::testing::Values(
        trigger_case{
            .what = "sample without note",
            .cell = {.sample = 5},
            .calls = "vol 50, pan 0, smp 5",
            .after = {.period = 0, .target_period = 0, .note = 0, .finetune = 0, .volume = 50}},
        trigger_case{
            .what = "sample and note",
            .cell = {.sample = 5, .period = note_24},
            .calls = "vol 50, pan 0, smp 5, per 838, pos 0",
            .after =
                {.period = 838, .target_period = 838, .note = 24, .finetune = 3, .volume = 50}},
        trigger_case{
            .what = "tone portamento only aims",
            .cell = {.sample = 5, .period = note_24, .command = 3, .param = 0x10},
            .calls = "vol 50, pan 0, smp 5",
            .after = {.period = 0, .target_period = 838, .note = 0, .finetune = 3, .volume = 50}},
        trigger_case{
            .what = "tone portamento and volume slide only aims",
            .cell = {.sample = 5, .period = note_24, .command = 5, .param = 0x01},
            .calls = "vol 50, pan 0, smp 5",
            .after = {.period = 0, .target_period = 838, .note = 0, .finetune = 3, .volume = 50}},
        trigger_case{
            .what = "sample offset sets the position itself",
            .cell = {.sample = 5, .period = note_24, .command = 9, .param = 2},
            .calls = "vol 50, pan 0, smp 5, per 838, pos 512",
            .after =
                {.period = 838, .target_period = 838, .note = 24, .finetune = 3, .volume = 50}},
        trigger_case{
            .what = "set volume replaces the sample's volume",
            .cell = {.sample = 5, .period = note_24, .command = 0xC, .param = 0x20},
            .calls = "pan 0, smp 5, per 838, pos 0, vol 32",
            .after =
                {.period = 838, .target_period = 838, .note = 24, .finetune = 3, .volume = 32}},
        trigger_case{
            .what = "set panning replaces the default pan",
            .cell = {.sample = 5, .period = note_24, .command = 8, .param = 0x80},
            .calls = "vol 50, smp 5, per 838, pos 0, pan 128",
            .after =
                {.period = 838, .target_period = 838, .note = 24, .finetune = 3, .volume = 50}},
        trigger_case{
            .what = "note delay leaves the note for later",
            .cell = {.sample = 5, .period = note_24, .command = 0xE, .param = 0xD3},
            .calls = "vol 50, pan 0, smp 5",
            .after = {.period = 0, .target_period = 838, .note = 0, .finetune = 3, .volume = 50}},
        trigger_case{
            .what = "retrigger plays on tick 0 as usual",
            .cell = {.sample = 5, .period = note_24, .command = 0xE, .param = 0x93},
            .calls = "vol 50, pan 0, smp 5, per 838, pos 0",
            .after =
                {.period = 838, .target_period = 838, .note = 24, .finetune = 3, .volume = 50}},
        trigger_case{
            .what = "note without any sample yet: slot 0's finetune",
            .cell = {.period = note_24},
            .calls = "per 856, pos 0",
            .after = {.period = 856, .target_period = 856, .note = 24, .finetune = 0, .volume = 0}},
        trigger_case{
            .what = "empty cell",
            .cell = {},
            .calls = "",
            .after = {.period = 0, .target_period = 0, .note = 0, .finetune = 0, .volume = 0}}),
    by_what{});

TEST_F(TickEngine, note_without_sample_uses_the_channels_sample) {
    mod_desc d = song();
    // The sample number and the note sit on separate rows, so the note must get its finetune from
    // the sample the channel remembers. Row 2 gives 844 for note 24, where row 0 would give 856.
    d.cells = {{.row = 0, .sample = 7}, {.row = 1, .period = note_24}};
    load(d);
    EXPECT_EQ(tick(), "vol 30, pan 0, smp 7");
    ticks(5);
    EXPECT_EQ(tick(), "per 844, pos 0") << "finetune row 2, no set_sample";
    EXPECT_EQ(pt_channels[0].sample, 7);
    EXPECT_EQ(pt_channels[0].finetune, 2);
}

TEST_F(TickEngine, sample_triggers_take_the_channels_default_pan) {
    mod_desc d = song(8, "8CHN");
    for (int ch = 0; ch < 8; ++ch) d.cells.push_back({.channel = ch, .sample = 1});
    // The low digit of E8x is scaled by 16, so 0x85 gives pan 80. It rewrites the channel's
    // default, and the sample on row 2 shows the new default in use.
    d.cells.push_back({.row = 1, .channel = 1, .command = 0xE, .param = 0x85});
    d.cells.push_back({.row = 2, .channel = 1, .sample = 1});
    load(d);
    tick();
    const int pans[8] = {0, 240, 0, 240, 112, 144, 144, 112};
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(rec_on(ch), "vol 40, pan " + std::to_string(pans[ch]) + ", smp 1");
        EXPECT_EQ(pt_channels[ch].pan, pans[ch]);
    }
    ticks(5);
    EXPECT_EQ(tick(1), "pan 80");
    EXPECT_EQ(pt_channels[1].pan, 240) << "E8x leaves the pan field";
    ticks(5);
    EXPECT_EQ(tick(1), "vol 40, pan 80, smp 1");

    // pt_reset keeps the rewritten default.
    pt_reset();
    // The song restarts at row 0 without a new load, so channel 1 triggers sample 1 again, now
    // with pan 80 instead of the 240 it had at first.
    EXPECT_EQ(tick(1), "vol 40, pan 80, smp 1");
}

TEST_F(TickEngine, reset_keeps_glissando_and_pan) {
    load(song());
    // Nonzero values are written straight into the channel, so a field that survives the reset can
    // be told from one that is cleared.
    pt_channels[3].glissando = 1;
    pt_channels[3].pan = 77;
    pt_channels[3].volume = 12;
    pt_channels[3].delay_count = 2;
    pt_reset();
    EXPECT_EQ(pt_channels[3].glissando, 1);
    EXPECT_EQ(pt_channels[3].pan, 77);
    EXPECT_EQ(pt_channels[3].volume, 0);
    EXPECT_EQ(pt_channels[3].delay_count, 0);
}

TEST_F(TickEngine, pattern_delay_holds_the_row_without_tick_0_work) {
    mod_desc d = song();
    // Two delays share row 0, one of 1 and one of 2. They do not add up: the row is held twice,
    // not three times, so it lasts 3 * 6 = 18 ticks.
    d.cells = {
        {.row = 0, .channel = 0, .sample = 1, .period = note_36, .command = 0xE, .param = 0xE1},
        {.row = 0, .channel = 1, .sample = 1, .command = 0xA, .param = 0x01},
        {.row = 0, .channel = 2, .command = 0xE, .param = 0xE2},
        {.row = 1, .channel = 0, .sample = 5},
    };
    load(d);
    tick();
    for (int held = 1; held <= 2; ++held) {
        SCOPED_TRACE("held row " + std::to_string(held));
        ticks(5);
        EXPECT_EQ(tick(), "");
        // tick() reports a single voice without its selects, so the full log is checked too; even
        // a bare select on some channel would show up here.
        EXPECT_EQ(rec_all(), "") << "no voice operation at all on a held row's tick 0";
        EXPECT_EQ(pt.tick, 0);
        EXPECT_EQ(songpos(), 0);
    }
    // Later ticks of held rows still run the row's effects: 15 slide steps in all.
    ticks(5);
    // The slide runs on ticks 1 to 5 and not on tick 0, so three passes of the row take 3 * 5 = 15
    // off the sample's volume of 40.
    EXPECT_EQ(pt_channels[1].volume, 40 - 15);
    EXPECT_EQ(tick(), "vol 50, pan 0, smp 5");
    EXPECT_EQ(songpos(), 1);
}

TEST_F(TickEngine, speed_zero_repeats_the_row_on_every_tick) {
    mod_desc d = song();
    d.cells = {{.channel = 0, .command = 0xF, .param = 0},
               {.channel = 1, .sample = 1, .period = note_36}};
    load(d);
    for (int call = 1; call <= 5; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        // The note on channel 1 triggers afresh on every call, because with speed 0 each call is
        // tick 0 of the same row and the row never advances.
        EXPECT_EQ(tick(1), "vol 40, pan 240, smp 1, per 428, pos 0");
        EXPECT_EQ(pt.tick, 0);
        EXPECT_EQ(pt.speed, 0);
        EXPECT_EQ(songpos(), 0);
    }
}

TEST_F(TickEngine, all_thirty_two_channels_are_processed) {
    mod_desc d = song(32, "32CH");
    d.cells = {{.channel = 31, .sample = 1}};
    load(d);
    tick(31);
    std::string want;
    for (int ch = 0; ch < 32; ++ch) {
        // Builds "sel 0, sel 1, ..." up to 31; the sample's calls follow the last select, which
        // shows that channel 31 is reached and gets its operations under its own voice.
        want += (ch ? ", sel " : "sel ") + std::to_string(ch);
        if (ch == 31) want += ", vol 40, pan 112, smp 1";
    }
    EXPECT_EQ(rec_all(), want);
}

// music_take_module does not reset after a failed load; even if something did, nothing plays.
TEST_F(TickEngine, failed_load_plays_nothing) {
    mod_desc d = song();
    d.signature = "NOPE";
    image = mod_build(d);
    ASSERT_EQ(pt_takemod(image.data(), image.size()), 0);
    pt_reset();
    // Clears what the load attempt and the reset may have logged, so the log checked below holds
    // only calls made by the ticks.
    rec_clear();
    for (int i = 0; i < 50; ++i) pt_tick();
    EXPECT_EQ(rec_all(), "");
    EXPECT_EQ(pt.row_cells, nullptr);
}

TEST(ReplayerWaveforms, shapes) {
    pt_reset();
    const std::int16_t* sine = waveforms[0];
    const std::int16_t* ramp = waveforms[1];
    const std::int16_t* pulse = waveforms[2];
    EXPECT_EQ(sine[0], 0);
    EXPECT_EQ(sine[16], 255);
    EXPECT_EQ(sine[32], 0);
    EXPECT_EQ(sine[48], -255);
    // The second half mirrors the first with the sign turned, so checking 1 to 31 against 33 to 63
    // covers the points between the four fixed ones.
    for (int i = 1; i < 32; ++i) EXPECT_EQ(sine[32 + i], -sine[i]);
    for (int i = 0; i < 64; ++i) {
        // The ramp falls by 8 a step without wrapping: 255 at 0, -1 at 32 and -249 at 63.
        EXPECT_EQ(ramp[i], 255 - 8 * i);
        // Four quarters of 16 entries: 0, 255, 0, -256. The negative level is one larger in size
        // than the positive one.
        EXPECT_EQ(pulse[i], i < 16 ? 0 : i < 32 ? 255 : i < 48 ? 0 : -256);
    }
}

TEST(ReplayerWaveforms, random_shape_is_the_same_after_every_reset) {
    pt_reset();
    // A copy is needed, since the second pt_reset may rewrite the table in place and a pointer
    // would then compare it with itself.
    const std::vector<std::int16_t> first(waveforms[3], waveforms[3] + 64);
    pt_reset();
    EXPECT_EQ(std::vector<std::int16_t>(waveforms[3], waveforms[3] + 64), first);
    EXPECT_GE(*std::min_element(first.begin(), first.end()), -256);
    EXPECT_LE(*std::max_element(first.begin(), first.end()), 254);
    // More than 40 different values among the 64 rules out a constant or briefly repeating table,
    // which the checks above would let through.
    EXPECT_GT(std::set<std::int16_t>(first.begin(), first.end()).size(), 40u);
}

} // namespace
