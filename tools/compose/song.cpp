// "zari", in A minor at 125 beats a minute: one 64-row pattern per scene step, four bars of
// sixteen rows each, one chord a bar.

#include "song.h"

#include "instruments.h"

namespace {

// Slots follow the mixer's routing: 1, 2, 5-12, 19, 21 echo; 3, 4 vowel filter; the rest dry.
constexpr instrument lead{1, 0};
constexpr instrument mallet{2, 0};
constexpr instrument mallet_low{2, -12}; // the same bars an octave down
constexpr instrument pad{3, 12};
constexpr instrument choir{4, 12};
constexpr instrument chip{5, 0};
constexpr instrument bell{6, 0};
constexpr instrument riser{8, 0};
constexpr instrument bass{13, 24};
constexpr instrument sub{14, 24};
// Drums sound at the rate they were made at when played at "C4": period 428 for the 8287 Hz
// ones, 214 for 16574 Hz, 107 for 33148 Hz.
constexpr instrument tom{15, 0};
constexpr instrument crash{16, 24};
constexpr instrument open_hat{17, 24};
constexpr instrument kick{18, 0};
constexpr instrument snare{19, 12};
constexpr instrument closed_hat{20, 24};
constexpr instrument rim{21, 12};
constexpr instrument shaker{22, 24};

const int drum_pitch = pitch("C4");

// Channels (default pans in brackets, moved once by E8x in the first row).
enum : int {
    ch_pad,   // saw pad, left of centre
    ch_choir, // choir, right of centre
    ch_lead,  // lead or mallet melody
    ch_keys,  // chip stabs and arpeggios, mallet, riser
    ch_kick,  // kick, tom, shaker
    ch_bass,
    ch_snare, // snare and rim
    ch_hats,  // hats and crash
};

enum class drum_part { none, title, shards, groove, half, build, chorus, layers, ending };
enum class bass_part { drone, long_notes, eighths, groove, glide, build, drive, ending };
enum class pad_part { swell, chords, answer, build, ending };
enum class keys_part { none, bells, broken, stabs, arps, riser, mallet_double, ending };
enum class lead_part { none, mallet, bells, lead, call };

struct section {
    std::array<const char*, 4> bars; // one chord a bar
    drum_part drums;
    int hats; // 0 none, 1 eighths, 2 sixteenths, 3 with open hats, 4 with swing
    bass_part bass;
    pad_part pad;
    keys_part keys;
    lead_part melody_kind;
    const char* melody;
};

// The theme and its answer, the gallery's high variation, the breakdown's long lines, the
// chorus, and the last statement. Each fills one pattern: 64 rows.
const char* const theme_a = "E5:4 A4:2 C5:2 E5:4 D5:2 C5:2  A4:6 C5:2 F5:4 E5:2 C5:2 "
                            "G4:4 C5:2 E5:2 G5:4 F5:2 E5:2  D5:8 B4:2 D5:2 G4:4";
const char* const theme_b = "E5:4 A4:2 C5:2 E5:4 G5:2 E5:2  F5:4 E5:2 C5:2 A4:4 C5:4 "
                            "E5:4 D5:2 C5:2 G4:4 C5:2 D5:2  B4:8 G4:2 A4:2 B4:2 D5:2";
const char* const theme_high = "A5:4 E5:2 A5:2 C6:4 B5:2 A5:2  F5:6 A5:2 C6:4 B5:2 A5:2 "
                               "G5:4 E5:2 G5:2 C6:4 B5:2 G5:2  D6:4 B5:2 G5:2 D5:4 r:4";
const char* const breakdown_a = "F5:6 E5:2 D5:8  C5:6 D5:2 E5:8  A5:6 G5:2 F5:4 E5:4  D5:16";
const char* const breakdown_b = "A5:6 G5:2 F5:8  E5:6 F5:2 ~A5:8  C6:6 A5:2 F5:4 A5:4 "
                                "G#5:8 E5:4 B4:2 r:2";
const char* const chorus_a = "A5:3 C6:3 A5:2 G5:4 F5:2 G5:2  D5:3 G5:3 B5:2 A5:4 G5:2 D5:2 "
                             "E5:3 G5:3 B5:2 C6:4 B5:2 G5:2  A5:12 E5:2 G5:2";
const char* const chorus_b = "A5:3 C6:3 A5:2 G5:4 F5:2 G5:2  B5:3 D6:3 B5:2 A5:4 G5:2 B5:2 "
                             "C6:3 B5:3 G5:2 E5:4 G5:2 B5:2  A5:16";
// Call and answer: the lead asks in bars 1 and 3, the choir answers in 2 and 4.
const char* const chorus_call = "A5:3 C6:3 A5:2 G5:4 F5:2 G5:2  r:16 "
                                "E5:3 G5:3 B5:2 C6:4 B5:2 G5:2  r:12 E5:2 G5:2";
const char* const chorus_answer = "r:16 D4:3 G4:3 B4:2 A4:4 G4:4  r:16 A4:8 G4:4 E4:4";
const char* const last_words = "C5:4 A4:2 C5:2 F5:4 E5:2 C5:2  D5:4 B4:2 D5:2 G5:4 F5:2 D5:2 "
                               "E5:4 G#5:4 B5:4 A5:20";

// Half notes falling through the chords, above the shards' groove.
const char* const falling_bells = "A5:8 E5:8 F5:8 C5:8 G5:8 E5:8 D5:8 B4:8";

// clang-format off
const std::array<section, 16> arrangement = {{
    /* 0 opening  */ {{"Am", "Am", "F", "G"},  drum_part::none,    0, bass_part::drone,      pad_part::swell,  keys_part::bells,         lead_part::none,   nullptr},
    /* 1 title    */ {{"Am", "F", "C", "G"},   drum_part::title,   1, bass_part::long_notes, pad_part::chords, keys_part::none,          lead_part::mallet, theme_a},
    /* 2 shards   */ {{"Am", "F", "C", "G"},   drum_part::shards,  1, bass_part::eighths,    pad_part::chords, keys_part::broken,        lead_part::bells,  falling_bells},
    /* 3 gallery  */ {{"Am", "F", "C", "G"},   drum_part::groove,  1, bass_part::groove,     pad_part::chords, keys_part::stabs,         lead_part::lead,   theme_a},
    /* 4 gallery  */ {{"Am", "F", "C", "G"},   drum_part::groove,  2, bass_part::groove,     pad_part::chords, keys_part::stabs,         lead_part::lead,   theme_b},
    /* 5 gallery  */ {{"Am", "F", "C", "G"},   drum_part::groove,  3, bass_part::groove,     pad_part::chords, keys_part::stabs,         lead_part::lead,   theme_high},
    /* 6 swirl    */ {{"Dm", "Am", "F", "G"},  drum_part::half,    1, bass_part::glide,      pad_part::chords, keys_part::arps,          lead_part::lead,   breakdown_a},
    /* 7 swirl    */ {{"Dm", "Am", "F", "E"},  drum_part::half,    2, bass_part::glide,      pad_part::chords, keys_part::arps,          lead_part::lead,   breakdown_b},
    /* 8 build    */ {{"F", "G", "E", "E"},    drum_part::build,   2, bass_part::build,      pad_part::build,  keys_part::riser,         lead_part::none,   nullptr},
    /* 9 chorus   */ {{"F", "G", "Em", "Am"},  drum_part::chorus,  3, bass_part::drive,      pad_part::chords, keys_part::stabs,         lead_part::lead,   chorus_a},
    /* 10 chorus  */ {{"F", "G", "Em", "Am"},  drum_part::chorus,  4, bass_part::drive,      pad_part::chords, keys_part::stabs,         lead_part::lead,   chorus_b},
    /* 11 chorus  */ {{"F", "G", "Em", "Am"},  drum_part::chorus,  4, bass_part::drive,      pad_part::answer, keys_part::stabs,         lead_part::call,   chorus_call},
    /* 12 finale  */ {{"Am", "F", "C", "G"},   drum_part::groove,  3, bass_part::groove,     pad_part::chords, keys_part::mallet_double, lead_part::lead,   theme_a},
    /* 13 finale  */ {{"Am", "F", "C", "G"},   drum_part::layers,  0, bass_part::groove,     pad_part::chords, keys_part::stabs,         lead_part::lead,   theme_b},
    /* 14 finale  */ {{"F", "G", "Em", "Am"},  drum_part::chorus,  4, bass_part::drive,      pad_part::chords, keys_part::stabs,         lead_part::lead,   chorus_b},
    /* 15 credits */ {{"F", "G", "E", "Am"},   drum_part::ending,  3, bass_part::ending,     pad_part::ending, keys_part::ending,        lead_part::lead,   last_words},
}};
// clang-format on

// Levels (of 64) by part.
constexpr int pad_level = 11;
constexpr int choir_level = 8;
constexpr int hat_level = 56;

chord chord_of(const section& s, int bar) {
    return parse_chord(s.bars[static_cast<std::size_t>(bar)]);
}

// Voicings: bass roots from E1, pad roots from F2, choir thirds from A3, keys from A3.
int bass_root(const chord& c) {
    return place(c.root, pitch("E1"));
}
int pad_root(const chord& c) {
    return place(c.root, pitch("F2"));
}
int choir_third(const chord& c) {
    return place((c.root + c.third) % 12, pitch("A3"));
}
int keys_root(const chord& c) {
    return place(c.root, pitch("A3"));
}

void hit(pattern& p, int row, int ch, const instrument& i, int v) {
    put_note(p, row, ch, i, drum_pitch, v >= 0 ? volume(v) : fx{});
}

// A line that fills the pattern exactly.
void whole_line(pattern& p, int ch, const instrument& i, const char* text, const line_style& st) {
    if (line(p, ch, 0, i, text, st) != rows)
        fail("a line does not fill its pattern: " + std::string(text));
}

// ---- drums -------------------------------------------------------------------------------

void hats(pattern& p, int bar, int level, int v) {
    if (level == 0) return;
    int base = bar * rows_per_bar;
    for (int r = 0; r < rows_per_bar; ++r) {
        int row = base + r;
        bool eighth = r % 2 == 0, beat = r % 4 == 0;
        if (level == 1) {
            if (eighth) hit(p, row, ch_hats, closed_hat, beat ? v * 3 / 4 : v);
        } else if (level >= 3 && r % 4 == 2) {
            hit(p, row, ch_hats, open_hat, v * 3 / 4);
        } else if (!eighth && level == 4) {
            put_note(p, row, ch_hats, closed_hat, drum_pitch, note_delay(1)); // a little shuffle
        } else {
            hit(p, row, ch_hats, closed_hat, beat ? v : eighth ? v * 4 / 5 : v / 2);
        }
    }
}

void four_on_the_floor(pattern& p, int bar, int v) {
    for (int r = 0; r < rows_per_bar; r += 4) hit(p, bar * rows_per_bar + r, ch_kick, kick, v);
}

void backbeat(pattern& p, int bar, int v) {
    hit(p, bar * rows_per_bar + 4, ch_snare, snare, v);
    hit(p, bar * rows_per_bar + 12, ch_snare, snare, v);
}

void tom_fill(pattern& p, int first) {
    const char* steps[] = {"A4", "F4", "D4", "A3"};
    for (int i = 0; i < 4; ++i) put_note(p, first + i, ch_kick, tom, pitch(steps[i]) - 12);
}

void write_drums(pattern& p, const section& s, int order) {
    for (int bar = 0; bar < 4; ++bar) {
        int base = bar * rows_per_bar;
        switch (s.drums) {
        case drum_part::none:
            break;
        case drum_part::title:
            hats(p, bar, 1, 28);
            hit(p, base + 12, ch_snare, rim, 22);
            if (bar == 3) hit(p, base + 14, ch_snare, rim, 14);
            break;
        case drum_part::shards:
            hit(p, base, ch_kick, kick, -1);
            hit(p, base + 8, ch_kick, kick, -1);
            if (bar % 2 == 1) hit(p, base + 10, ch_kick, kick, 32);
            backbeat(p, bar, -1);
            hats(p, bar, s.hats, hat_level);
            break;
        case drum_part::groove:
        case drum_part::chorus:
            four_on_the_floor(p, bar, -1);
            backbeat(p, bar, -1);
            hats(p, bar, s.hats, s.drums == drum_part::chorus ? hat_level + 6 : hat_level);
            if (s.drums == drum_part::chorus && bar % 2 == 1)
                put_note(p, base + 15, ch_snare, snare, drum_pitch, note_delay(3)); // a flam
            break;
        case drum_part::half:
            hit(p, base, ch_kick, kick, -1);
            hit(p, base + 10, ch_kick, kick, 34);
            hit(p, base + 8, ch_snare, snare, -1);
            for (int r = 0; r < rows_per_bar; r += 4) {
                hit(p, base + r, ch_hats, closed_hat, 30);
                hit(p, base + r + 2, ch_hats, shaker, s.hats == 2 && r == 12 ? 48 : 36);
            }
            break;
        case drum_part::build:
            if (bar < 2) {
                four_on_the_floor(p, bar, -1);
                hit(p, base + 4, ch_snare, snare, 24 + bar * 8);
                hit(p, base + 12, ch_snare, snare, 28 + bar * 8);
            } else if (bar == 2) {
                for (int r = 0; r < rows_per_bar; r += 2) {
                    hit(p, base + r, ch_kick, kick, -1);
                    hit(p, base + r, ch_snare, snare, 36 + r);
                }
            } else {
                // The roll tightens: two, then three hits a row, then one every tick.
                for (int r = 0; r < 14; ++r) {
                    hit(p, base + r, ch_kick, kick, r % 2 ? 30 : -1);
                    int ticks = r < 6 ? 3 : r < 11 ? 2 : 1;
                    put_note(p, base + r, ch_snare, snare, drum_pitch, retrigger(ticks));
                }
            }
            hats(p, bar, bar < 2 ? 1 : 2, hat_level);
            break;
        case drum_part::layers:
            // The finale grows every sixteen rows, in step with its star grid.
            four_on_the_floor(p, bar, -1);
            if (bar >= 1) hats(p, bar, bar == 1 ? 1 : bar == 2 ? 2 : 3, hat_level);
            if (bar >= 2) backbeat(p, bar, -1);
            if (bar == 3) put_note(p, base + 15, ch_snare, snare, drum_pitch, note_delay(3));
            break;
        case drum_part::ending:
            if (bar < 3) {
                four_on_the_floor(p, bar, -1);
                backbeat(p, bar, -1);
                hats(p, bar, s.hats, hat_level);
            }
            break;
        }
    }
    if (s.drums == drum_part::ending) {
        // A fill, and the last chord's hit on row 44.
        tom_fill(p, 40);
        for (int r = 40; r < 44; ++r) p.at(r, ch_hats) = cell{};
        hit(p, 44, ch_kick, kick, -1);
        hit(p, 44, ch_hats, crash, 40);
        hit(p, 44, ch_snare, snare, -1);
    }
    if (s.drums == drum_part::chorus && order == 11) tom_fill(p, 60);
}

// ---- bass --------------------------------------------------------------------------------

struct bass_step {
    int row, interval;
};

void write_bass(pattern& p, const section& s) {
    for (int bar = 0; bar < 4; ++bar) {
        int base = bar * rows_per_bar;
        chord c = chord_of(s, bar);
        int root = bass_root(c);
        switch (s.bass) {
        case bass_part::drone:
            if (bar == 0 || c.root != chord_of(s, bar - 1).root)
                put_note(p, base, ch_bass, sub, root, volume(19));
            break;
        case bass_part::long_notes:
            put_note(p, base, ch_bass, sub, root, volume(23));
            put_note(p, base + 12, ch_bass, sub, root + 7, volume(18));
            break;
        case bass_part::eighths: {
            const int steps[8] = {0, 0, 12, 0, 0, 12, 0, 7};
            for (int i = 0; i < 8; ++i) {
                put_note(p, base + 2 * i, ch_bass, bass, root + steps[i]);
                put_fx(p, base + 2 * i + 1, ch_bass, note_cut(3));
            }
            break;
        }
        case bass_part::groove: {
            const bass_step steps[] = {{0, 0}, {3, 0}, {6, 12}, {8, 0}, {10, 12}, {11, 0}, {14, 7}};
            for (const bass_step& st : steps) {
                put_note(p, base + st.row, ch_bass, bass, root + st.interval);
                if (st.row != 14 && st.row != 0 && st.row != 10)
                    put_fx(p, base + st.row + 1, ch_bass, note_cut(4));
            }
            // Every second bar slides into its root from the last bar's fifth.
            if (bar % 2 == 1) put_note(p, base, ch_bass, bass, root, porta(0x30));
            break;
        }
        case bass_part::glide:
            put_note(p, base, ch_bass, sub, root, volume(14));
            put_note(p, base + 8, ch_bass, sub, root + 12, porta(0x18));
            put_note(p, base + 12, ch_bass, sub, root + 7, porta(0x18));
            break;
        case bass_part::build:
            if (bar < 2) {
                for (int i = 0; i < 8; ++i) {
                    put_note(p, base + 2 * i, ch_bass, bass, root + (i % 2) * 12);
                    put_fx(p, base + 2 * i + 1, ch_bass, note_cut(3));
                }
            } else if (bar == 2) {
                put_note(p, base, ch_bass, bass, root);
                // A slow rise of an octave over the last two bars.
                put_note(p, base + 4, ch_bass, bass, root + 12, porta(3));
                for (int r = base + 5; r < 62; ++r) put_fx(p, r, ch_bass, porta(3));
                put_fx(p, 62, ch_bass, note_cut(0));
            }
            break;
        case bass_part::drive:
            for (int i = 0; i < 8; ++i) {
                put_note(p, base + 2 * i, ch_bass, bass, root + (i % 2) * 12, volume(26));
                put_fx(p, base + 2 * i + 1, ch_bass, note_cut(4));
            }
            break;
        case bass_part::ending:
            if (bar < 3) {
                for (int i = 0; i < 8; ++i) {
                    if (bar == 2 && i >= 6) break;
                    put_note(p, base + 2 * i, ch_bass, bass, root + (i % 2) * 12);
                    put_fx(p, base + 2 * i + 1, ch_bass, note_cut(4));
                }
            }
            break;
        }
    }
    if (s.bass == bass_part::ending) {
        put_note(p, 44, ch_bass, sub, pitch("A1"), volume(28));
        for (int r = 48; r < 62; ++r) put_fx(p, r, ch_bass, vol_slide(0, 1));
    }
}

// ---- pad and choir -----------------------------------------------------------------------

void write_pads(pattern& p, const section& s) {
    const int lift = s.drums == drum_part::chorus ? 2 : 0; // the choruses sing out
    for (int bar = 0; bar < 4; ++bar) {
        int base = bar * rows_per_bar;
        chord c = chord_of(s, bar);
        bool change = bar == 0 || c.root != chord_of(s, bar - 1).root ||
                      c.third != chord_of(s, bar - 1).third;
        if (change) put_note(p, base, ch_pad, pad, pad_root(c), volume(pad_level + lift));
        bool choir_here = s.pad != pad_part::answer && !(s.pad == pad_part::swell && bar == 0) &&
                          !(s.pad == pad_part::build && bar >= 2);
        if (change && choir_here)
            put_note(p, base, ch_choir, choir, choir_third(c), volume(choir_level + lift));
    }
    switch (s.pad) {
    case pad_part::swell:
        // The opening breathes in, and its last bar rises.
        for (int r = 3; r < 16; r += 2) put_fx(p, r, ch_pad, fine_volume_up());
        put_fx(p, 16, ch_choir, volume(choir_level - 4));
        for (int r = 18; r < 26; r += 2) put_fx(p, r, ch_choir, fine_volume_up());
        for (int r = 50; r < 64; r += 2) {
            put_fx(p, r, ch_pad, fine_volume_up());
            put_fx(p, r + 1, ch_choir, fine_volume_up());
        }
        break;
    case pad_part::answer:
        whole_line(p, ch_choir, choir, chorus_answer, {});
        break;
    case pad_part::build:
        // The choir climbs an octave by tone portamento over the last two bars.
        put_note(p, 32, ch_choir, choir, pitch("G#3"), volume(choir_level));
        put_note(p, 36, ch_choir, choir, pitch("G#4"), porta(1));
        for (int r = 37; r < 62; ++r) put_fx(p, r, ch_choir, porta(1));
        break;
    case pad_part::ending:
        for (int r = 48; r < 64; ++r) {
            put_fx(p, r, ch_pad, fine_volume_down());
            put_fx(p, r, ch_choir, fine_volume_down());
        }
        break;
    case pad_part::chords:
        break;
    }
}

// ---- keys --------------------------------------------------------------------------------

void stab(pattern& p, int row, const chord& c) {
    put_note(p, row, ch_keys, chip, keys_root(c), arp(c.third, c.fifth));
    put_fx(p, row + 1, ch_keys, note_cut(2));
}

void write_keys(pattern& p, const section& s, int order) {
    switch (s.keys) {
    case keys_part::none:
        break;
    case keys_part::bells:
        whole_line(p, ch_keys, bell, "E5:8 A4:8 C5:16 F5:8 E5:8 D5:16", {});
        break;
    case keys_part::broken:
        for (int bar = 0; bar < 4; ++bar) {
            chord c = chord_of(s, bar);
            int r = keys_root(c), base = bar * rows_per_bar;
            const bass_step steps[] = {{0, 0}, {3, 7}, {6, 12}, {10, 12 + c.third}};
            for (const bass_step& st : steps)
                put_note(p, base + st.row, ch_keys, mallet, r + st.interval, volume(24));
        }
        break;
    case keys_part::stabs:
        for (int bar = 0; bar < 4; ++bar) {
            chord c = chord_of(s, bar);
            int base = bar * rows_per_bar;
            // The gallery's first pattern has half of them, so that the stabs arrive too.
            for (int r = 2; r < rows_per_bar; r += 4)
                if (order != 3 || r % 8 == 6) stab(p, base + r, c);
        }
        break;
    case keys_part::arps:
        for (int bar = 0; bar < 4; ++bar) {
            chord c = chord_of(s, bar);
            int base = bar * rows_per_bar;
            for (int r = 0; r < rows_per_bar; r += 2) {
                put_note(p, base + r, ch_keys, chip, keys_root(c) + 12, arp(c.third, c.fifth));
                put_fx(p, base + r + 1, ch_keys, arp(c.third, c.fifth));
            }
        }
        break;
    case keys_part::riser:
        // Noise that rises for the whole build and stops dead before the chorus.
        put_note(p, 0, ch_keys, riser, pitch("C3"), volume(4));
        for (int r = 1; r < 62; ++r)
            put_fx(p, r, ch_keys, r % 4 == 0 ? vol_slide(1, 0) : slide_up(2));
        put_fx(p, 62, ch_keys, volume(0));
        break;
    case keys_part::mallet_double:
        whole_line(p, ch_keys, mallet_low, theme_a, {});
        break;
    case keys_part::ending:
        for (int bar = 0; bar < 3; ++bar) {
            chord c = chord_of(s, bar);
            for (int r = 2; r < rows_per_bar; r += 4)
                if (bar < 2 || r < 10) stab(p, bar * rows_per_bar + r, c);
        }
        break;
    }
}

// ---- melody ------------------------------------------------------------------------------

void write_melody(pattern& p, const section& s, int order) {
    line_style singing;
    singing.vib_speed = 5;
    singing.vib_depth = 3;
    singing.porta_speed = 0x10;
    switch (s.melody_kind) {
    case lead_part::none:
        break;
    case lead_part::mallet:
        whole_line(p, ch_lead, mallet, s.melody, {});
        break;
    case lead_part::bells:
        whole_line(p, ch_lead, bell, s.melody, {});
        break;
    case lead_part::lead:
    case lead_part::call:
        // Louder in the choruses, softer in the breakdown.
        singing.vol = s.drums == drum_part::chorus ? 34 : s.drums == drum_part::half ? 21 : 28;
        whole_line(p, ch_lead, lead, s.melody, singing);
        break;
    }
    if (order == 6) {
        // The breakdown's last note falls away.
        for (int r = 58; r < 63; ++r) put_fx(p, r, ch_lead, slide_down(3));
        put_fx(p, 63, ch_lead, volume(0));
    }
    if (order == 15)
        for (int r = 48; r < 62; ++r) put_fx(p, r, ch_lead, vibrato_fade(1));
}

pattern compose_order(int order) {
    const section& s = arrangement[static_cast<std::size_t>(order)];
    pattern p;
    write_pads(p, s);
    write_bass(p, s);
    write_keys(p, s, order);
    write_melody(p, s, order);
    write_drums(p, s, order);
    if (order == 0) {
        // Pans for good: pad and choir apart, melody and keys either side of the centre.
        put_fx(p, 0, ch_pad, pan_default(3));
        put_fx(p, 0, ch_choir, pan_default(13));
        put_fx(p, 0, ch_lead, pan_default(6));
        put_fx(p, 0, ch_keys, pan_default(10));
        // The last bar rises into the title: noise climbing in pitch and level.
        put_note(p, 48, ch_lead, riser, pitch("C3"), volume(6));
        for (int r = 49; r < 64; ++r) put_fx(p, r, ch_lead, r % 2 ? vol_slide(1, 0) : slide_up(8));
    }
    if (order == 2 || order == 3 || order == 9 || order == 12 || order == 14)
        hit(p, 0, ch_hats, crash, 36);
    return p;
}

} // namespace

song compose_song() {
    song s;
    s.title = "zari";
    auto slot = [&s](int n) -> sample& { return s.samples[static_cast<std::size_t>(n - 1)]; };
    slot(lead.slot) = make_lead();
    slot(mallet.slot) = make_mallet();
    slot(pad.slot) = make_saw_pad();
    slot(choir.slot) = make_choir();
    slot(chip.slot) = make_chip();
    slot(bell.slot) = make_bell();
    slot(riser.slot) = make_riser();
    slot(bass.slot) = make_bass();
    slot(sub.slot) = make_sub_bass();
    slot(tom.slot) = make_tom();
    slot(crash.slot) = make_crash();
    slot(open_hat.slot) = make_open_hat();
    slot(kick.slot) = make_kick();
    slot(snare.slot) = make_snare();
    slot(closed_hat.slot) = make_closed_hat();
    slot(rim.slot) = make_rim();
    slot(shaker.slot) = make_shaker();
    for (int order = 0; order < static_cast<int>(arrangement.size()); ++order) {
        s.patterns.push_back(compose_order(order));
        s.orders.push_back(order);
    }
    s.restart = 0;
    return s;
}
