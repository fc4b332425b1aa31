#pragma once

#include "mixer/mixer.h"

// The shape the per-frame schedule (mix_frames.h) renders, read from a graph table: voice buses
// that have no sends and no units; bus A with one send from a voice bus and the units delay,
// formant; bus B, above A, with a send from a voice bus, then one from A, and the unit delay;
// the output bus with sends only, from any of these. Any other table is rendered bus by bus.

struct sdfx_delay;

// Why a table is not of that shape; none when it is.
enum class mix_plan_decline {
    none,
    no_bus_a,      // no bus adds one voice bus and runs a delay, then a formant
    two_buses_a,   // more than one bus does
    no_bus_b,      // no bus above A adds a voice bus, then A, and runs a delay
    two_buses_b,   // more than one bus does
    output_bus,    // the output bus is bus B, runs units, or adds nothing
    other_bus,     // a bus other than A, B and the output has sends or units
    slot_bus,      // a sample slot is routed to a bus with sends or units
    output_source, // the output bus adds a bus that is not a voice bus, A or B
};

// What each reason means, for messages and test traces.
const char* mix_plan_decline_text(mix_plan_decline why);

struct mix_frame_plan {
    mix_plan_decline declined; // none: the table has the shape above
    int bus_a, bus_b;
    mix_send_desc into_a;    // the voice bus added into A
    mix_send_desc into_b[2]; // the voice bus and then A, added into B
    int out_count;           // sends into the output bus, 1..bus_send_count
    mix_send_desc out[bus_send_count];
    bool voice_bus[mix_bus_count]; // buses with no sends and no units
    bool read[mix_bus_count];      // voice buses the schedule reads
};

mix_frame_plan mix_frames_plan(const mix_graph_desc& graph);

// Whether the units' current settings are ones the schedule covers (lines of two slots or
// more, filters without feedback).
bool mix_frames_units_fit(const sdfx_delay* a, const sdfx_delay* b);
