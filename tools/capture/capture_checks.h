#pragma once

// What capture checks before it draws a frame: that ffmpeg reads every output name as a file,
// that no output is an input or another output, that a frames folder holds no earlier frames,
// and that the frames fit in memory and in what the encoder takes.

#include <string>

// The name to hand ffmpeg for path: "file:" and an absolute path, so that "clip:1.mp4",
// "12:30.mp4" or "-x.mp4" are files and not protocols or options.
std::string capture_ffmpeg_file(const std::string& path);

// True when a and b name one file: the same existing file, or the same path once made absolute,
// a link as the last name followed (also to a file not there yet) and resolved as far as it
// exists.
bool capture_same_file(const std::string& a, const std::string& b);

// The input (data/zari.mod, a picture, a font image) that path names, or nullptr.
const char* capture_input_named(const std::string& path);

// The files named frame-NNNNNN.png in dir: an earlier run's frames.
long capture_old_frames(const std::string& dir);

// Bytes of memory a run needs besides what the process holds already, and what it may have.
struct capture_memory {
    double capture = 0.0;    // this process: render buffers, frame queue, sound
    double encoder = 0.0;    // ffmpeg's encoder, with encoder_threads threads
    int encoder_threads = 0; // 0: the encoder's own choice; else the most that fit
};

// The largest frame the encoder takes (width x height of its raw picture check).
bool capture_encoder_takes(int width, int height);

// The memory of a run that renders render_w x render_h pixels into frames of frame_w x frame_h,
// queue_frames of them in the writer's queue, with sound_seconds of sound, and with an encoder
// when mp4. "" when it fits; else one line saying what it needs and what there is.
std::string capture_memory_check(int render_w, int render_h, int frame_w, int frame_h,
                                 long queue_frames, double sound_seconds, bool mp4,
                                 capture_memory& need);
