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

// What each of SDL's back ends holds between the callback and the loudspeaker, which SDL does
// not say: its own buffers (each of the callback's frames) and what the sound server or the
// device adds. Measured against the monitor of a sound server's null sink.
struct audio_latency_rule {
    const char* driver; // SDL's name for the back end
    int buffers;        // the callback's buffers
    int extra_ms;       // the server's or the device's
};
inline constexpr audio_latency_rule audio_latency_rules[] = {
    {"dummy", 1, 0}, // nothing is played: the callback's pace is the clock
    {"disk", 1, 0},
    {"pulseaudio", 1, 14}, // the server's stream holds about one buffer, the sink a little more
    {"alsa", 4, 0},        // two periods of the device, and the plug-in's stream to the server
};
// The frames between the frame handed over and the frame heard for SDL's back end driver with
// buffers of frames at rate: ZARIMO_AUDIO_LATENCY_MS when set (0 to 2000), else the rule for
// the driver, else one buffer.
int audio_output_latency(const char* driver, int frames, int rate);
// Binds a back end: copies its hooks into the playback control, hands it the mixer's renderer
// and the replayer the mixer's voice operations.
void audio_driver_use(const audio_driver& driver);
// Copies the mixer's nine voice operations into the replayer's pointers.
void voice_ops_bind();
