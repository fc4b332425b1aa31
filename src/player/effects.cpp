#include "player/effects.h"

namespace {

constexpr int lowest_period = 27;    // slide up floor
constexpr int highest_period = 3628; // slide down ceiling
constexpr int max_volume = 64;
constexpr auto relaxed = std::memory_order_relaxed;

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Arpeggio: offset 0, hi or lo semitones by tick modulo 3; period itself stays on the base note.
void arpeggio(const pt_channel& c, int p, int tick) {
    const int offsets[3] = {0, p >> 4, p & 15};
    pt_ops.set_period(note_period(c.finetune, c.note + offsets[tick % 3]));
}

// Slides 1xx and 2xx on later ticks, fine slides E1x and E2x (always by 1) on tick 0.
void pitch_slide(pt_channel& c, int key, int p) {
    switch (key) {
    case 0x100:
        c.period -= p;
        if (c.period < lowest_period) c.period = lowest_period;
        break;
    case 0x200:
        c.period += p;
        if (c.period > highest_period) c.period = highest_period;
        break;
    case 0xE10:
        if (c.period <= lowest_period) return;
        --c.period;
        break;
    case 0xE20:
        if (c.period >= highest_period) return;
        ++c.period;
        break;
    }
    pt_ops.set_period(c.period);
}

// Slides period toward target_period; with glissando the value sent is rounded to the nearest
// semitone at or below the sliding pitch.
void tone_portamento(pt_channel& c, bool glissando) {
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
void vibrato(pt_channel& c) {
    const int swing = pt.vibrato_wave[c.vib_pos] * c.vib_depth / 127;
    const int period = c.period + swing;
    pt_ops.set_period(period < 1 ? 1 : period);
    c.vib_pos = (c.vib_pos + c.vib_speed) & (pt_wave_length - 1);
}

void tremolo(pt_channel& c) {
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

// Cxx (not clamped, so values above 64 reach the mixer) and the fine steps EAx and EBx.
void set_volume(pt_channel& c, int key, int p) {
    switch (key) {
    case 0xC00:
        c.volume = p;
        break;
    case 0xEA0:
        if (c.volume >= max_volume) return;
        ++c.volume;
        break;
    case 0xEB0:
        if (c.volume <= 0) return;
        --c.volume;
        break;
    }
    pt_ops.set_volume(c.volume);
}

// 8xx sets the channel's pan; E8x rewrites its default for every later trigger.
void set_panning(int ch, pt_channel& c, int key, int p) {
    if (key == 0x800) {
        c.pan = p;
        pt_ops.set_pan(p);
    } else {
        pan_defaults[ch] = static_cast<unsigned char>(p & 15);
        pt_ops.set_pan((p & 15) * 16);
    }
}

// E4x and E7x: the shape is shared by all channels; lo 4 to 15 keeps the channel's position.
void select_waveform(pt_channel& c, int key, int lo) {
    const std::int16_t* wave = waveforms[lo & 3];
    if (key == 0xE40) {
        if (lo <= 3) c.vib_pos = 0;
        pt.vibrato_wave = wave;
    } else {
        if (lo <= 3) c.trem_pos = 0;
        pt.tremolo_wave = wave;
    }
}

// Jumps, breaks and loops write row (and position) at once; the next row start adds 1 to row
// and, past 63, moves on to the next position at break_row.
void song_flow(pt_channel& c, int key, int p) {
    const int lo = p & 15;
    switch (key) {
    case 0xB00:
        pt.row.store(pt_last_row, relaxed);
        pt.position.store(p - 1, relaxed);
        break;
    case 0xD00: {
        const int row = (p >> 4) * 10 + lo; // two decimal digits
        pt.row.store(pt_last_row, relaxed);
        pt.break_row = row > pt_last_row ? 0 : row;
        break;
    }
    case 0xE60:
        if (lo == 0) {
            c.loop_row = pt.row.load(relaxed);
        } else if (c.loop_count == 0) {
            c.loop_count = lo;
            pt.row.store(c.loop_row - 1, relaxed);
        } else if (--c.loop_count > 0) {
            pt.row.store(c.loop_row - 1, relaxed);
        }
        break;
    case 0xEE0:
        c.delay_count = lo;
        break;
    case 0xF00:
        if (p <= 31)
            pt.speed = p; // 0 freezes the song
        else
            pt.tempo = p;
        break;
    }
}

// The note played again (E9x) or late (EDx) from the channel's finetune row.
void delayed_trigger(pt_channel& c, int note) {
    c.period = note_period(c.finetune, note);
    pt_ops.set_volume(c.volume);
    pt_ops.set_period(c.period);
    pt_ops.set_position(0);
}

// E9x, ECx and EDx on later ticks. Cut and delay values at or past the row's length act on its
// last tick.
void note_timing(pt_channel& c, int key, const pt_cell& cell) {
    const int lo = cell.param & 15;
    const bool has_note = cell.note < pt_no_note;
    const bool on_tick = pt.tick == lo || (pt.tick == pt.speed - 1 && lo >= pt.speed);
    switch (key) {
    case 0xE90:
        if (lo != 0 && has_note && pt.tick % lo == 0) delayed_trigger(c, cell.note);
        break;
    case 0xEC0:
        if (on_tick) pt_ops.set_volume(0);
        break;
    case 0xED0:
        if (has_note && on_tick) {
            c.note = cell.note;
            delayed_trigger(c, cell.note);
        }
        break;
    }
}

} // namespace

void effect_row_start(int ch, pt_channel& c, const pt_cell& cell) {
    const int key = effect_key(cell);
    const int p = cell.param;
    switch (key) {
    case 0x000:
        if (p != 0) pt_ops.set_period(note_period(c.finetune, c.note)); // back on the base note
        break;
    case 0x800:
    case 0xE80:
        set_panning(ch, c, key, p);
        break;
    case 0x900:
        pt_ops.set_position(static_cast<unsigned>(p) * 256);
        break;
    case 0xC00:
    case 0xEA0:
    case 0xEB0:
        set_volume(c, key, p);
        break;
    case 0xB00:
    case 0xD00:
    case 0xE60:
    case 0xEE0:
    case 0xF00:
        song_flow(c, key, p);
        break;
    case 0xE10:
    case 0xE20:
        pitch_slide(c, key, p);
        break;
    case 0xE30:
        c.glissando = p & 15;
        break;
    case 0xE40:
    case 0xE70:
        select_waveform(c, key, p & 15);
        break;
    case 0xE50:
        c.finetune = p & 15;
        break;
    default:
        break;
    }
}

void effect_tick(int, pt_channel& c, const pt_cell& cell) {
    const int key = effect_key(cell);
    const int p = cell.param;
    const int hi = p >> 4, lo = p & 15;
    switch (key) {
    case 0x000:
        if (p != 0) arpeggio(c, p, pt.tick);
        break;
    case 0x100:
    case 0x200:
        pitch_slide(c, key, p);
        break;
    case 0x300:
        if (p != 0) c.porta_speed = p;
        tone_portamento(c, c.glissando != 0);
        break;
    case 0x400:
        if (lo != 0) c.vib_depth = lo;
        if (hi != 0) c.vib_speed = hi;
        vibrato(c);
        break;
    case 0x500:
        tone_portamento(c, false);
        volume_slide(c, p);
        break;
    case 0x600:
        vibrato(c);
        volume_slide(c, p);
        break;
    case 0x700:
        if (lo != 0) c.trem_depth = lo * 2;
        if (hi != 0) c.trem_speed = hi;
        tremolo(c);
        break;
    case 0xA00:
        volume_slide(c, p);
        break;
    case 0xE90:
    case 0xEC0:
    case 0xED0:
        note_timing(c, key, cell);
        break;
    default:
        break;
    }
}
