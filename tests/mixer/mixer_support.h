#pragma once

// Helpers shared by the mixer tests: a freshly built mixer, sample images and a bit-exact hash.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mixer/mix_simd.h"
#include "mixer/mixer.h"
#include "mixer/voice_ops.h"

inline const voice_ops& ops = mix_voice_ops;

// A new graph with every voice and slot reset, as at start-up.
inline void fresh_mixer(int frames = 1024, int rate = 44100) {
    mix_init(rate, frames);
    channel_count = 4;
    selected_voice = 0;
    master_volume = 63;
    for (sample_slot& s : sample_slots) s.length = 0;
    for (mix_voice& v : live_voices) v.length = 0;
    for (mix_voice& v : render_voices) v.length = 0;
}

// Puts a voice on a slot: sample, volume, pan, period and a restart at offset.
inline void start_voice(int voice, int slot, int volume, int pan, int period, unsigned offset = 0) {
    ops.select_voice(voice);
    ops.set_sample(slot);
    ops.set_volume(volume);
    ops.set_pan(pan);
    ops.set_period(period);
    ops.set_position(offset);
}

// Runs check once for each instruction set whose loops this build has, with the mixer capped at
// it; a set the processor does not run is reported, once a process, as skipped with the reason
// (not in gtest's words, which would mark the whole test skipped though the other sets ran).
// The portable loops are a build of their own (the scalar test), not a set beside the others.
inline bool isa_skip_told[std::size(mix_isa_list)] = {};

template <class Check>
void in_every_isa(Check check) {
    for (mix_isa isa : mix_isa_list) {
        if (const char* why = mix_isa_missing(isa)) {
            bool& t = isa_skip_told[static_cast<int>(isa)];
            if (isa != mix_isa::portable && !t)
                std::printf("skipped the %s loops: %s\n", mix_isa_name(isa), why);
            t = true;
            continue;
        }
        SCOPED_TRACE(mix_isa_name(isa));
        mix_isa_cap = isa;
        check();
    }
    mix_isa_cap = mix_isa_list[std::size(mix_isa_list) - 1];
}

inline std::uint32_t float_bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// FNV-1a over the bytes of a range of trivially copyable values.
struct fnv1a {
    std::uint64_t h = 1469598103934665603ull;
    template <class T>
    void add(const T* p, std::size_t n) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n * sizeof(T); ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
};

// Deterministic noise for sample data.
struct lcg {
    std::uint32_t s;
    explicit lcg(std::uint32_t seed) : s(seed) {}
    std::uint32_t next() { return s = s * 1664525u + 1013904223u; }
    signed char byte() { return static_cast<signed char>(next() >> 24); }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f * 2.0f - 1.0f; }
};
