#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Playback control: the player's face to the shell, and the audio callback.

int music_open(int rate, int frames);
// Takes the module image in place; capacity is the size of the buffer that holds it.
int music_take_module(unsigned char* image, std::size_t capacity);
void music_start(int);
int music_songpos();
void music_stop();

// SDL 1.2 audio callback: len bytes of interleaved signed 16-bit stereo.
void music_audio_callback(void* userdata, std::uint8_t* stream, int len);
void update_sample_age();
void set_tick_length();

// Replayer ticks since a row start last named each sample; read by the timeline.
extern std::atomic<int> sample_age[32];

// Does music_open's work without any sound device: binds the replayer's voice operations,
// builds the mixer for blocks of up to frames frames and readies the callback, which the
// caller then drives itself (renderers, tests). 1 on success.
int music_open_offline(int rate, int frames);

// Called by the callback right after each tick's bookkeeping, with the index within the
// current buffer of the first frame rendered after that tick. Null in the demo; set it
// before playback starts.
extern void (*music_tick_observer)(int frame);

// For tests and tools that drive the timeline without the sound thread: puts the song
// position where the replayer would report it. Never called by the demo.
void music_seek(int position, int row);
