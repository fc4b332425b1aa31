#pragma once

#include "player/module.h"
#include "player/replayer.h"

// The effect commands, called by pt_tick for channel ch after its voice was selected:
// effect_row_start on a row's tick 0 after the note triggering, effect_tick on every other tick.
void effect_row_start(int ch, pt_channel& c, const pt_cell& cell);
void effect_tick(int ch, pt_channel& c, const pt_cell& cell);
