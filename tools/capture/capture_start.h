#pragma once

// A capture run's start, before the first frame: the outputs chosen, checked and opened, the
// memory it needs, the module and the pictures.

#include <string>

#include "capture_run.h"

// Chooses the outputs when none were asked for, as the help text says. 0 or the exit status.
int capture_choose_outputs(options& opt);

// The run must fit in memory, with the encoder. A default --msaa 4 or --samples 2 that does not
// fit falls back to 1 sample a pixel (in run.layout). false with run.error set.
bool capture_check_memory(const options& opt, capture_run& run);

// --jobs N that the memory free now does not hold is cut to what it holds, with a line.
void capture_fit_jobs(options& opt, const frame_layout& l);

// The module and the player, as the demo starts them.
bool capture_start_music(std::string& error);

// The offscreen context, the music and the textures.
bool capture_start_demo(const frame_layout& layout, std::string& error);

// Opens every output before the first frame, so that a bad path stops the run at once.
bool capture_open_outputs(const options& opt, capture_run& run);
