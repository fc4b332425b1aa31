// mix_render through the full graph, in blocks of one tick (882 frames), with 0 (a module with no
// notes: the graph alone), 4, 8 and 32 playing voices on looping samples spread over the three
// voice buses, for each instruction set the processor runs. Reported as output frames per
// second and, on x86-64, time-stamp cycles per frame and the multiple of the recursions' floor:
// the formant and filter recursions alone, in their order (bm_recursions), which no schedule
// of the graph can run under.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "mixer/mix_frames.h"
#include "mixer/mix_simd.h"
#include "mixer/mixer.h"
#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_formant.h"
#include "mixer/voice_ops.h"

namespace {

constexpr int buffer_frames = 1024;
// One replayer tick at the initial tempo: the blocks the player renders between ticks.
constexpr int block_frames = 882;
constexpr int sample_length = 8000;

// Zero-filled behind every sample, as the module image is.
std::vector<signed char> make_samples() {
    std::vector<signed char> image(31 * (sample_length + 16), 0);
    std::uint32_t seed = 12345;
    for (int s = 0; s < 31; ++s) {
        signed char* d = image.data() + s * (sample_length + 16);
        for (int i = 0; i < sample_length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double tone = 90.0 * std::sin(i * (0.01 + 0.003 * s));
            d[i] = static_cast<signed char>(tone + static_cast<int>(seed >> 28) - 8);
        }
    }
    return image;
}

void start_voices(const std::vector<signed char>& image, int voices) {
    mix_init(44100, buffer_frames);
    const voice_ops& ops = mix_voice_ops;
    ops.set_master_volume(64);
    for (int s = 1; s <= 31; ++s)
        ops.define_sample(s, image.data() + (s - 1) * (sample_length + 16), sample_length, 1000,
                          sample_length, 1);
    ops.set_channels(voices);
    // Slots 1..4 cover the dry bus, the echo bus and the bus through delay A and the formant.
    constexpr std::array<int, 8> slots = {1, 3, 13, 4, 2, 14, 5, 15};
    for (int v = 0; v < voices; ++v) {
        ops.select_voice(v);
        ops.set_sample(slots[v % slots.size()]);
        ops.set_volume(48);
        ops.set_pan(v % 2 ? 200 : 55);
        ops.set_period(214 + 17 * v);
        ops.set_position(0);
    }
}

// The graph's two delays and formant filter, on their own, and a block of input.
struct recursion_units {
    sdfx_delay* a = sdfx_delay_new(2, 5000, 5001, 0.3f, 0.3f, 0.8f, 0.5f);
    sdfx_delay* b = sdfx_delay_new(2, 7000, 7001, 0.3f, 0.3f, 0.8f, 0.5f);
    sdfx_formant* formant = sdfx_formant_new(2, 0);
    std::vector<float> in, out, lines;

    recursion_units() : in(2 * block_frames), out(2 * block_frames), lines(4 * block_frames) {
        std::uint32_t seed = 7;
        for (float& x : in)
            x = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f;
    }
    ~recursion_units() {
        sdfx_delay_free(a);
        sdfx_delay_free(b);
        sdfx_formant_free(formant);
    }
    void block() {
        mix_frames_recursions(formant, a, b, in.data(), out.data(), lines.data(), block_frames);
    }
};

#if defined(__x86_64__)
// Time-stamp cycles a frame of the recursions alone with the mixer at the current cap: the best
// of nine runs of 200 blocks, asked once per set.
double floor_cycles() {
    static double floors[std::size(mix_isa_list)] = {};
    double& f = floors[static_cast<int>(mix_isa_used())];
    if (f > 0) return f;
    recursion_units u;
    double best = 1e30;
    for (int run = 0; run < 9; ++run) {
        const unsigned long long start = __rdtsc();
        for (int k = 0; k < 200; ++k) u.block();
        benchmark::DoNotOptimize(u.out.data());
        best = std::min(best, static_cast<double>(__rdtsc() - start) / (200.0 * block_frames));
    }
    return f = best;
}
#endif

// The floor itself; range 0: the instruction set.
void bm_recursions(benchmark::State& state) {
    const auto isa = static_cast<mix_isa>(state.range(0));
    if (const char* why = mix_isa_missing(isa)) {
        state.SkipWithError(why);
        return;
    }
    mix_isa_cap = isa;
    state.SetLabel(mix_isa_name(isa));
    recursion_units u;
#if defined(__x86_64__)
    const unsigned long long start = __rdtsc();
#endif
    for (auto _ : state) {
        u.block();
        benchmark::DoNotOptimize(u.out.data());
        benchmark::ClobberMemory();
    }
#if defined(__x86_64__)
    state.counters["cycles_per_frame"] = static_cast<double>(__rdtsc() - start) /
                                         (static_cast<double>(state.iterations()) * block_frames);
#endif
    state.SetItemsProcessed(state.iterations() * block_frames);
    mix_isa_cap = mix_isa::avx512;
}

// Range 0: the voices; range 1: the instruction set the mixer is capped at.
void bm_mix_render(benchmark::State& state) {
    const auto isa = static_cast<mix_isa>(state.range(1));
    if (const char* why = mix_isa_missing(isa)) {
        state.SkipWithError(why);
        return;
    }
    mix_isa_cap = isa;
    state.SetLabel(mix_isa_name(isa));
    const auto image = make_samples();
    start_voices(image, static_cast<int>(state.range(0)));
    std::vector<std::int16_t> out(2 * block_frames);
    int songpos = 0;
#if defined(__x86_64__)
    const unsigned long long start = __rdtsc();
#endif
    for (auto _ : state) {
        mix_render(out.data(), block_frames, 1, songpos);
        songpos = (songpos + 1) % 1500;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
#if defined(__x86_64__)
    const double cycles = static_cast<double>(__rdtsc() - start);
    const double per_frame = cycles / (static_cast<double>(state.iterations()) * block_frames);
    state.counters["cycles_per_frame"] = per_frame;
    state.counters["x_floor"] = per_frame / floor_cycles();
#endif
    state.SetItemsProcessed(state.iterations() * block_frames);
    // Seconds of sound per second: the budget is 200 with 8 voices.
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block_frames / 44100.0,
                           benchmark::Counter::kIsRate);
    mix_isa_cap = mix_isa::avx512;
}

} // namespace

constexpr std::initializer_list<std::int64_t> isas = {static_cast<int>(mix_isa::sse2),
                                                      static_cast<int>(mix_isa::avx2),
                                                      static_cast<int>(mix_isa::avx512)};
BENCHMARK(bm_recursions)->ArgsProduct({isas})->UseRealTime();
BENCHMARK(bm_mix_render)->ArgsProduct({{0, 4, 8, 32}, isas})->UseRealTime();
