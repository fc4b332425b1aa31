// The SDL back end of the sound-output binding. A file of its own, so that programs that never
// open a device (modrender, the tests) link without SDL, whose start-up costs each run
// milliseconds.

#include <SDL.h>

#include "mixer/audio_driver.h"
#include "mixer/mixer.h"

namespace {

void sdl_close_output() {
    SDL_CloseAudio();
}

} // namespace

audio_driver sdl_audio_driver = {
    44100,
    {sdl_close_output, audio_driver_nothing, audio_driver_nothing, audio_driver_nothing, mix_init}};

SDL_AudioSpec audio_spec;

int sdl_audio_open(int rate, int frames) {
    sdl_audio_driver.rate = rate;
    // SDL counts the buffer in 16 bits; a length it cannot hold would silently shrink.
    if (frames < 1 || frames > 65535) return 0;
    audio_spec.freq = rate;
    audio_spec.format = AUDIO_S16SYS;
    audio_spec.channels = 2;
    audio_spec.samples = static_cast<Uint16>(frames);
    audio_spec.callback = music_audio_callback;
    audio_spec.userdata = nullptr;
    // No structure for the obtained format: SDL converts to whatever the hardware takes, so
    // the callback always gets 16-bit stereo at the requested rate.
    return SDL_OpenAudio(&audio_spec, nullptr) >= 0 ? 1 : 0;
}

int audio_driver_bind(int rate, int frames) {
    if (!sdl_audio_open(rate, frames)) {
        driver_error = "SDL audio error";
        return 0;
    }
    audio_driver_use(sdl_audio_driver);
    driver_name = "SDL audio";
    return 1;
}

int music_open(int rate, int frames) {
    return music_open_with(audio_driver_bind, rate, frames);
}
