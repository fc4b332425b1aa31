#include <cmath>
#include <cstdint>

#include "mixer/mixer.h"
#include "mixer/voice_ops.h"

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

// y = s0 (1 - t) / 128 + s1 t / 128 with t = (frac >> 16) / 65536. In double every term and the
// sum are exact multiples of 2^-23 below 1 in magnitude, so the double result is exactly
// n / 2^23 for the integer n below, and a float holds that exactly too: the integer form gives
// the same bits.
inline float interpolate(const signed char* data, std::uint32_t pos, std::uint32_t frac) {
    const std::int32_t t = static_cast<std::int32_t>(frac >> 16);
    const std::int32_t s0 = data[pos];
    const std::int32_t s1 = data[static_cast<std::size_t>(pos) + 1];
    const std::int32_t n = s0 * (65536 - t) + s1 * t;
    return static_cast<float>(n) * (1.0f / 8388608.0f);
}

template <bool Looping>
void resample(mix_voice* v, float* buffer, int frames, float gain_left, float gain_right) {
    const signed char* const data = v->data;
    std::uint64_t p = (static_cast<std::uint64_t>(v->pos) << 32) | v->frac;
    std::uint64_t step =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v->step_int)) << 32) | v->step_frac;
    const std::uint32_t loop_end = v->loop_end, length = v->length;
    const std::uint64_t restart = static_cast<std::uint64_t>(v->loop_start + 1u) << 32;
    for (int i = 0; i < frames; ++i) {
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
        const float y =
            interpolate(data, static_cast<std::uint32_t>(p >> 32), static_cast<std::uint32_t>(p));
        buffer[2 * i] += y * gain_left;
        buffer[2 * i + 1] += y * gain_right;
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
        resample<true>(v, buffer, frames, gain_left, gain_right);
    else
        resample<false>(v, buffer, frames, gain_left, gain_right);
}
