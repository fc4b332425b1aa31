// 120 seconds of output through the audio callback in 1024-frame buffers, as the sound thread
// renders it: replayer ticks, the voices and the mixer's fixed graph. Reported as the real-time
// factor: seconds of sound per second of wall-clock time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mod_builder.h"
#include "player/music.h"
#include "player/music_setup.h"

namespace {

constexpr int seconds = 120;

mod_sample_desc looped(int length, int volume, double cycles, double noise) {
    mod_sample_desc s;
    s.length = length;
    s.volume = volume;
    s.loop_start = 0;
    s.loop_length = length;
    std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(length + volume);
    for (int i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double tone = 90.0 * std::sin(6.283185307179586 * cycles * i / length);
        const double hiss = noise * ((static_cast<int>(seed >> 24) & 0xFF) - 128);
        s.data.push_back(static_cast<signed char>(std::lround(tone + hiss)));
    }
    return s;
}

// Where notes fall: on every every-th cell of the diagonal (row + channel), at a note that
// walks with row, channel and pattern through three octaves.
struct note_walk {
    int every, row, channel, pattern;
};

// Every pattern of the song, a cell for each channel and row; effects[ch] (command, parameter)
// on every row of channel ch, or none when effects is null.
void fill_patterns(mod_desc& d, const int* slots, note_walk walk, const int (*effects)[2]) {
    for (int p = 0; p < d.song_length; ++p)
        for (int r = 0; r < 64; ++r)
            for (int ch = 0; ch < d.channels; ++ch) {
                mod_cell_desc c;
                c.pattern = p;
                c.row = r;
                c.channel = ch;
                if ((r + ch) % walk.every == 0) {
                    c.sample = slots[ch];
                    c.period =
                        mod_period(12 + (r * walk.row + ch * walk.channel + p * walk.pattern) % 36);
                }
                if (effects) {
                    c.command = effects[ch][0];
                    c.param = effects[ch][1];
                }
                d.cells.push_back(c);
            }
}

// Eight busy channels over four patterns: every channel plays a looping sample with an effect
// running on most rows, spread over the dry, the echo and the formant buses.
mod_desc fixture_8ch() {
    mod_desc d;
    d.signature = "8CHN";
    d.channels = 8;
    d.song_length = 4;
    d.orders = {0, 1, 2, 3};
    constexpr int slots[8] = {13, 1, 3, 18, 19, 2, 14, 4};
    for (int i = 0; i < 8; ++i)
        d.samples[slots[i]] =
            looped(2048 + 512 * i, 40 + 3 * i, 8 + 5 * i, i % 3 == 0 ? 0.2 : 0.02);
    constexpr int effects[8][2] = {{4, 0x46}, {0, 0x37}, {0xA, 0x01}, {0, 0},
                                   {1, 0x02}, {3, 0x08}, {7, 0x34},   {0xE, 0x93}};
    fill_patterns(d, slots, {.every = 4, .row = 7, .channel = 5, .pattern = 3}, effects);
    return d;
}

// Four channels, as most game modules have: a looping sample each on the dry bus, the echo bus
// and the bus through delay A and the formant, notes on every other row.
mod_desc fixture_4ch() {
    mod_desc d;
    d.signature = "M.K.";
    d.channels = 4;
    d.song_length = 2;
    d.orders = {0, 1};
    constexpr int slots[4] = {13, 1, 3, 14};
    for (int i = 0; i < 4; ++i)
        d.samples[slots[i]] = looped(3000 + 700 * i, 48 + 4 * i, 6 + 4 * i, i == 3 ? 0.2 : 0.03);
    fill_patterns(d, slots, {.every = 2, .row = 5, .channel = 7, .pattern = 2}, nullptr);
    return d;
}

// The file as read, so that every run takes it afresh (the loader rewrites it in place).
std::vector<unsigned char> demo_module() {
    if (!music_read_module(ZARIMO_SOURCE_DIR "/data/zari.mod")) return {};
    return std::vector<unsigned char>(module_buffer, module_buffer + module_capacity);
}

void render_120s(benchmark::State& state, const std::vector<unsigned char>& module) {
    if (module.empty()) {
        state.SkipWithError("no module");
        return;
    }
    static std::int16_t stream[music_buffer_frames * 2];
    // Opened once, as the demo does; every run takes the module afresh.
    static const int opened = music_open_offline(music_rate, music_buffer_frames);
    benchmark::DoNotOptimize(opened);
    constexpr long long total = static_cast<long long>(seconds) * music_rate;
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memset(module_buffer, 0, module_capacity);
        std::memcpy(module_buffer, module.data(), std::min(module.size(), module_capacity));
        if (!music_take_module(module_buffer, module_capacity)) {
            state.SkipWithError("module rejected");
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (long long done = 0; done < total; done += music_buffer_frames) {
            music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(stream), sizeof stream);
            benchmark::DoNotOptimize(stream);
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["realtime_factor"] =
        static_cast<double>(seconds) * static_cast<double>(state.iterations()) / wall;
}

void bm_fixture_8ch(benchmark::State& state) {
    render_120s(state, mod_build(fixture_8ch()));
}
void bm_fixture_4ch(benchmark::State& state) {
    render_120s(state, mod_build(fixture_4ch()));
}
void bm_demo_module(benchmark::State& state) {
    render_120s(state, demo_module());
}

} // namespace

BENCHMARK(bm_fixture_8ch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_fixture_4ch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_demo_module)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
