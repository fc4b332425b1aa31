#include "mixer/mixer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mixer/mix_check.h"
#include "mixer/mix_frames.h"
#include "mixer/mix_lanes.h"
#include "mixer/mix_simd.h"
#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_formant.h"

mix_bus buses[mix_bus_count];

namespace {

constexpr mix_unit_desc delay(int lengthL, int lengthR, float feedbackL, float feedbackR, float dry,
                              float wet) {
    return {mix_unit_kind::delay, lengthL, lengthR, feedbackL, feedbackR, dry, wet, 0};
}

constexpr mix_unit_desc formant(int vowel) {
    return {mix_unit_kind::formant, 0, 0, 0, 0, 0, 0, vowel};
}

} // namespace

// Samples 1, 2, 5 to 12, 19 and 21 play on bus 1 (dry and through delay B), 3 and 4 on bus 2
// (also through delay A and the formant filter), all others on bus 0.
const mix_graph_desc mix_graph = {
    .slot_bus = {0, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0,
                 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    .buses =
        {
            {},
            {},
            {},
            {.send_count = 1,
             .sends = {{2, 1.0f}},
             .unit_count = 2,
             .units = {delay(440, 850, 0.5993f, 0.5398f, 0.5f, 0.5f), formant(3)}},
            {.send_count = 2,
             .sends = {{1, 1.0f}, {3, 1.0f}},
             .unit_count = 1,
             .units = {delay(15140, 16850, 0.4393f, 0.4298f, 1.0f, 0.9f)}},
            {},
            {},
            {.send_count = 5,
             .sends = {{0, 0.6f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}, {4, 0.3f}},
             .unit_count = 0,
             .units = {}},
        },
};

namespace {

// The unit kinds a graph table can name: how each is made from its description and released.
// Indexed by mix_unit_kind.
struct unit_kind {
    sdfx_unit* (*make)(const mix_unit_desc& d);
    void (*release)(sdfx_unit* u);
};

constexpr unit_kind unit_kinds[mix_unit_kind_count] = {
    {.make =
         [](const mix_unit_desc& d) {
             return &sdfx_delay_new(2, d.lengthL, d.lengthR, d.feedbackL, d.feedbackR, d.dry, d.wet)
                         ->unit;
         },
     .release = [](sdfx_unit* u) { sdfx_delay_free(reinterpret_cast<sdfx_delay*>(u)); }},
    {.make = [](const mix_unit_desc& d) { return &sdfx_formant_new(2, d.vowel)->unit; },
     .release = [](sdfx_unit* u) { sdfx_formant_free(reinterpret_cast<sdfx_formant*>(u)); }},
};

// What mix_init built, so that a repeated mix_init (tests, tools) can release the graph it
// replaces (the demo calls it once), and so that a block can see whether the graph is still
// the one the per-frame schedule was derived for.
struct {
    sdfx_unit* units[mix_bus_count * bus_effect_count];    // every unit made, null past the last
    mix_unit_kind kinds[mix_bus_count * bus_effect_count]; // the kind of each
    int unit_count;                                        // 0..mix_bus_count x bus_effect_count
    mix_bus* sources[mix_bus_count][bus_send_count];
    sdfx_unit* effects[mix_bus_count][bus_effect_count];
    mix_frame_plan plan; // declined none when the table has the schedule's shape
    sdfx_delay* delay_a; // the plan's units, when usable
    sdfx_formant* formant;
    sdfx_delay* delay_b;
} built;

// Per bus, how many floats from the start of its buffer may be non-zero (0..frames x 2); all
// beyond are 0. The schedule clears only those of the buses that voices add into.
int bus_dirty[mix_bus_count];

void release_graph() {
    for (mix_bus& b : buses) {
        std::free(b.buffer);
        b.buffer = nullptr;
    }
    for (int k = 0; k < built.unit_count; ++k)
        unit_kinds[static_cast<int>(built.kinds[k])].release(built.units[k]);
    built = {};
}

// A kind outside the table makes no unit.
sdfx_unit* make_unit(const mix_unit_desc& d) {
    const auto kind = static_cast<unsigned>(d.kind);
    if (kind >= static_cast<unsigned>(mix_unit_kind_count)) return nullptr;
    sdfx_unit* u = unit_kinds[kind].make(d);
    built.units[built.unit_count] = u;
    built.kinds[built.unit_count++] = d.kind;
    return u;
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
    mix_init_graph(rate, frames, mix_graph);
}

void mix_init_graph(int rate, int frames, const mix_graph_desc& graph) {
    mix_rate = rate;
    release_graph();
    for (mix_bus& b : buses) bus_init(&b, frames, 2);
    for (int& d : bus_dirty) d = 2 * buses[0].frames; // allocated, not cleared yet
    for (int i = 0; i < mix_voice_count; ++i) {
        mix_reset_voice(&live_voices[i]);
        mix_reset_voice(&render_voices[i]);
    }
    for (int slot = 0; slot < mix_slot_count; ++slot) {
        mix_reset_slot(&sample_slots[slot]);
        const auto bus = static_cast<unsigned>(graph.slot_bus[slot]);
        sample_slots[slot].bus = &buses[bus < mix_bus_count ? bus : 0];
    }
    // Bus by bus, its sends and then its units, each in slot order.
    for (int b = 0; b < mix_bus_count; ++b) {
        const mix_bus_desc& d = graph.buses[b];
        for (int k = 0; k < d.send_count && k < bus_send_count; ++k) {
            const auto source = static_cast<unsigned>(d.sends[k].source);
            if (source < mix_bus_count) bus_add_send(&buses[b], &buses[source], d.sends[k].gain);
        }
        for (int k = 0; k < d.unit_count && k < bus_effect_count; ++k) {
            if (sdfx_unit* u = make_unit(d.units[k])) bus_add_effect(&buses[b], u);
        }
    }
    for (int b = 0; b < mix_bus_count; ++b) {
        for (int k = 0; k < bus_send_count; ++k) built.sources[b][k] = buses[b].sends[k].source;
        for (int k = 0; k < bus_effect_count; ++k) built.effects[b][k] = buses[b].effects[k];
    }
    built.plan = mix_frames_plan(graph);
    if (built.plan.declined == mix_plan_decline::none) {
        built.delay_a = reinterpret_cast<sdfx_delay*>(buses[built.plan.bus_a].effects[0]);
        built.formant = reinterpret_cast<sdfx_formant*>(buses[built.plan.bus_a].effects[1]);
        built.delay_b = reinterpret_cast<sdfx_delay*>(buses[built.plan.bus_b].effects[0]);
    }
}

bool mix_graph_scheduled() {
    if (built.plan.declined != mix_plan_decline::none || !mix_frames_available()) return false;
    for (int b = 0; b < mix_bus_count; ++b) {
        for (int k = 0; k < bus_send_count; ++k)
            if (buses[b].sends[k].source != built.sources[b][k]) return false;
        for (int k = 0; k < bus_effect_count; ++k)
            if (buses[b].effects[k] != built.effects[b][k]) return false;
    }
    return mix_frames_units_fit(built.delay_a, built.delay_b);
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

// Clears all of a bus that may be non-zero, so that it stays clear until a voice writes it
// again: a voiceless bus costs nothing from its second block on.
void clear_start(int b) {
    if (bus_dirty[b] > 0)
        std::memset(buses[b].buffer, 0, static_cast<std::size_t>(bus_dirty[b]) * sizeof(float));
    bus_dirty[b] = 0;
}

// One block that fits the buses.
void render_block(std::int16_t* out, int frames, int convert, int songpos) {
    const int voices = std::clamp(channel_count, 0, mix_voice_count);
    for (int i = 0; i < voices; ++i) latch_voice(&render_voices[i], &live_voices[i]);

    // The voices that sound and their buses.
    mix_bus* targets[mix_voice_count];
    bool scheduled = mix_graph_scheduled();
    for (int i = 0; i < voices; ++i) {
        const mix_voice* v = &render_voices[i];
        const auto slot = static_cast<unsigned>(v->slot);
        mix_bus* target = slot < mix_slot_count ? sample_slots[slot].bus : nullptr;
        // A second mix_init clears the data but keeps the length: no sample, no sound.
        if (!(v->length != 0 && v->volume != 0 && v->data && target && frames > 0))
            target = nullptr;
        targets[i] = target;
        // The schedule overwrites the buses with units: a voice there goes bus by bus.
        if (target && !built.plan.voice_bus[target - buses]) scheduled = false;
    }

    const int count = 2 * frames;
    // Per bus, whether a voice has been mixed into it in this block.
    bool mixed[mix_bus_count] = {};
    if (scheduled) {
        // Only what accumulates starts from silence: the voice buses, as far as they are dirty.
        // The schedule stores every value of the others. A bus that gets a voice takes the
        // first one's frames as they are written (render_voice_first), with no clear before.
        for (int i = 0; i < voices; ++i)
            if (targets[i]) mixed[targets[i] - buses] = true;
        for (int b = 0; b < mix_bus_count; ++b)
            if (built.plan.voice_bus[b] && !mixed[b]) clear_start(b);
        for (bool& m : mixed) m = false;
    } else {
        for (mix_bus& b : buses) bus_clear(&b);
        for (bool& m : mixed) m = true;
    }
    for (int i = 0; i < voices; ++i) {
        if (!targets[i]) continue;
        mix_voice* v = &render_voices[i];
        const mix_gains g = mix_voice_gains(v, master_volume);
        bool& has_voice = mixed[targets[i] - buses];
        if (has_voice)
            render_voice(v, targets[i]->buffer, frames, g.left, g.right);
        else
            render_voice_first(v, targets[i]->buffer, frames, g.left, g.right);
        has_voice = true;
        int& dirty = bus_dirty[targets[i] - buses];
        dirty = dirty > count ? dirty : count;
    }

    if (scheduled) {
        mix_frames_render(built.plan, built.delay_a, built.formant, built.delay_b, frames,
                          convert ? out : nullptr, songpos);
        for (int b : {built.plan.bus_a, built.plan.bus_b, mix_output_bus})
            bus_dirty[b] = bus_dirty[b] > count ? bus_dirty[b] : count;
        return;
    }
    render_buses(frames, songpos);
    for (int& d : bus_dirty) d = count;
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
#if MIX_SIMD
    for (; k + 8 <= count; k += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), lanes::s16_eight(in + k));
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
