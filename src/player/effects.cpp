#include "player/effects.h"

namespace {

constexpr int lowest_period = 27;    // slide up floor
constexpr int highest_period = 3628; // slide down ceiling
constexpr int max_volume = 64;

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// ---- tick 0 ----

// 0xy with a parameter puts the pitch back on the base note; period itself never left it.
void arpeggio_reset(const pt_channel& c, int p) {
    if (p != 0) pt_ops.set_period(note_period(c.finetune, c.note));
}

void set_panning(pt_channel& c, int p) {
    c.pan = p;
    pt_ops.set_pan(p);
}

void sample_offset(int p) {
    pt_ops.set_position(static_cast<unsigned>(p) * 256);
}

// Jumps, breaks and loops write row (and position) at once; the next row start adds 1 to row
// and, past 63, moves on to the next position at break_row.
void position_jump(int p) {
    pt.row = pt_last_row;
    pt.position = p - 1;
}

void pattern_break(int p) {
    const int row = (p >> 4) * 10 + (p & 15); // two decimal digits
    pt.row = pt_last_row;
    pt.break_row = row > pt_last_row ? 0 : row;
}

// Not clamped, so values above 64 reach the mixer.
void set_volume(pt_channel& c, int p) {
    c.volume = p;
    pt_ops.set_volume(c.volume);
}

void set_speed(int p) {
    if (p <= 31)
        pt.speed = p; // 0 freezes the song
    else
        pt.tempo = p;
}

// E1x and E2x always step by 1, within the slide clamps.
void fine_slide_up(pt_channel& c) {
    if (c.period <= lowest_period) return;
    --c.period;
    pt_ops.set_period(c.period);
}

void fine_slide_down(pt_channel& c) {
    if (c.period >= highest_period) return;
    ++c.period;
    pt_ops.set_period(c.period);
}

// E4x and E7x: the shape is shared by all channels; lo 4 to 15 keeps the channel's position.
void vibrato_waveform(pt_channel& c, int lo) {
    if (lo <= 3) c.vib_pos = 0;
    pt.vibrato_wave = waveforms[lo & 3];
}

void tremolo_waveform(pt_channel& c, int lo) {
    if (lo <= 3) c.trem_pos = 0;
    pt.tremolo_wave = waveforms[lo & 3];
}

void pattern_loop(pt_channel& c, int lo) {
    if (lo == 0) {
        c.loop_row = pt.row;
    } else if (c.loop_count == 0) {
        c.loop_count = lo;
        pt.row = c.loop_row - 1;
    } else if (--c.loop_count > 0) {
        pt.row = c.loop_row - 1;
    }
}

// E8x rewrites the channel's default for every later trigger; the pan field stays.
void coarse_panning(int ch, int lo) {
    pan_defaults[ch] = static_cast<unsigned char>(lo);
    pt_ops.set_pan(lo * 16);
}

// EAx and EBx always step by 1.
void fine_volume_up(pt_channel& c) {
    if (c.volume >= max_volume) return;
    ++c.volume;
    pt_ops.set_volume(c.volume);
}

void fine_volume_down(pt_channel& c) {
    if (c.volume <= 0) return;
    --c.volume;
    pt_ops.set_volume(c.volume);
}

// ---- later ticks ----

// Offset 0, hi or lo semitones by tick modulo 3; period itself stays on the base note.
void arpeggio(const pt_channel& c, int p) {
    if (p == 0) return;
    const int offsets[3] = {0, p >> 4, p & 15};
    pt_ops.set_period(note_period(c.finetune, c.note + offsets[pt.tick % 3]));
}

void slide_up(pt_channel& c, int p) {
    c.period -= p;
    if (c.period < lowest_period) c.period = lowest_period;
    pt_ops.set_period(c.period);
}

void slide_down(pt_channel& c, int p) {
    c.period += p;
    if (c.period > highest_period) c.period = highest_period;
    pt_ops.set_period(c.period);
}

// Slides period toward target_period; with glissando the value sent is rounded to the nearest
// semitone at or below the sliding pitch.
void portamento_step(pt_channel& c, bool glissando) {
    if (c.period < c.target_period) {
        c.period += c.porta_speed;
        if (c.period > c.target_period) c.period = c.target_period;
    } else if (c.period > c.target_period) {
        c.period -= c.porta_speed;
        if (c.period < c.target_period) c.period = c.target_period;
    }
    if (!glissando) {
        pt_ops.set_period(c.period);
        return;
    }
    const std::uint16_t* row = period_table[c.finetune & 15];
    int k = pt_no_note;
    while (k > 0 && row[k] < c.period) --k;
    pt_ops.set_period(row[k]);
}

// A period below 1 has no meaning to the mixer (0 halts the voice).
void vibrato_step(pt_channel& c) {
    const int swing = pt.vibrato_wave[c.vib_pos] * c.vib_depth / 127;
    const int period = c.period + swing;
    pt_ops.set_period(period < 1 ? 1 : period);
    c.vib_pos = (c.vib_pos + c.vib_speed) & (pt_wave_length - 1);
}

void tremolo_step(pt_channel& c) {
    const int swing = pt.tremolo_wave[c.trem_pos] * c.trem_depth / 127;
    c.trem_pos = (c.trem_pos + c.trem_speed) & (pt_wave_length - 1);
    pt_ops.set_volume(clamp(c.volume + swing, 0, max_volume));
}

// Axy and the slide half of 5xy and 6xy: up by hi when hi is given, else down by lo. The result
// is sent even when nothing changed.
void volume_slide(pt_channel& c, int p) {
    c.volume = clamp(p > 15 ? c.volume + (p >> 4) : c.volume - (p & 15), 0, max_volume);
    pt_ops.set_volume(c.volume);
}

void tone_portamento(pt_channel& c, int p) {
    if (p != 0) c.porta_speed = p;
    portamento_step(c, c.glissando != 0);
}

void vibrato(pt_channel& c, int p) {
    if ((p & 15) != 0) c.vib_depth = p & 15;
    if ((p >> 4) != 0) c.vib_speed = p >> 4;
    vibrato_step(c);
}

// 5xy never rounds to semitones.
void portamento_volume_slide(pt_channel& c, int p) {
    portamento_step(c, false);
    volume_slide(c, p);
}

void vibrato_volume_slide(pt_channel& c, int p) {
    vibrato_step(c);
    volume_slide(c, p);
}

void tremolo(pt_channel& c, int p) {
    if ((p & 15) != 0) c.trem_depth = (p & 15) * 2;
    if ((p >> 4) != 0) c.trem_speed = p >> 4;
    tremolo_step(c);
}

// The note played again (E9x) or late (EDx) from the channel's finetune row.
void delayed_trigger(pt_channel& c, int note) {
    c.period = note_period(c.finetune, note);
    pt_ops.set_volume(c.volume);
    pt_ops.set_period(c.period);
    pt_ops.set_position(0);
}

// Cut and delay values at or past the row's length act on its last tick.
bool on_timing_tick(int lo) {
    return pt.tick == lo || (pt.tick == pt.speed - 1 && lo >= pt.speed);
}

void retrigger(pt_channel& c, const pt_cell& cell) {
    const int lo = cell.param & 15;
    if (lo != 0 && cell.note < pt_no_note && pt.tick % lo == 0) delayed_trigger(c, cell.note);
}

// The volume field stays, so a later slide or retrigger starts from the volume before the cut.
void note_cut(const pt_cell& cell) {
    if (on_timing_tick(cell.param & 15)) pt_ops.set_volume(0);
}

void note_delay(pt_channel& c, const pt_cell& cell) {
    if (cell.note >= pt_no_note || !on_timing_tick(cell.param & 15)) return;
    c.note = cell.note;
    delayed_trigger(c, cell.note);
}

} // namespace

// One case per key, one call each.
// clang-format off
void effect_row_start(int ch, pt_channel& c, const pt_cell& cell) {
    const int p = cell.param, lo = p & 15;
    switch (effect_key(cell)) {
    case 0x000: arpeggio_reset(c, p); return;
    case 0x800: set_panning(c, p); return;
    case 0x900: sample_offset(p); return;
    case 0xB00: position_jump(p); return;
    case 0xC00: set_volume(c, p); return;
    case 0xD00: pattern_break(p); return;
    case 0xE10: fine_slide_up(c); return;
    case 0xE20: fine_slide_down(c); return;
    case 0xE30: c.glissando = lo; return;
    case 0xE40: vibrato_waveform(c, lo); return;
    case 0xE50: c.finetune = lo; return;
    case 0xE60: pattern_loop(c, lo); return;
    case 0xE70: tremolo_waveform(c, lo); return;
    case 0xE80: coarse_panning(ch, lo); return;
    case 0xEA0: fine_volume_up(c); return;
    case 0xEB0: fine_volume_down(c); return;
    case 0xEE0: c.delay_count = lo; return;
    case 0xF00: set_speed(p); return;
    default: return; // 1xx to 7xx, Axy, E0x, E9x, ECx, EDx and EFx act on later ticks or never
    }
}

void effect_tick(int, pt_channel& c, const pt_cell& cell) {
    const int p = cell.param;
    switch (effect_key(cell)) {
    case 0x000: arpeggio(c, p); return;
    case 0x100: slide_up(c, p); return;
    case 0x200: slide_down(c, p); return;
    case 0x300: tone_portamento(c, p); return;
    case 0x400: vibrato(c, p); return;
    case 0x500: portamento_volume_slide(c, p); return;
    case 0x600: vibrato_volume_slide(c, p); return;
    case 0x700: tremolo(c, p); return;
    case 0xA00: volume_slide(c, p); return;
    case 0xE90: retrigger(c, cell); return;
    case 0xEC0: note_cut(cell); return;
    case 0xED0: note_delay(c, cell); return;
    default: return; // everything else acts on tick 0 only
    }
}
// clang-format on
