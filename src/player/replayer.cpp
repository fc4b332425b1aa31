/*
 * Steps a module song forward one tick at a time and passes the resulting sample, period, volume
 * and pan changes to the mixer through a table of voice operations. A tick either starts a row,
 * which triggers its notes and runs the row-start effects, or carries the current row on with the
 * per-tick effects. Until a reset, speed is 0 and no row is set, so a tick only publishes the song
 * position. The reset fills two of the waveforms and sets the counters so that the next tick
 * starts the first row.
 */
#include "player/replayer.h"

#include <array>

#include "player/effects.h"

namespace {

constexpr std::array<std::int16_t, pt_wave_length> sine_table = {
    0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
    255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
    0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
    -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24,
};

// Four quarters of 16 entries: 0, 255, 0, -256.
constexpr std::array<std::int16_t, pt_wave_length> pulse_table = [] {
    std::array<std::int16_t, pt_wave_length> t{};
    for (int i = 0; i < pt_wave_length; ++i) t[i] = i < 16 ? 0 : i < 32 ? 255 : i < 48 ? 0 : -256;
    return t;
}();

// Filled by pt_reset.
std::int16_t ramp_table[pt_wave_length];
std::int16_t random_table[pt_wave_length];

constexpr int order_entries = 128;

// Our own generator for the random shape, restarted at every reset so the table is the same on
// every run and every platform.
constexpr std::uint32_t random_seed = 0x2A1B0C3Du;
std::uint32_t next_random(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after few steps, so the lowest eight are dropped.
    return state >> 8;
}

// Stand in for the mixer so that pt_ops never holds a null pointer and callers need no check.
void no_int(int) {}
void no_offset(unsigned) {}
void no_sample(int, const signed char*, int, int, int, int) {}

} // namespace

pt_state pt{.speed = 0,
            .tempo = 0,
            .tick = 0,
            .row = 0,
            .position = 0,
            .break_row = 0,
            .row_cells = nullptr,
            .vibrato_wave = sine_table.data(),
            .tremolo_wave = sine_table.data(),
            .songpos = 0,
            .played_position = 0,
            .played_row = 0};

pt_channel pt_channels[pt_max_channels];

unsigned char pan_defaults[pt_max_channels] = {
    0, 15, 0, 15, 7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7,
    7, 9,  9, 7,  7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7,
};

const std::int16_t* const waveforms[4] = {sine_table.data(), ramp_table, pulse_table.data(),
                                          random_table};

voice_ops pt_ops = {no_int, no_int, no_offset, no_int, no_int, no_int, no_int, no_int, no_sample};

int note_period(int finetune, int note) {
    constexpr int run = 16 * (pt_no_note + 1);
    // The mask wraps a negative finetune, so -1 reads row 15. Finetune 0 with note pt_no_note + 3
    // lands in row 1, entry 2.
    int i = (finetune & 15) * (pt_no_note + 1) + note;
    if (i < 0) i = 0;
    if (i >= run) i = run - 1;
    return period_table[i / (pt_no_note + 1)][i % (pt_no_note + 1)];
}

void pt_reset() {
    for (pt_channel& c : pt_channels) {
        const int glissando = c.glissando, pan = c.pan;
        c = pt_channel{};
        c.glissando = glissando;
        c.pan = pan;
    }
    pt.vibrato_wave = sine_table.data();
    pt.tremolo_wave = sine_table.data();
    pt.position = -1;
    pt.speed = 6;
    pt.tempo = 125;
    // One below the speed: the next tick counts to 6, wraps to 0 and starts a row. Row 63 then
    // steps to 64, which moves position from -1 to 0 and takes row 0 from break_row.
    pt.tick = 5;
    pt.break_row = 0;
    pt.row = pt_last_row;
    pt.row_cells = nullptr;
    // Before the first tick: -37, which callers know as "not started".
    pt.played_position = -1;
    pt.played_row = pt_last_row;
    pt_publish_songpos();
    std::uint32_t state = random_seed;
    for (int i = 0; i < pt_wave_length; ++i) {
        ramp_table[i] = static_cast<std::int16_t>(255 - 8 * i);
        // The unsigned subtraction wraps below zero and the cast brings it back, giving -256 to
        // 254.
        random_table[i] = static_cast<std::int16_t>(next_random(state) % 511 - 256);
    }
}

int pt_channel_count() {
    return module_channels < pt_max_channels ? module_channels : pt_max_channels;
}

// Release order: a reader that sees the new position also sees everything the tick wrote
// before it (the sample_age marks come after, each a word of its own).
void pt_publish_songpos() {
    const bool real =
        pt.position >= 0 && pt.position < song_length && pt.row >= 0 && pt.row <= pt_last_row;
    const int position = real ? pt.position : pt.played_position;
    const int row = real ? pt.row : pt.played_row;
    pt.songpos.store(position * 100 + row, std::memory_order_release);
}

namespace {

// A pattern delay holds the row while any channel still counts down.
bool hold_row() {
    bool held = false;
    for (int ch = 0; ch < pt_channel_count(); ++ch) {
        if (pt_channels[ch].delay_count > 0) {
            // Every channel counts down in the same pass, so the longest delay decides: counts of
            // 2 and 3 hold the row three times, not five.
            --pt_channels[ch].delay_count;
            held = true;
        }
    }
    return held;
}

// The loader converts every pattern the order table names and keeps song_length within the
// table, so the bounds checks here only keep a broken module table from reading astray.
const unsigned char* row_address(int position, int row) {
    if (static_cast<unsigned>(position) >= order_entries) return nullptr;
    if (static_cast<unsigned>(row) > pt_last_row) return nullptr;
    const unsigned char* pattern = pattern_table[order_table[position] % order_entries];
    if (!pattern) return nullptr;
    // The stride is the module's own channel count, not the capped pt_channel_count, since the
    // cells of unplayed channels still take up room in the row.
    return pattern + row * module_channels * pt_cell_bytes;
}

void next_row() {
    ++pt.row;
    // A row left at -1 has become 0 by now and stays in this pattern; 64 goes on to the next
    // position.
    if (static_cast<unsigned>(pt.row) > pt_last_row) {
        ++pt.position;
        pt.row = pt.break_row;
        pt.break_row = 0;
        if (static_cast<unsigned>(pt.position) >= song_length) pt.position = restart_position;
    }
    pt.played_position = pt.position;
    pt.played_row = pt.row;
    pt.row_cells = row_address(pt.position, pt.row);
}

void trigger_note(int ch, pt_channel& c, const pt_cell& cell) {
    const int key = effect_key(cell);
    if (cell.sample != 0 && cell.sample < pt_sample_slots) {
        c.sample = cell.sample;
        c.pan = pan_defaults[ch] * 16;
        c.volume = pt_samples[c.sample].volume;
        // The channel keeps the sample's volume in any case, but with Cxx the voice is not sent it
        // first; pan does the same with 8xx. effect_row_start gets the same cell right afterwards.
        if (cell.command != 0xC) pt_ops.set_volume(c.volume);
        if (cell.command != 8) pt_ops.set_pan(c.pan);
        pt_ops.set_sample(c.sample);
    }
    if (cell.note < pt_no_note) {
        // A note without a sample number uses the sample the channel already had.
        c.finetune = pt_samples[c.sample].finetune;
        const int period = note_period(c.finetune, cell.note);
        c.target_period = period;
        // A note delay triggers the note on its own tick.
        if (pt_only_retargets(cell) || key == 0xED0) return;
        c.period = period;
        pt_ops.set_period(period);
        if (cell.command != 9) pt_ops.set_position(0);
        c.note = cell.note;
    }
}

void play_tick() {
    if (pt.speed != 0) {
        ++pt.tick;
        // Comparing with >= also ends the row when the speed drops below the current tick: at tick
        // 4 with speed now 3, the next call starts a row.
        if (static_cast<unsigned>(pt.tick) >= static_cast<unsigned>(pt.speed)) {
            pt.tick = 0;
            // A held row skips its tick 0, so notes are not triggered again, while its later ticks
            // still run effect_tick.
            if (hold_row()) return;
            next_row();
        }
    }
    if (!pt.row_cells) return;
    for (int ch = 0; ch < pt_channel_count(); ++ch) {
        pt_channel& c = pt_channels[ch];
        const pt_cell cell = pt_cell_at(pt.row_cells, ch);
        // The voice calls in trigger_note name no channel, so the voice has to be selected before
        // them.
        pt_ops.select_voice(ch);
        if (pt.tick == 0) {
            trigger_note(ch, c, cell);
            effect_row_start(ch, c, cell);
        } else {
            effect_tick(ch, c, cell);
        }
    }
}

} // namespace

void pt_tick() {
    play_tick();
    pt_publish_songpos();
}
