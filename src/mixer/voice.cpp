#include <cmath>
#include <cstdint>
#include <cstring>

#include "mixer/mix_simd.h"
#include "mixer/mixer.h"
#include "mixer/voice_kernel.h"
#include "mixer/voice_ops.h"
#include "mixer/voice_wide.h"

sample_slot sample_slots[mix_slot_count];
mix_voice live_voices[mix_voice_count];
mix_voice render_voices[mix_voice_count];

int mix_rate = 44100;
int master_volume = 63;
int channel_count = 4;
int selected_voice = 0;

const voice_ops mix_voice_ops = {
    mix_set_channels, mix_set_master_volume, mix_set_position, mix_set_pan,       mix_set_volume,
    mix_set_period,   mix_set_sample,        mix_select_voice, mix_define_sample,
};

namespace {

mix_voice* selected() {
    const auto i = static_cast<unsigned>(selected_voice);
    return i < mix_voice_count ? &live_voices[i] : nullptr;
}

sample_slot* slot_at(int slot) {
    const auto i = static_cast<unsigned>(slot);
    return i < mix_slot_count ? &sample_slots[i] : nullptr;
}

} // namespace

void mix_set_channels(int n) {
    channel_count = n;
}

void mix_set_master_volume(int v) {
    master_volume = v > 252 ? 252 : v;
}

void mix_set_position(unsigned offset) {
    mix_voice* v = selected();
    if (!v) return;
    if (offset > v->loop_end) v->looping = 0;
    if (offset >= v->length) return;
    v->pos = offset;
    v->frac = 0;
    v->pos_set = 1;
}

void mix_set_pan(int pan) {
    if (mix_voice* v = selected()) v->pan = pan;
}

void mix_set_volume(int volume) {
    if (mix_voice* v = selected()) v->volume = volume;
}

void mix_set_period(int period) {
    mix_voice* v = selected();
    if (!v) return;
    // A negative period would give a negative step and read before the sample: it stops the
    // voice like period 0.
    if (period <= 0 || mix_rate <= 0) {
        v->step_int = 0;
        v->step_frac = 0;
    } else {
        const double r = 3546836.0 / (static_cast<double>(period) * static_cast<double>(mix_rate));
        v->step_int = (3546836 / period) / mix_rate;
        // 24 significant bits of fraction, in the top of the word.
        const double fraction = r - std::floor(r);
        v->step_frac = static_cast<std::uint32_t>(fraction * 16777216.0) << 8;
    }
    v->step_set = 1;
}

void mix_set_sample(int slot) {
    mix_voice* v = selected();
    const sample_slot* s = slot_at(slot);
    if (!v || !s) return;
    v->data = s->data;
    v->length = s->length;
    v->loop_start = s->loop_start;
    v->loop_end = s->loop_end;
    v->looping = s->looping;
    v->slot = slot;
}

void mix_select_voice(int voice) {
    selected_voice = voice;
}

void mix_define_sample(int slot, const signed char* data, int length, int loop_start, int loop_end,
                       int looping) {
    sample_slot* s = slot_at(slot);
    if (!s) return;
    s->data = data;
    s->length = static_cast<std::uint32_t>(length);
    s->loop_start = static_cast<std::uint32_t>(loop_start);
    s->loop_end = static_cast<std::uint32_t>(loop_end);
    s->looping = looping;
}

void mix_reset_voice(mix_voice* v) {
    const std::uint32_t length = v->length;
    *v = mix_voice{};
    v->length = length;
    v->pan = 127;
    v->step_set = 1;
    v->pos_set = 1;
}

void mix_reset_slot(sample_slot* s) {
    s->data = nullptr;
    s->loop_start = 0;
    s->loop_end = 0;
    s->looping = 0;
}

void latch_voice(mix_voice* render, mix_voice* live) {
    const std::uint32_t pos = render->pos, frac = render->frac, step_frac = render->step_frac;
    const std::int32_t step_int = render->step_int;
    *render = *live;
    if (live->pos_set) {
        live->pos_set = 0;
    } else {
        render->pos = pos;
        render->frac = frac;
    }
    if (live->step_set) {
        live->step_set = 0;
    } else {
        render->step_int = step_int;
        render->step_frac = step_frac;
    }
}

mix_gains mix_voice_gains(const mix_voice* v, int master) {
    const auto volume = static_cast<std::uint32_t>(v->volume);
    const auto pan = static_cast<std::uint32_t>(v->pan);
    const auto m = static_cast<std::uint32_t>(master);
    const std::uint32_t left = volume * (255u - pan) * m / 128u / 63u;
    const std::uint32_t right = volume * pan * m / 128u / 63u;
    return {static_cast<float>(left) / 128.0f, static_cast<float>(right) / 128.0f};
}

namespace {

inline float interpolate(const signed char* data, std::uint32_t pos, std::uint32_t frac) {
    return lanes::interpolate(static_cast<float>(data[pos]),
                              static_cast<float>(data[static_cast<std::size_t>(pos) + 1]),
                              static_cast<float>(frac >> 16));
}

template <bool Store>
inline void add_frame(float* out, float y, float gain_left, float gain_right) {
    lanes::add_frame(out, y, gain_left, gain_right, Store);
}

// n frames that stay inside the sample: advance, read, add, no end test. Bytes from end on
// are not read.
template <bool Store>
inline void plain_frames(const signed char* data, std::uint64_t& p, std::uint64_t step, float* out,
                         int n, std::uint64_t end, float gain_left, float gain_right) {
    int j = 0;
    if (n >= 8) {
        const mix_isa isa = mix_isa_used();
        if (isa >= mix_isa::avx2) {
            const voice_wide_fns& wide =
                isa == mix_isa::avx512 ? voice_wide_avx512 : voice_wide_avx2;
            j = (Store ? wide.store : wide.add)(data, p, step, out, n, end, gain_left, gain_right);
        }
    }
#if MIX_SIMD
    // Four frames a round. The fractions' low words advance by the step's fraction mod 2^32 in
    // four lanes; each frame's two sample bytes come in one 16-bit load.
    const __m128 gains = lanes::pair(__m128{}, gain_left, gain_right);
    const auto f = static_cast<std::uint32_t>(p), sf = static_cast<std::uint32_t>(step);
    __m128i fracs = _mm_setr_epi32(static_cast<int>(f + sf), static_cast<int>(f + 2 * sf),
                                   static_cast<int>(f + 3 * sf), static_cast<int>(f + 4 * sf));
    const __m128i four_steps = _mm_set1_epi32(static_cast<int>(4 * sf));
    auto pair_at = [data](std::uint64_t q) {
        std::uint16_t w;
        std::memcpy(&w, data + (q >> 32), sizeof w);
        return static_cast<int>(w);
    };
    for (; j + 4 <= n; j += 4) {
        const std::uint64_t q0 = p + step, q1 = q0 + step, q2 = q1 + step, q3 = q2 + step;
        p = q3;
        // Byte 0 of each word is s0, byte 1 is s1 (as signed bytes).
        const __m128i words = _mm_setr_epi32(pair_at(q0), pair_at(q1), pair_at(q2), pair_at(q3));
        const __m128 s0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(words, 24), 24));
        const __m128 s1 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(words, 16), 24));
        const __m128 t = _mm_cvtepi32_ps(_mm_srli_epi32(fracs, 16));
        fracs = _mm_add_epi32(fracs, four_steps);
        lanes::add_frames<Store>(out + 2 * j, lanes::interpolate(s0, s1, t), gains);
    }
#endif
    for (; j < n; ++j) {
        p += step;
        add_frame<Store>(
            out + 2 * j,
            interpolate(data, static_cast<std::uint32_t>(p >> 32), static_cast<std::uint32_t>(p)),
            gain_left, gain_right);
    }
}

// Advances from p that stay at or below last, the highest position still inside.
inline std::uint64_t advances_inside(std::uint64_t p, std::uint64_t step, std::uint64_t last) {
    if (p > last) return 0;
    if (step == 0) return ~std::uint64_t{0};
    return (last - p) / step;
}

// The frames are taken in runs that stay inside the sample or loop, found from the step, and
// the one frame in between that passes the end, which gets the end test as written.
template <bool Looping, bool Store>
void resample(mix_voice* v, float* buffer, int frames, float gain_left, float gain_right) {
    const signed char* const data = v->data;
    std::uint64_t p = (static_cast<std::uint64_t>(v->pos) << 32) | v->frac;
    std::uint64_t step =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v->step_int)) << 32) | v->step_frac;
    const std::uint32_t loop_end = v->loop_end, length = v->length;
    const std::uint64_t restart = static_cast<std::uint64_t>(v->loop_start + 1u) << 32;
    const std::uint64_t last =
        (static_cast<std::uint64_t>(Looping ? loop_end : length - 1) << 32) | 0xffffffffu;
    // The first byte past the readable ones (the byte after the sample, and after the loop).
    const std::uint64_t after_loop = std::uint64_t{loop_end} + 1u;
    const std::uint64_t end = (Looping && after_loop > length ? after_loop : length) + 1u;
    // A one-shot voice with no bytes parks on every frame (the mixer never renders one).
    const bool empty = !Looping && length == 0;
    int i = 0;
    while (i < frames) {
        const std::uint64_t room = empty ? 0 : advances_inside(p, step, last);
        const int plain =
            room < static_cast<std::uint64_t>(frames - i) ? static_cast<int>(room) : frames - i;
        plain_frames<Store>(data, p, step, buffer + 2 * i, plain, end, gain_left, gain_right);
        i += plain;
        if (i == frames) break;
        p += step;
        if constexpr (Looping) {
            // Back to loop start plus one, the fraction kept, the overshoot dropped.
            if (static_cast<std::uint32_t>(p >> 32) > loop_end) p = restart | (p & 0xffffffffu);
        } else {
            // Parked: position 0, no step, the fraction kept.
            if (static_cast<std::uint32_t>(p >> 32) >= length) {
                p &= 0xffffffffu;
                step = 0;
            }
        }
        add_frame<Store>(
            buffer + 2 * i,
            interpolate(data, static_cast<std::uint32_t>(p >> 32), static_cast<std::uint32_t>(p)),
            gain_left, gain_right);
        ++i;
    }
    v->pos = static_cast<std::uint32_t>(p >> 32);
    v->frac = static_cast<std::uint32_t>(p);
    if constexpr (!Looping) {
        v->step_int = static_cast<std::int32_t>(step >> 32);
        v->step_frac = static_cast<std::uint32_t>(step);
    }
}

} // namespace

void render_voice(mix_voice* v, float* buffer, int frames, float gain_left, float gain_right) {
    if (v->looping)
        resample<true, false>(v, buffer, frames, gain_left, gain_right);
    else
        resample<false, false>(v, buffer, frames, gain_left, gain_right);
}

void render_voice_first(mix_voice* v, float* buffer, int frames, float gain_left,
                        float gain_right) {
    if (v->looping)
        resample<true, true>(v, buffer, frames, gain_left, gain_right);
    else
        resample<false, true>(v, buffer, frames, gain_left, gain_right);
}
