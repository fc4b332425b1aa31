#include "mixer/mixer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mixer/mix_check.h"
#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_formant.h"

mix_bus buses[mix_bus_count];

namespace {

// Samples mixed into bus 1 (dry and through delay B) and bus 2 (also through delay A and the
// formant filter); all others go to bus 0.
constexpr std::array bus1_slots = {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 19, 21};
constexpr std::array bus2_slots = {3, 4};

// The units mix_init made, so that a repeated mix_init (tests, tools) can release the graph it
// replaces (the demo calls it once), and the send sources and effect slots as it left them.
struct {
    sdfx_delay* delay_a;
    sdfx_formant* formant;
    sdfx_delay* delay_b;
    mix_bus* sources[mix_bus_count][bus_send_count];
    sdfx_unit* effects[mix_bus_count][bus_effect_count];
} graph_units;

void release_graph() {
    for (mix_bus& b : buses) {
        std::free(b.buffer);
        b.buffer = nullptr;
    }
    sdfx_delay_free(graph_units.delay_a);
    sdfx_formant_free(graph_units.formant);
    sdfx_delay_free(graph_units.delay_b);
    graph_units = {};
}

} // namespace

void bus_init(mix_bus* bus, int frames, int channels) {
    if (frames < 0) frames = 0;
    if (channels < 0) channels = 0;
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    // At least one float, so that an empty bus still has a buffer to point at.
    bus->buffer = static_cast<float*>(std::malloc((count ? count : 1) * sizeof(float)));
    MIX_CHECK(bus->buffer);
    bus->frames = frames;
    bus->channels = channels;
    for (bus_send& s : bus->sends) s.source = nullptr;
    for (sdfx_unit*& e : bus->effects) e = nullptr;
}

void bus_clear(mix_bus* bus) {
    if (!bus->buffer) return;
    std::memset(bus->buffer, 0,
                static_cast<std::size_t>(bus->frames) * static_cast<std::size_t>(bus->channels) *
                    sizeof(float));
}

void bus_add_send(mix_bus* bus, mix_bus* source, float gain) {
    for (bus_send& s : bus->sends) {
        if (!s.source) {
            s.source = source;
            s.gain = gain;
            return;
        }
    }
}

void bus_add_effect(mix_bus* bus, sdfx_unit* unit) {
    for (sdfx_unit*& e : bus->effects) {
        if (!e) {
            e = unit;
            return;
        }
    }
}

void mix_init(int rate, int frames) {
    mix_rate = rate;
    release_graph();
    for (mix_bus& b : buses) bus_init(&b, frames, 2);
    for (int i = 0; i < mix_voice_count; ++i) {
        mix_reset_voice(&live_voices[i]);
        mix_reset_voice(&render_voices[i]);
    }
    for (sample_slot& s : sample_slots) {
        mix_reset_slot(&s);
        s.bus = &buses[0];
    }
    for (int slot : bus1_slots) sample_slots[slot].bus = &buses[1];
    for (int slot : bus2_slots) sample_slots[slot].bus = &buses[2];

    bus_add_send(&buses[3], &buses[2], 1.0f);
    graph_units.delay_a = sdfx_delay_new(2, 440, 850, 0.5993f, 0.5398f, 0.5f, 0.5f);
    bus_add_effect(&buses[3], &graph_units.delay_a->unit);
    graph_units.formant = sdfx_formant_new(2, 3);
    bus_add_effect(&buses[3], &graph_units.formant->unit);
    bus_add_send(&buses[4], &buses[1], 1.0f);
    bus_add_send(&buses[4], &buses[3], 1.0f);
    graph_units.delay_b = sdfx_delay_new(2, 15140, 16850, 0.4393f, 0.4298f, 1.0f, 0.9f);
    bus_add_effect(&buses[4], &graph_units.delay_b->unit);
    bus_add_send(&buses[7], &buses[0], 0.6f);
    bus_add_send(&buses[7], &buses[1], 0.5f);
    bus_add_send(&buses[7], &buses[2], 0.5f);
    bus_add_send(&buses[7], &buses[3], 0.5f);
    bus_add_send(&buses[7], &buses[4], 0.3f);
    for (int b = 0; b < mix_bus_count; ++b) {
        for (int k = 0; k < bus_send_count; ++k)
            graph_units.sources[b][k] = buses[b].sends[k].source;
        for (int k = 0; k < bus_effect_count; ++k) graph_units.effects[b][k] = buses[b].effects[k];
    }
}

namespace {

void add_send(float* buffer, const float* source, float gain, int count) {
    for (int i = 0; i < count; ++i) buffer[i] += source[i] * gain;
}

// The buses in number order, each adding its sends and then running its units over the block.
void render_buses(int frames, int songpos) {
    for (mix_bus& b : buses) {
        for (const bus_send& s : b.sends)
            if (s.source && frames > 0) add_send(b.buffer, s.source->buffer, s.gain, frames * 2);
        for (sdfx_unit* e : b.effects)
            if (e) e->process(e, b.buffer, b.buffer, frames, 2, songpos);
    }
}

#if defined(__SSE2__)
// The recursive units bound the speed: each of their outputs waits for the one before, and bus
// after bus they run one after the other, leaving the pipeline mostly idle. Frame i of a bus
// depends only on frame i of the buses it adds and on its own units' states, so the graph
// mix_init built can also be run stretch by stretch (see sdfx_delay_feed), with the formant
// filter, delay A's recursive pass and delay B's recursive pass over the stretch before in one
// loop, where their three chains overlap. Every value gets the operations render_buses gives
// it, in the same order, so the bits are the same.
//
// The graph is compared with what mix_init built before every block; any other graph, or units
// the stretch passes do not cover, go through render_buses.
bool built_graph_intact() {
    for (int b = 0; b < mix_bus_count; ++b) {
        for (int k = 0; k < bus_send_count; ++k)
            if (buses[b].sends[k].source != graph_units.sources[b][k]) return false;
        for (int k = 0; k < bus_effect_count; ++k)
            if (buses[b].effects[k] != graph_units.effects[b][k]) return false;
    }
    for (const sdfx_delay* d : {graph_units.delay_a, graph_units.delay_b})
        if (!d || !sdfx_delay_stretches_fit(d) ||
            sdfx_filter_has_feedback(sdfx_filter_coeffs_of(d->filter)))
            return false;
    return graph_units.formant != nullptr;
}

inline __m128 load_frame(const float* p) {
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
}

inline void store_frame(float* p, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
}

void render_built_graph(int frames, int songpos) {
    sdfx_delay* const delay_a = graph_units.delay_a;
    sdfx_delay* const delay_b = graph_units.delay_b;
    float* const bus3 = buses[3].buffer;
    float* const bus4 = buses[4].buffer;
    // Buses 0, 1 and 2 hold only their voices. Bus 3 is bus 2 added into silence; bus 4 starts
    // as bus 1 added into silence and gets bus 3 stretch by stretch once bus 3's units are done.
    add_send(bus3, buses[3].sends[0].source->buffer, buses[3].sends[0].gain, 2 * frames);
    add_send(bus4, buses[4].sends[0].source->buffer, buses[4].sends[0].gain, 2 * frames);
    const float gain4_3 = buses[4].sends[1].gain;

    alignas(16) float xa[2 * sdfx_delay_stretch_max];
    alignas(16) float xb[2 * sdfx_delay_stretch_max];
    sdfx_filter_pair fa = sdfx_filter_pair_load(delay_a->filter);
    sdfx_filter_pair fb = sdfx_filter_pair_load(delay_b->filter);
    sdfx_formant_pair formant = sdfx_formant_pair_load(graph_units.formant);
    sdfx_delay_stretch waiting{nullptr, nullptr, 0}; // delay B's stretch before this one
    for (int done = 0; done < frames;) {
        const int left = frames - done;
        const int na = sdfx_delay_stretch_frames(delay_a, left);
        const int nb = sdfx_delay_stretch_frames(delay_b, left);
        const int n = na < nb ? na : nb;
        float* const at3 = bus3 + 2 * done;
        const sdfx_delay_stretch sa = sdfx_delay_feed(delay_a, at3, at3, xa, n);
        const int both = n < waiting.frames ? n : waiting.frames;
        int j = 0;
        for (; j < both; ++j) {
            store_frame(at3 + 2 * j, sdfx_formant_pair_step(formant, load_frame(at3 + 2 * j)));
            sdfx_delay_settle<false>(fa, sa, xa, j);
            sdfx_delay_settle<false>(fb, waiting, xb, j);
        }
        for (int k = j; k < n; ++k) {
            store_frame(at3 + 2 * k, sdfx_formant_pair_step(formant, load_frame(at3 + 2 * k)));
            sdfx_delay_settle<false>(fa, sa, xa, k);
        }
        for (int k = j; k < waiting.frames; ++k) sdfx_delay_settle<false>(fb, waiting, xb, k);
        float* const at4 = bus4 + 2 * done;
        add_send(at4, at3, gain4_3, 2 * n);
        waiting = sdfx_delay_feed(delay_b, at4, at4, xb, n);
        done += n;
    }
    for (int k = 0; k < waiting.frames; ++k) sdfx_delay_settle<false>(fb, waiting, xb, k);
    sdfx_filter_pair_store(fa, delay_a->filter);
    sdfx_filter_pair_store(fb, delay_b->filter);
    sdfx_formant_pair_store(formant);
    sdfx_formant_end_block(graph_units.formant, songpos);

    for (const bus_send& s : buses[7].sends)
        if (s.source) add_send(buses[7].buffer, s.source->buffer, s.gain, 2 * frames);
}
#endif

// One block that fits the buses.
void render_block(std::int16_t* out, int frames, int convert, int songpos) {
    const int voices = std::clamp(channel_count, 0, mix_voice_count);
    for (int i = 0; i < voices; ++i) latch_voice(&render_voices[i], &live_voices[i]);
    for (mix_bus& b : buses) bus_clear(&b);

    for (int i = 0; i < voices; ++i) {
        mix_voice* v = &render_voices[i];
        const mix_gains g = mix_voice_gains(v, master_volume);
        const auto slot = static_cast<unsigned>(v->slot);
        mix_bus* target = slot < mix_slot_count ? sample_slots[slot].bus : nullptr;
        // A second mix_init clears the data but keeps the length: no sample, no sound.
        if (v->length != 0 && v->volume != 0 && v->data && target && frames > 0)
            render_voice(v, target->buffer, frames, g.left, g.right);
    }

#if defined(__SSE2__)
    if (built_graph_intact())
        render_built_graph(frames, songpos);
    else
        render_buses(frames, songpos);
#else
    render_buses(frames, songpos);
#endif

    if (convert) mix_to_s16(buses[mix_output_bus].buffer, out, frames);
}

} // namespace

void mix_render(std::int16_t* out, int frames, int convert, int songpos) {
    // A block longer than the buses is rendered in pieces of their capacity, each latching the
    // voices and running the units as a block of its own.
    int capacity = buses[0].frames;
    for (const mix_bus& b : buses) capacity = b.frames < capacity ? b.frames : capacity;
    if (frames < 0) frames = 0;
    if (frames <= capacity || capacity <= 0) {
        render_block(out, frames <= capacity ? frames : 0, convert, songpos);
        return;
    }
    while (frames > 0) {
        const int n = frames < capacity ? frames : capacity;
        render_block(out, n, convert, songpos);
        if (convert) out += 2 * n;
        frames -= n;
    }
}

void mix_to_s16(const float* in, std::int16_t* out, int frames) {
    // The clip compares in double; for a float x, (double)x > 0.9999 exactly when x is above the
    // largest float not above 0.9999, and likewise below.
    constexpr float above = sdfx_float_at_or_below(0.9999);
    const int count = frames > 0 ? 2 * frames : 0;
    int k = 0;
#if defined(__SSE2__)
    const __m128 top = _mm_set1_ps(above), bottom = _mm_set1_ps(-above);
    const __m128 high = _mm_set1_ps(0.9999f), low = _mm_set1_ps(-0.9999f);
    const __m128 full = _mm_set1_ps(32767.0f);
    auto convert = [&](__m128 x) {
        const __m128 over = _mm_cmpgt_ps(x, top), under = _mm_cmplt_ps(x, bottom);
        x = _mm_or_ps(_mm_andnot_ps(over, x), _mm_and_ps(over, high));
        x = _mm_or_ps(_mm_andnot_ps(under, x), _mm_and_ps(under, low));
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x)); // not a number: silence
        return _mm_cvttps_epi32(_mm_mul_ps(x, full));
    };
    for (; k + 8 <= count; k += 8) {
        const __m128i a = convert(_mm_loadu_ps(in + k)), b = convert(_mm_loadu_ps(in + k + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(a, b));
    }
#endif
    for (; k < count; ++k) {
        float x = in[k];
        x = x < -above ? -0.9999f : x;
        x = x > above ? 0.9999f : x;
        // Not a number has no sample value: it is written as silence instead of converting
        // it to an integer, which is undefined.
        x = x == x ? x : 0.0f;
        int s = static_cast<int>(x * 32767.0f);
        s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
        out[k] = static_cast<std::int16_t>(s);
    }
}
