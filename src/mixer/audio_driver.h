#pragma once

#include <SDL.h>

#include "player/music.h"

// The sound-output binding: the one part that knows both the player and the mixer (library
// zaudio). It defines music_open and music_open_offline (declared with the player's interface),
// opens the device, and hands the player the mixer's voice operations and block renderer.

// The hook for what a back end leaves undone.
void audio_driver_nothing();

// A sound-output back end: its rate and its hooks.
struct audio_driver {
    int rate;
    audio_hooks hooks;
};

// SDL audio: close_output closes the device, init_mixer is mix_init, the rest do nothing.
extern audio_driver sdl_audio_driver;
// No device at all, for tools that render to a file: init_mixer is mix_init, nothing else
// does anything.
extern audio_driver offline_audio_driver;

// The audio format and callback last handed to SDL_OpenAudio.
extern SDL_AudioSpec audio_spec;
// Text slots of the back end; empty until a bind succeeds or fails.
extern const char* driver_name;
extern const char* driver_error;

// Opens the SDL device, paused, and binds sdl_audio_driver: 1, or 0 with driver_error set and
// nothing bound.
int audio_driver_bind(int rate, int frames);
// Binds offline_audio_driver without opening any device; always 1.
int audio_driver_bind_offline(int rate, int frames);
int sdl_audio_open(int rate, int frames);
// Binds a back end: copies its hooks into the playback control, hands it the mixer's renderer
// and the replayer the mixer's voice operations.
void audio_driver_use(const audio_driver& driver);
// Copies the mixer's nine voice operations into the replayer's pointers.
void voice_ops_bind();
