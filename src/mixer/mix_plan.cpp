/*
 * Matches a mixer graph against one fixed shape: bus A feeds a voice bus through delay then
 * formant, bus B above it delays a voice bus plus A, and the output bus sums voice buses, A and B.
 * Voice buses are classified first, since every later test relies on them. The first mismatch ends
 * the search with a reason, which can be turned into text. A separate check covers what the graph
 * description does not hold, the state of the two delays.
 */
#include "mixer/mix_plan.h"

#include <initializer_list>

#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_filter.h"

const char* mix_plan_decline_text(mix_plan_decline why) {
    switch (why) {
    case mix_plan_decline::none:
        return "the schedule's shape";
    case mix_plan_decline::no_bus_a:
        return "no bus adds a voice bus and runs delay, formant";
    case mix_plan_decline::two_buses_a:
        return "two buses add a voice bus and run delay, formant";
    case mix_plan_decline::no_bus_b:
        return "no bus above A adds a voice bus, A and runs a delay";
    case mix_plan_decline::two_buses_b:
        return "two buses above A add a voice bus, A and a delay";
    case mix_plan_decline::output_bus:
        return "the output bus is bus B, runs units or adds nothing";
    case mix_plan_decline::other_bus:
        return "a bus besides A, B and the output has sends or units";
    case mix_plan_decline::slot_bus:
        return "a sample slot plays on a bus with sends or units";
    case mix_plan_decline::output_source:
        return "the output adds a bus that is not voice, A or B";
    }
    return "?";
}

namespace {

// Starts from a fresh plan, so nothing filled in before the mismatch reaches the caller.
mix_frame_plan declined(mix_plan_decline why) {
    mix_frame_plan p{};
    p.declined = why;
    return p;
}

bool is_bus_a(const mix_bus_desc& d, auto voice) {
    return d.send_count == 1 && voice(d.sends[0].source) && d.unit_count == 2 &&
           d.units[0].kind == mix_unit_kind::delay && d.units[1].kind == mix_unit_kind::formant;
}

// Send order counts: the voice bus must come first and A second, because into_b is copied by
// position.
bool is_bus_b(const mix_bus_desc& d, auto voice, int bus_a) {
    return d.send_count == 2 && voice(d.sends[0].source) && d.sends[1].source == bus_a &&
           d.unit_count == 1 && d.units[0].kind == mix_unit_kind::delay;
}

} // namespace

mix_frame_plan mix_frames_plan(const mix_graph_desc& g) {
    mix_frame_plan p{};
    for (int b = 0; b < mix_bus_count; ++b)
        p.voice_bus[b] = g.buses[b].send_count == 0 && g.buses[b].unit_count == 0;
    // The range check comes before the lookup, so a negative or too large source is simply not a
    // voice bus.
    auto voice = [&](int b) { return b >= 0 && b < mix_bus_count && p.voice_bus[b]; };
    p.bus_a = p.bus_b = -1;
    for (int b = 0; b < mix_bus_count; ++b) {
        if (!is_bus_a(g.buses[b], voice)) continue;
        if (p.bus_a >= 0) return declined(mix_plan_decline::two_buses_a);
        p.bus_a = b;
    }
    if (p.bus_a < 0) return declined(mix_plan_decline::no_bus_a);
    // With A at bus 2 the search starts at 3; a B-shaped bus at 1 is not taken as B.
    for (int b = p.bus_a + 1; b < mix_bus_count; ++b) {
        if (!is_bus_b(g.buses[b], voice, p.bus_a)) continue;
        if (p.bus_b >= 0) return declined(mix_plan_decline::two_buses_b);
        p.bus_b = b;
    }
    if (p.bus_b < 0) return declined(mix_plan_decline::no_bus_b);
    const mix_bus_desc& o = g.buses[mix_output_bus];
    if (p.bus_b == mix_output_bus || o.unit_count != 0 || o.send_count < 1 ||
        o.send_count > bus_send_count)
        return declined(mix_plan_decline::output_bus);
    for (int b = 0; b < mix_bus_count; ++b)
        if (b != p.bus_a && b != p.bus_b && b != mix_output_bus && !p.voice_bus[b])
            return declined(mix_plan_decline::other_bus);
    // The output has sends by now, so a slot playing straight on it is declined too.
    for (int slot = 0; slot < mix_slot_count; ++slot)
        if (!voice(g.slot_bus[slot])) return declined(mix_plan_decline::slot_bus);
    for (int k = 0; k < o.send_count; ++k) {
        const int s = o.sends[k].source;
        if (!voice(s) && s != p.bus_a && s != p.bus_b)
            return declined(mix_plan_decline::output_source);
        p.out[k] = o.sends[k];
        if (voice(s)) p.read[s] = true;
    }
    p.out_count = o.send_count;
    p.into_a = g.buses[p.bus_a].sends[0];
    p.into_b[0] = g.buses[p.bus_b].sends[0];
    p.into_b[1] = g.buses[p.bus_b].sends[1];
    // Both indices passed the voice test during matching, so they are in range. B's second source
    // is A, not a voice bus, and is not marked.
    p.read[p.into_a.source] = p.read[p.into_b[0].source] = true;
    return p;
}

// Either delay being null, having a line shorter than two slots or a filter with feedback gives
// false.
bool mix_frames_units_fit(const sdfx_delay* a, const sdfx_delay* b) {
    for (const sdfx_delay* d : {a, b}) {
        // A one-slot line would have to read back, in the same frame, what was just stored.
        if (!d || d->lengthL < 2 || d->lengthR < 2) return false;
        if (sdfx_filter_has_feedback(sdfx_filter_coeffs_of(d->filter))) return false;
    }
    return true;
}
