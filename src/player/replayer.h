#pragma once

#include <atomic>
#include <cstdint>

#include "mixer/voice_ops.h"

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
    const unsigned char* row_cells;
    const std::int16_t* vibrato_wave;
    const std::int16_t* tremolo_wave;
};

extern pt_state pt;

// The replayer's nine operation pointers, bound from the mixer's table by voice_ops_bind.
extern voice_ops pt_ops;

void pt_reset();
void pt_tick();
