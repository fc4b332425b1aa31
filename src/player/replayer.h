#pragma once

#include <atomic>
#include <cstdint>

#include "mixer/voice_ops.h"
#include "player/module.h"

// The replayer's global state, owned by the sound thread once playback runs. The main thread
// sees the song position only through songpos, published whole at the end of every tick.
struct pt_state {
    int speed;                        // ticks per row, 0..31; 0 freezes the song
    int tempo;                        // 32..255 once set; 125 after reset; sets the tick length
    int tick;                         // tick within the row, 0..speed-1; 0 is the row's first
    int row;                          // row of the pattern, 0..63; -1 or 63 after a loop, jump
                                      // or break until the next row start adds 1
    int position;                     // index into order_table; -1 before the first tick
    int break_row;                    // 0..63: row at which the next pattern starts, set by
                                      // Dxx, back to 0 once used
    const unsigned char* row_cells;   // first cell of the current row; null before the first
                                      // tick and when the order table names no pattern
    const std::int16_t* vibrato_wave; // one of waveforms, shared by every channel
    const std::int16_t* tremolo_wave; // one of waveforms, shared by every channel
    std::atomic<int> songpos;         // position x 100 + row as of the last finished tick (or
                                      // reset, take, seek): one word, so never a torn pair
    int played_position;              // the row that last started (or was sought): what songpos
    int played_row;                   // says while position and row are no real place
};

extern pt_state pt;

// One module channel. glissando and pan survive pt_reset.
struct pt_channel {
    int sample = 0;        // 0..31: sample last given here, 0 for none yet
    int note = 0;          // 0..83: note last triggered here
    int finetune = 0;      // 0..15: period_table row, from the sample at the last note or E5x
    int period = 0;        // current period: base of slides, portamento and vibrato
    int target_period = 0; // period of the last note given, the tone portamento's target
    int porta_speed = 0;   // 0..255: tone portamento speed memory
    int glissando = 0;     // 0..15: non-zero rounds tone portamento to semitones (E3x)
    int volume = 0;        // 0..64 after slides; up to 255 when set by Cxx
    int pan = 0;           // 0..255: pan of the last trigger or 8xx
    int vib_pos = 0;       // 0..63: vibrato waveform position
    int vib_speed = 0;     // 0..15: vibrato speed memory
    int vib_depth = 0;     // 0..15: vibrato depth memory
    int trem_pos = 0;      // 0..63: tremolo waveform position
    int trem_speed = 0;    // 0..15: tremolo speed memory
    int trem_depth = 0;    // 0..30: tremolo depth memory (twice the parameter)
    int loop_row = 0;      // 0..63: row the pattern loop jumps back to (E60)
    int loop_count = 0;    // 0..15: pattern loop repetitions left
    int delay_count = 0;   // 0..15: pattern delay rows left (EEx)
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

// Tone portamento (3xx, 5xy) only aims at the cell's note: the note is neither triggered nor
// counted as a sample's row start.
inline bool pt_only_retargets(const pt_cell& cell) {
    return cell.command == 3 || cell.command == 5;
}

// The channels pt_tick processes: module_channels, at most pt_max_channels.
int pt_channel_count();

// Period of note in a finetune row. The rows are read as one run, so a note past entry 84
// (arpeggio offsets) reads the next row's first entries; the run ends at the table's last entry.
int note_period(int finetune, int note);

void pt_reset();
void pt_tick();
// Makes songpos say where position and row are now; pt_tick does it at its end. Where a jump,
// break or loop left them at no place the song has (position -1 or past the song, row -1),
// songpos says the row that is playing instead.
void pt_publish_songpos();
