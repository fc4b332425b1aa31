#pragma once

// --jobs: the whole run's process plans the frames from the sound alone, starts one process of
// its own program for each stretch, shows their progress in one bar and joins their outputs.
// Each process draws every frame from the first row on, so its frames are the single run's.

#include <vector>

#include "capture_encoder.h"
#include "capture_run.h"

// Processes that the processors and the memory free now hold, at most 8.
long capture_default_jobs(const options& opt, const frame_layout& l);

// The most processes the memory free now holds (at least 1).
long capture_jobs_in_memory(const options& opt, const frame_layout& l);

// Plans and renders in processes: the frames, the whole sound in run.sound, and with -o the
// parts that capture_join_mp4 joins.
bool capture_run_jobs(const options& opt, capture_run& run, std::vector<capture_part>& parts);
