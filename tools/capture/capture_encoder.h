#pragma once

// The MP4: ffmpeg encodes the frames from a pipe into a video file of ours, then a second run
// muxes that video (or the parts of --jobs, joined) with the run's sound into the output,
// which is checked before it is put in place.

#include <string>
#include <vector>

#include "capture_run.h"

bool capture_have_ffmpeg();

// A temporary file of the run for the encoder's own output, made empty and listed for removal:
// in the MP4's folder where the MP4 is a file (so that the last step is a rename, not a copy),
// else in the temporary folder ($TMPDIR, or /tmp). "" with run.error set when it cannot be made.
std::string capture_encoder_temp(capture_run& run, const char* tag);

// ffmpeg encoding the frames from a pipe (run.video_fd) into run.video_only, without sound.
bool capture_start_encoder(const options& opt, capture_run& run);

// "ffmpeg could not encode OUT: REASON" once the encoder has quit taking frames.
std::string capture_encoder_failed(const options& opt, child_process& encoder);

// Waits for the encoder; for a whole run, muxes its video with the sound into the MP4.
bool capture_finish_mp4(const options& opt, capture_run& run);

// One stretch of the frames encoded by a process of --jobs.
struct capture_part {
    std::string video; // its file, beside the others
    long frames = 0;
};

// The parts one after the other, in one MP4 with the whole run's sound.
bool capture_join_mp4(const options& opt, capture_run& run, const std::vector<capture_part>& parts);
