#pragma once

#include <cstdint>

#include "mixer/sdfx_unit.h"

// The float mixer: 32 resampling voices mixed into a fixed graph of eight stereo buses.

constexpr int mix_slot_count = 32;
constexpr int mix_voice_count = 32;
constexpr int mix_bus_count = 8;
constexpr int bus_send_count = 6;
constexpr int bus_effect_count = 10;
constexpr int mix_output_bus = 7;

struct mix_bus;

// One defined sample, in place in the module image. data[length] must be readable too (the
// interpolator reads the byte after the position), and for a looping sample data[loop_end + 1].
struct sample_slot {
    const signed char* data;  // null until defined
    std::uint32_t length;     // bytes, 0..131070 from a module; 0: undefined
    std::uint32_t loop_start; // byte offset where the loop starts
    std::uint32_t loop_end;   // loop start plus loop length
    std::int32_t looping;     // 0 or 1
    mix_bus* bus;             // where every voice playing this sample is mixed
};

// Position and step are 32.32 fixed point, each kept as two words (pos:frac, step_int:step_frac).
struct mix_voice {
    const signed char* data;  // the sample's bytes; null: silent
    std::int32_t slot;        // 0..31, the sample slot last set
    std::int32_t volume;      // 0..64 from the replayer
    std::uint32_t frac;       // the position's fraction, 0..2^32-1
    std::uint32_t pos;        // the byte read: below length, or up to loop_end looping
    std::uint32_t step_frac;  // the step's fraction: 24 bits, in the top of the word
    std::int32_t step_int;    // whole bytes a frame, 0 or more; 0 with step_frac 0: parked
    std::uint32_t loop_start; // as the slot's
    std::uint32_t loop_end;   // as the slot's
    std::int32_t looping;     // 0 or 1
    std::uint32_t length;     // as the slot's; 0: the voice is not rendered
    std::int32_t pan;         // 0 (left) .. 255 (right), 127 after a reset
    std::int32_t step_set;    // set_period stored a step the rendering copy has not taken yet
    std::int32_t pos_set;     // set_position stored a position the rendering copy has not taken
};

struct bus_send {
    mix_bus* source; // null: an empty slot, skipped
    float gain;      // any float
};

struct mix_bus {
    float* buffer;                        // frames x channels interleaved floats
    int frames;                           // capacity, 1 or more
    int channels;                         // 2
    bus_send sends[bus_send_count];       // added in slot order, before the units
    sdfx_unit* effects[bus_effect_count]; // run in slot order; null ends the list
};

extern sample_slot sample_slots[mix_slot_count];
// The records the voice operations write, and the copies mix_render latches and advances.
extern mix_voice live_voices[mix_voice_count];
extern mix_voice render_voices[mix_voice_count];
extern mix_bus buses[mix_bus_count];

extern int mix_rate;
extern int master_volume;
extern int channel_count;  // voices 0..channel_count-1 are latched and mixed
extern int selected_voice; // the live voice the operations 2 to 6 act on

// The nine voice operations (also reachable through mix_voice_ops). An index outside the
// tables (voice, slot) makes the operation do nothing.
void mix_set_channels(int n);
void mix_set_master_volume(int v);
void mix_set_position(unsigned offset);
void mix_set_pan(int pan);
void mix_set_volume(int volume);
void mix_set_period(int period);
void mix_set_sample(int slot);
void mix_select_voice(int voice);
void mix_define_sample(int slot, const signed char* data, int length, int loop_start, int loop_end,
                       int looping);

void mix_reset_voice(mix_voice* v);
void mix_reset_slot(sample_slot* s);
// Takes the live record's settings into the rendering copy; position and step only when the
// live record has new ones.
void latch_voice(mix_voice* render, mix_voice* live);
// Adds frames resampled stereo frames of the voice into buffer.
void render_voice(mix_voice* v, float* buffer, int frames, float gain_left, float gain_right);
// render_voice into a buffer whose frames are not cleared: the same values as clearing them
// first and then adding.
void render_voice_first(mix_voice* v, float* buffer, int frames, float gain_left, float gain_right);

struct mix_gains {
    float left;
    float right;
};
mix_gains mix_voice_gains(const mix_voice* v, int master);

void bus_init(mix_bus* bus, int frames, int channels);
void bus_clear(mix_bus* bus);
void bus_add_send(mix_bus* bus, mix_bus* source, float gain);
void bus_add_effect(mix_bus* bus, sdfx_unit* unit);

// The fixed graph, described once: which bus each sample slot's voices are mixed into, and per
// bus the sends it adds (in slot order) and the units it runs (in slot order). mix_init builds
// the buses from it, and the per-frame schedule (mix_frames.h) is derived from it.
enum class mix_unit_kind { delay, formant };
constexpr int mix_unit_kind_count = 2;

struct mix_unit_desc {
    mix_unit_kind kind;
    int lengthL, lengthR;       // delay: line lengths in samples
    float feedbackL, feedbackR; // delay: cross-feedback into the left and right lines
    float dry, wet;             // delay: gains of the input and of the line outputs
    int vowel;                  // formant: the first block's vowel row, 0..4
};

struct mix_send_desc {
    int source; // bus number, 0..7
    float gain;
};

struct mix_bus_desc {
    int send_count; // 0..bus_send_count
    mix_send_desc sends[bus_send_count];
    int unit_count; // 0..bus_effect_count
    mix_unit_desc units[bus_effect_count];
};

struct mix_graph_desc {
    int slot_bus[mix_slot_count]; // bus number, 0..7, per sample slot
    mix_bus_desc buses[mix_bus_count];
};

extern const mix_graph_desc mix_graph;

void mix_init(int rate, int frames);
// mix_init with another graph (tests and tools); a send or unit past a bus's limits is dropped.
void mix_init_graph(int rate, int frames, const mix_graph_desc& graph);
// Whether the graph as built now is rendered by the per-frame schedule; otherwise (and for
// blocks with a voice on a bus that runs sends or units) mix_render goes bus by bus.
bool mix_graph_scheduled();
// Renders one block; a block longer than the buses is rendered in pieces of their capacity.
// With convert 0 the output is not touched.
void mix_render(std::int16_t* out, int frames, int convert, int songpos);
void mix_to_s16(const float* in, std::int16_t* out, int frames);
