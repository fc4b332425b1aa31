// The SDL back end of the sound-output binding. A file of its own, so that programs that never
// open a device (modrender, the tests) link without SDL, whose start-up costs each run
// milliseconds.

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "audio/audio_driver.h"
#include "mixer/mixer.h"
#include "player/music_clock.h"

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
    audio_spec.callback = music_output_callback;
    audio_spec.userdata = nullptr;
    // No structure for the obtained format: SDL converts to whatever the hardware takes, so
    // the callback always gets 16-bit stereo at the requested rate.
    return SDL_OpenAudio(&audio_spec, nullptr) >= 0 ? 1 : 0;
}

int audio_output_latency(const char* driver, int frames, int rate) {
    if (const char* ms = std::getenv("ZARIMO_AUDIO_LATENCY_MS"); ms && *ms) {
        const long n = std::strtol(ms, nullptr, 10);
        if (n >= 0 && n <= 2000) return static_cast<int>(n * rate / 1000);
    }
    for (const audio_latency_rule& rule : audio_latency_rules)
        if (!std::strcmp(rule.driver, driver))
            return rule.buffers * frames + rule.extra_ms * rate / 1000;
    return frames;
}

int audio_driver_bind(int rate, int frames) {
    if (!sdl_audio_open(rate, frames)) {
        driver_error = "SDL audio error";
        return 0;
    }
    char name[32] = {};
    music_output_latency = audio_output_latency(SDL_AudioDriverName(name, sizeof name) ? name : "",
                                                audio_spec.samples, rate);
    audio_driver_use(sdl_audio_driver);
    driver_name = "SDL audio";
    return 1;
}

int music_open(int rate, int frames) {
    return music_open_with(audio_driver_bind, rate, frames);
}
