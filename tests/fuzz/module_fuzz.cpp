// libFuzzer target: arbitrary bytes as a module image. When the loader takes it, the audio
// callback plays it for a few thousand ticks through the real replayer and mixer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mixer/voice_ops.h"
#include "player/music.h"

namespace {

constexpr int buffer_frames = 1024;
constexpr int ticks_to_play = 2000;

int ticks_seen = 0;
void count_tick(int) {
    ++ticks_seen;
}

// The demo loads one module per run; here every input is a new one, so nothing of the
// previous image may stay attached to a slot or a voice.
void forget_previous_module() {
    for (int slot = 1; slot < 32; ++slot) mix_voice_ops.define_sample(slot, nullptr, 0, 0, 0, 0);
    for (int voice = 0; voice < 32; ++voice) {
        mix_voice_ops.select_voice(voice);
        mix_voice_ops.set_sample(0);
        mix_voice_ops.set_volume(0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool opened = music_open_offline(44100, buffer_frames) != 0;
    if (!opened) return 0;
    forget_previous_module();
    // The image lives in a buffer of exactly its own size, so any access past it is caught.
    std::vector<unsigned char> image(data, data + size);
    if (!music_take_module(image.data(), image.size())) return 0;

    music_tick_observer = count_tick;
    ticks_seen = 0;
    static std::int16_t out[buffer_frames * 2];
    // A module whose speed is 0 from the start never reaches a later row, but still ticks;
    // the call limit only guards against a callback that would stop ticking.
    for (int calls = 0; ticks_seen < ticks_to_play && calls < ticks_to_play * 8; ++calls)
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(out), sizeof out);
    music_tick_observer = nullptr;
    return 0;
}
