#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "player/module.h"

// Playback control: the player's face to the shell, and the audio callback.

// ---- The demo's interface ----

// Opens the sound output paused and builds the mixer: 1, or 0 when the output cannot open.
// Defined by the sound-output binding (audio/audio_sdl.cpp, library zaudio), the one part
// that knows both the player and the mixer; link zaudio to call it.
int music_open(int rate, int frames);
// Takes the module image in place; capacity is the size of the buffer that holds it.
int music_take_module(unsigned char* image, std::size_t capacity);
void music_start(int);
// position x 100 + row, always a pair the replayer had at the end of a tick.
int music_songpos();
void music_stop();

// Replayer ticks since a row start last named each sample; read by the timeline.
extern std::atomic<int> sample_age[pt_sample_slots];

// SDL 1.2 audio callback: len bytes of interleaved signed 16-bit stereo.
void music_audio_callback(void* userdata, std::uint8_t* stream, int len);

// ---- What a sound output binds ----

// The five hooks through which the playback control reaches the sound output and the mixer.
struct audio_hooks {
    void (*close_output)();
    void (*before_close)();
    void (*after_open)();
    void (*spare)(); // never called
    void (*init_mixer)(int rate, int frames);
};

// The bound copy of the hooks; all null until a bind succeeds.
extern audio_hooks music_hooks;
// Renders frames of output (16-bit when convert is 1) for the block at songpos; bound with the
// hooks. The callback renders nothing while it is null.
extern void (*music_render)(std::int16_t* out, int frames, int convert, int songpos);

// music_open's work around a binding: bind(rate, frames) opens the output and fills the hooks,
// music_render and the replayer's voice operations; then the mixer is built. 1 on success.
int music_open_with(int (*bind)(int rate, int frames), int rate, int frames);
// music_start's half that does not touch the device: from here on the callback renders, and
// it sees everything the main thread set up before.
void music_publish_start();
// On the sound thread: whether the callback renders. True once music_publish_start's stores are
// seen, and with them everything the main thread set up before.
bool music_started();

// ---- Seams for tools and tests ----

// Does music_open's work without any sound device: binds the replayer's voice operations,
// builds the mixer for blocks of up to frames frames and readies the callback, which the
// caller then drives itself (renderers, tests). 1 on success. Defined by the binding too.
int music_open_offline(int rate, int frames);

// Called by the callback right after each tick's bookkeeping, with the index within the
// current buffer of the first frame rendered after that tick. Null in the demo; set it
// before playback starts.
extern void (*music_tick_observer)(int frame);

// For tests and tools that drive the timeline without the sound thread: puts the song
// position where the replayer would report it. Never called by the demo.
void music_seek(int position, int row);

// The callback's steps after each tick, for tests. update_sample_age returns the samples whose
// age it set to 0, one bit each.
std::uint32_t update_sample_age();
void set_tick_length();
