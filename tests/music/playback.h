#pragma once

// Plays small modules built by the tests through the real playback path: the offline output,
// music_take_module, music_audio_callback and the mixer's fixed graph.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/mod_builder.h"
#include "player/music.h"

// Room for every test module, zero behind the image as in the demo's buffer.
inline unsigned char playback_image[1 << 20];

// Global frame index of every tick the callback ran, in order.
struct tick_log {
    std::vector<long long> ticks;
    long long rendered = 0; // frames handed out so far
};
inline tick_log ticks_seen;

inline void playback_note_tick(int frame) {
    ticks_seen.ticks.push_back(ticks_seen.rendered + frame);
}

// A fresh mixer (capacity frames per block) and the module taken: 1 when taken.
inline int playback_start(const mod_desc& d, int capacity = 1024) {
    ticks_seen = {};
    music_tick_observer = playback_note_tick;
    music_open_offline(44100, capacity);
    const std::vector<unsigned char> image = mod_build(d);
    std::memset(playback_image, 0, sizeof playback_image);
    std::memcpy(playback_image, image.data(), std::min(image.size(), sizeof playback_image));
    return music_take_module(playback_image, sizeof playback_image);
}

// One callback asking for frames frames (plus extra_bytes of a partial frame).
inline std::vector<std::int16_t> playback_callback(int frames, int extra_bytes = 0) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2 + 2, 0);
    music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(out.data()),
                         frames * 4 + extra_bytes);
    ticks_seen.rendered += frames;
    out.resize(static_cast<std::size_t>(frames) * 2);
    return out;
}

// frames frames of output in callbacks of buffer frames each (the last one shorter).
inline std::vector<std::int16_t> playback_render(long long frames, int buffer = 1024) {
    std::vector<std::int16_t> all;
    while (frames > 0) {
        const int n = static_cast<int>(std::min<long long>(buffer, frames));
        const std::vector<std::int16_t> piece = playback_callback(n);
        all.insert(all.end(), piece.begin(), piece.end());
        frames -= n;
    }
    return all;
}

// A looping 8-bit saw of period bytes, length bytes long.
inline mod_sample_desc playback_saw(int length = 512, int period = 64, int volume = 64) {
    mod_sample_desc s;
    s.length = length;
    s.volume = volume;
    s.loop_start = 0;
    s.loop_length = length;
    for (int i = 0; i < length; ++i)
        s.data.push_back(static_cast<signed char>((i % period) * 256 / period - 128));
    return s;
}

// An empty song of one pattern.
inline mod_desc playback_song(int channels = 4) {
    mod_desc d;
    d.channels = channels;
    d.signature = channels == 4   ? "M.K."
                  : channels < 10 ? std::to_string(channels) + "CHN"
                                  : std::to_string(channels) + "CH";
    return d;
}
