// Sound-output binding: what every back end shares, and the back end with no device at all for
// offline rendering (the SDL one is in audio_sdl.cpp).

#include "audio/audio_driver.h"

#include "mixer/mixer.h"
#include "mixer/voice_ops.h"
#include "player/music.h"
#include "player/replayer.h"

void audio_driver_use(const audio_driver& driver) {
    music_hooks = driver.hooks;
    music_render = mix_render;
    voice_ops_bind();
}

void audio_driver_nothing() {}

audio_driver offline_audio_driver = {44100,
                                     {audio_driver_nothing, audio_driver_nothing,
                                      audio_driver_nothing, audio_driver_nothing, mix_init}};

const char* driver_name = "";
const char* driver_error = "";

int audio_driver_bind_offline(int rate, int) {
    offline_audio_driver.rate = rate;
    audio_driver_use(offline_audio_driver);
    driver_name = "offline";
    return 1;
}

void voice_ops_bind() {
    pt_ops = mix_voice_ops;
}

int music_open_offline(int rate, int frames) {
    return music_open_with(audio_driver_bind_offline, rate, frames);
}
