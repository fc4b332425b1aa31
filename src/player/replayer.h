#pragma once

#include <atomic>
#include <cstdint>

#include "mixer/voice_ops.h"
#include "player/module.h"

// The replayer's global state. position and row are read by the main thread (music_songpos)
// while the sound thread plays, so they are atomic words; everything else belongs to the
// sound thread once playback runs.
struct pt_state {
    int speed;
    int tempo;
    int tick;
    std::atomic<int> row;
    std::atomic<int> position;
    int break_row;
    const unsigned char* row_cells; // null while there is no row to play
    const std::int16_t* vibrato_wave;
    const std::int16_t* tremolo_wave;
};

extern pt_state pt;

// One module channel. glissando and pan survive pt_reset.
struct pt_channel {
    int sample = 0;
    int note = 0;
    int finetune = 0;
    int period = 0;
    int target_period = 0;
    int porta_speed = 0;
    int glissando = 0;
    int volume = 0;
    int pan = 0;
    int vib_pos = 0;
    int vib_speed = 0;
    int vib_depth = 0;
    int trem_pos = 0;
    int trem_speed = 0;
    int trem_depth = 0;
    int loop_row = 0;
    int loop_count = 0;
    int delay_count = 0;
};

constexpr int pt_max_channels = 32;
constexpr int pt_last_row = 63;
extern pt_channel pt_channels[pt_max_channels];

// Pan at every sample trigger is the channel's byte times 16. Rewritten by E8x, kept over
// pt_reset.
extern unsigned char pan_defaults[pt_max_channels];

// Vibrato and tremolo shapes: sine, ramp, pulse, random. The ramp and random shapes are
// filled by pt_reset.
constexpr int pt_wave_length = 64;
extern const std::int16_t* const waveforms[4];
extern std::int16_t ramp_table[pt_wave_length];
extern std::int16_t random_table[pt_wave_length];

// The replayer's nine operation pointers, bound from the mixer's table by voice_ops_bind.
// Until then they do nothing.
extern voice_ops pt_ops;

// Command 14 has one key per extended command (0xE00 + hi nibble x 16); every other command c
// has c x 256.
inline int effect_key(const pt_cell& cell) {
    return cell.command == 14 ? 0xE00 + (cell.param & 0xF0) : cell.command * 256;
}

// Cell ch of the row that starts at row_cells.
inline pt_cell pt_cell_at(const unsigned char* row_cells, int ch) {
    const unsigned char* b = row_cells + ch * pt_cell_bytes;
    return {b[0], b[1], b[2], b[3]};
}

// Period of note in a finetune row. The rows are read as one run, so a note past entry 84
// (arpeggio offsets) reads the next row's first entries; the run ends at the table's last entry.
int note_period(int finetune, int note);

void pt_reset();
void pt_tick();
