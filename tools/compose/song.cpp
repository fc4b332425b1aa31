// "zari", in A minor at 125 beats a minute, lifted a tone to B minor for the finale: one
// 64-row pattern per scene step, four bars of sixteen rows each, one or two chords a bar.

#include "song.h"

#include <algorithm>
#include <cstdlib>

#include "instruments.h"
#include "player/module.h"

namespace {

// Slots follow the mixer's routing: 1, 2, 5-12, 19, 21 echo; 3, 4 vowel filter; the rest dry.
constexpr instrument lead{1, -12}; // 16-byte cycle: an octave lower in the table
constexpr instrument mallet{2, 0};
constexpr instrument pad{3, 12};
constexpr instrument choir{4, 12};
constexpr instrument chip{5, 0};
constexpr instrument bell{6, 0};
constexpr instrument riser{8, 0};
constexpr instrument bass{13, 24};
constexpr instrument sub{14, 24};
constexpr instrument pluck{24, 24}; // the bass with its gate baked in
// Drums sound at the rate they were made at when played at "C4": period 428 for the 8287 Hz
// ones, 214 for 16574 Hz, 107 for 33148 Hz.
constexpr instrument tom{15, 0};
constexpr instrument crash{16, 24};
constexpr instrument open_hat{17, 24};
constexpr instrument closed_hat{20, 24};
constexpr instrument rim{21, 12};
constexpr instrument shaker{22, 24};
// Sample 18 pulses the pictures and a pulse lasts 5.5 rows, so it plays the kicks on the half
// bar only; the kicks between use the same sound under slot 23, on the same dry bus. Likewise
// sample 19 shakes the shards on the backbeat, and its twin in slot 12 plays ghosts and fills.
constexpr instrument kick{18, 0};
constexpr instrument kick_twin{23, 0};
constexpr instrument snare{19, 12};
constexpr instrument ghost{12, 12};

const int drum_pitch = pitch("C4");

// Channels (default pans in brackets, moved once by E8x in the first row).
enum : int {
    ch_pad,   // pad, left of centre
    ch_choir, // choir, right of centre
    ch_lead,  // lead or mallet melody
    ch_keys,  // chip stabs and arpeggios, mallet, riser
    ch_kick,  // kick, tom, shaker
    ch_bass,
    ch_snare, // snare, ghosts and rim
    ch_hats,  // hats and crash
};

enum class drum_part { none, title, shards, groove, half, build, chorus, layers, finale, ending };
enum class bass_part { drone, long_notes, eighths, groove, glide, build, drive, ending };
enum class pad_part { swell, chords, choir_line, build, ending };
enum class keys_part { none, bells, broken, stabs, arps, riser, counter, ending };
enum class lead_part { none, mallet, bells, lead, call };

struct section {
    std::array<const char*, 4> bars; // a chord a bar; "G E" changes chord at the bar's middle
    int key;                         // semitones above A minor
    drum_part drums;
    int hats; // 0 none, 1 eighths, 2 sixteenths, 3 with open hats, 4 with swing
    bass_part bass;
    pad_part pad;
    keys_part keys;
    lead_part melody_kind;
    const char* melody;
    int octave;              // the melody's octave shift, 0 or 1
    const char* second_line; // the mallet's (keys_part::counter) or the choir's (choir_line)
    int lift;                // 0..6, added to lead, pad and drums; half of it to bass and choir
};

// The theme and its answer, the gallery's high variation, the breakdown's long lines, the
// chorus, its finale variation and the last statement. Each fills one pattern: 64 rows. Notes
// that start on row 14 of a bar and hold across the bar line push the phrase forward.
const char* const theme_a = "E5:4 A4:2 C5:2 E5:3 D5:3 C5:2  A4:6 C5:2 F5:4 E5:2 G4:4 "
                            "E5:2 G5:4 F5:2 E5:2 D5:4  D5:6 C5:2 B4:4 G#4:4";
const char* const theme_b = "E5:4 A4:2 C5:2 E5:3 G5:3 E5:2  F5:4 E5:2 C5:2 A4:4 C5:2 E5:4 "
                            "D5:2 C5:2 G4:4 C5:2 D5:4  B4:6 D5:2 E5:4 G#4:2 B4:2";
const char* const theme_high = "A5:4 E5:2 A5:2 C6:3 B5:3 A5:2  F5:6 A5:2 C6:4 B5:2 A5:4 "
                               "G5:2 E5:2 G5:2 C6:4 B5:2 G5:2  D6:4 B5:2 G5:2 G#5:4 E5:2 B4:2";
const char* const breakdown_a = "F5:6 E5:2 D5:8  C5:6 D5:2 E5:8  A5:6 G5:2 F5:4 E5:4  D5:16";
const char* const breakdown_b = "A5:6 G5:2 F5:8  E5:6 F5:2 ~A5:8  C6:6 A5:2 F5:4 A5:4 "
                                "A5:4 G#5:4 E5:4 B4:2 r:2";
const char* const chorus_a = "A5:3 C6:3 A5:2 G5:4 F5:2 G5:2  D5:3 G5:3 B5:2 A5:4 G5:2 D5:2 "
                             "E5:3 G5:3 B5:2 C6:4 B5:2 G5:2  A5:12 E5:2 G5:2";
const char* const chorus_b = "A5:3 C6:3 A5:2 G5:4 F5:2 G5:2  B5:3 D6:3 B5:2 A5:4 G5:2 B5:2 "
                             "C6:3 B5:3 G5:2 E5:4 G5:2 B5:2  A5:16";
// Call and answer: the lead asks in bars 1 and 3, the choir answers in 2 and 4.
const char* const chorus_call = "A5:3 C6:3 A5:2 G5:4 F5:2 G5:2  r:16 "
                                "E5:3 G5:3 B5:2 C6:4 B5:2 G5:2  r:12 E5:2 G#5:2";
const char* const chorus_answer = "r:16 D4:3 G4:3 B4:2 A4:4 G4:4  r:16 A4:8 G#4:4 B4:4";
const char* const chorus_lift = "C6:3 A5:3 C6:2 D6:4 C6:2 A5:2  B5:3 G5:3 B5:2 D6:6 B5:4 "
                                "G5:2 E5:2 G5:2 B5:4 A5:2 G5:2  A5:6 B5:2 C6:4 E6:4";
const char* const last_words = "C5:4 A4:2 C5:2 F5:4 E5:2 C5:2  D5:4 B4:2 D5:2 G5:4 F5:2 D5:2 "
                               "E5:4 G#5:4 B5:4 A5:20";

// Half notes falling through the chords, above the shards' groove.
const char* const falling_bells = "A5:8 E5:8 F5:8 C5:8 G5:8 E5:8 D5:8 B4:8";
// Counter-melodies of the finale: the mallet answers the theme in its gaps, the choir moves
// against the lead in long notes.
const char* const mallet_answer = "r:8 A4:4 G4:4  r:8 F4:4 A4:4  r:8 E4:4 G4:4  r:8 D4:4 B3:4";
const char* const choir_rise = "C4:16 A3:16 G3:16 G3:8 G#3:8";
const char* const choir_against = "A3:8 C4:8  B3:8 D4:8  G3:8 B3:8  C4:8 E4:8";

// clang-format off
const std::array<section, 16> arrangement = {{
    /* 0 opening  */ {{"Am", "Am", "F", "G"},       0, drum_part::none,   0, bass_part::drone,      pad_part::swell,   keys_part::bells,   lead_part::none,   nullptr,     0, nullptr,       0},
    /* 1 title    */ {{"Am", "F", "C", "G E"},      0, drum_part::title,  1, bass_part::long_notes, pad_part::chords,  keys_part::none,    lead_part::mallet, theme_a,     0, nullptr,       0},
    /* 2 shards   */ {{"Am", "F", "C", "G E"},      0, drum_part::shards, 1, bass_part::eighths,    pad_part::chords,  keys_part::broken,  lead_part::bells,  falling_bells, 0, nullptr,     0},
    /* 3 gallery  */ {{"Am", "F", "C", "G E"},      0, drum_part::groove, 1, bass_part::groove,     pad_part::chords,  keys_part::stabs,   lead_part::lead,   theme_a,     0, nullptr,       0},
    /* 4 gallery  */ {{"Am", "F", "C/E", "G Esus"}, 0, drum_part::groove, 2, bass_part::groove,     pad_part::chords,  keys_part::stabs,   lead_part::lead,   theme_b,     0, nullptr,       0},
    /* 5 gallery  */ {{"Am", "F", "C", "G E7"},     0, drum_part::groove, 3, bass_part::groove,     pad_part::chords,  keys_part::stabs,   lead_part::lead,   theme_high,  0, nullptr,       0},
    /* 6 swirl    */ {{"Dm", "Am/C", "F", "G E"},   0, drum_part::half,   1, bass_part::glide,      pad_part::chords,  keys_part::arps,    lead_part::lead,   breakdown_a, 0, nullptr,       0},
    /* 7 swirl    */ {{"Dm", "Am", "F", "Esus"},    0, drum_part::half,   2, bass_part::glide,      pad_part::chords,  keys_part::arps,    lead_part::lead,   breakdown_b, 0, nullptr,       0},
    /* 8 build    */ {{"F", "G", "E", "E7"},        0, drum_part::build,  2, bass_part::build,      pad_part::build,   keys_part::riser,   lead_part::none,   nullptr,     0, nullptr,       0},
    /* 9 chorus   */ {{"F", "G", "Em", "Am"},       0, drum_part::chorus, 3, bass_part::drive,      pad_part::chords,  keys_part::stabs,   lead_part::lead,   chorus_a,    0, nullptr,       0},
    /* 10 chorus  */ {{"F", "G", "Em", "Am"},       0, drum_part::chorus, 4, bass_part::drive,      pad_part::chords,  keys_part::stabs,   lead_part::lead,   chorus_b,    0, nullptr,       0},
    /* 11 chorus  */ {{"F", "G", "Em", "Dm E"},     0, drum_part::chorus, 4, bass_part::drive,      pad_part::choir_line,  keys_part::stabs,   lead_part::call,   chorus_call, 0, chorus_answer, 0},
    /* 12 finale  */ {{"Am", "F", "C", "G E"},      2, drum_part::finale, 3, bass_part::groove,     pad_part::chords,  keys_part::counter, lead_part::lead,   theme_a,     0, mallet_answer, 5},
    /* 13 finale  */ {{"Am", "F", "C", "G E"},      2, drum_part::layers, 0, bass_part::groove,     pad_part::choir_line,keys_part::stabs,   lead_part::lead,   theme_b,     1, choir_rise,    6},
    /* 14 finale  */ {{"F", "G", "Em", "Am"},       2, drum_part::finale, 4, bass_part::drive,      pad_part::choir_line,keys_part::stabs,   lead_part::lead,   chorus_lift, 0, choir_against, 5},
    /* 15 credits */ {{"F", "G", "E7", "A"},        2, drum_part::ending, 3, bass_part::ending,     pad_part::ending,  keys_part::ending,  lead_part::lead,   last_words,  0, nullptr,       4},
}};
// clang-format on

// The credits' last chord lands here, on the tonic (major, for a bright close), for every part.
constexpr int final_row = 44;

// Levels (of 64) by part.
constexpr int pad_level = 16;
constexpr int choir_level = 13;
constexpr int hat_level = 52;

// ---- harmony -----------------------------------------------------------------------------

struct span {
    int row; // first row of the chord
    chord c;
};

std::vector<span> harmony(const section& s, int order) {
    std::vector<span> out;
    for (int bar = 0; bar < 4; ++bar) {
        std::string text = s.bars[static_cast<std::size_t>(bar)];
        std::size_t blank = text.find(' ');
        int row = bar * rows_per_bar;
        if (order == 15 && bar == 3) row = final_row;
        out.push_back({row, transposed(parse_chord(text.substr(0, blank)), s.key)});
        if (blank != std::string::npos)
            out.push_back({row + 8, transposed(parse_chord(text.substr(blank + 1)), s.key)});
    }
    return out;
}

chord chord_at(const std::vector<span>& h, int row) {
    chord c = h.front().c;
    for (const span& sp : h)
        if (sp.row <= row) c = sp.c;
    return c;
}

bool same_chord(const chord& a, const chord& b) {
    return a.root == b.root && a.third == b.third && a.seventh == b.seventh && a.sus == b.sus &&
           a.bass == b.bass;
}

// Voicings: bass from E2, high enough that small speakers still carry its roots; the pad's
// major triad on a major chord's root, or on a minor chord's third (a minor seventh
// chord); keys from A3.
int bass_note(const chord& c) {
    return place(c.bass_class(), pitch("E2"));
}
int pad_note(const chord& c) {
    return place(c.minor() ? (c.root + 3) % 12 : c.root, pitch("F2"));
}
int keys_root(const chord& c) {
    return place(c.root, pitch("A3"));
}

// The chord tone nearest to the choir's last note, so that the voice moves by steps.
int choir_note(const chord& c, int last) {
    const int tones[] = {c.root, (c.root + c.third) % 12, (c.root + c.fifth) % 12,
                         c.seventh ? (c.root + c.seventh) % 12 : -1};
    int best = last, distance = 99;
    for (int pc : tones) {
        if (pc < 0) continue;
        for (int p = place(pc, pitch("F3")); p <= pitch("F4"); p += 12)
            if (std::abs(p - last) < distance) best = p, distance = std::abs(p - last);
    }
    return best;
}

// A small fixed choice: the same order and bar always pick the same variant.
int variant(int order, int bar, int n) {
    return (order * 5 + bar * 3 + order * bar) % n;
}

void hit(pattern& p, int row, int ch, const instrument& i, int v) {
    put_note(p, row, ch, i, drum_pitch, v >= 0 ? volume(std::min(64, v)) : fx{});
}

// A line that fills the pattern exactly.
void whole_line(pattern& p, int ch, const instrument& i, const char* text, const line_style& st) {
    if (line(p, ch, 0, i, text, st) != rows)
        fail("a line does not fill its pattern: " + std::string(text));
}

// ---- drums -------------------------------------------------------------------------------

// Sample 18 on the half bars and on an accent given as such, at least 8 rows apart in the
// patterns that use it; its twin everywhere else.
void kick_hit(pattern& p, int row, int v, bool accent = false) {
    hit(p, row, ch_kick, accent || row % 8 == 0 ? kick : kick_twin, v);
}

void hats(pattern& p, int order, int bar, int level, int v) {
    if (level == 0) return;
    int base = bar * rows_per_bar;
    const int lean = variant(order, bar, 3); // which eighth leans forward
    for (int r = 0; r < rows_per_bar; ++r) {
        int row = base + r;
        bool eighth = r % 2 == 0, beat = r % 4 == 0;
        int accent = r % 8 == 2 * lean + 2 ? 6 : 0;
        if (level == 1) {
            if (eighth) hit(p, row, ch_hats, closed_hat, (beat ? v * 3 / 4 : v) + accent);
        } else if (level >= 3 && r % 4 == 2) {
            hit(p, row, ch_hats, open_hat, v * 3 / 4 + accent / 2);
        } else if (!eighth && level == 4) {
            put_note(p, row, ch_hats, closed_hat, drum_pitch, note_delay(1)); // a little shuffle
        } else {
            hit(p, row, ch_hats, closed_hat, (beat ? v : eighth ? v * 4 / 5 : v / 2) + accent);
        }
    }
}

void backbeat(pattern& p, int bar, int v) {
    hit(p, bar * rows_per_bar + 4, ch_snare, snare, v);
    hit(p, bar * rows_per_bar + 12, ch_snare, snare, v >= 0 ? v + 4 : v);
}

void tom_fill(pattern& p, int first, int count) {
    const char* steps[] = {"A4", "F4", "D4", "A3"};
    for (int i = 0; i < count; ++i)
        put_note(p, first + i, ch_kick, tom, pitch(steps[4 - count + i]) - 12, volume(44 + 5 * i));
}

// Ghost notes: soft snares on the sixteenths around the backbeat, a different set each bar.
void ghosts(pattern& p, int order, int bar, int v) {
    static const int sets[5][3] = {{7, 13, -1}, {2, 11, 15}, {9, 14, -1}, {6, 10, 15}, {3, 13, 7}};
    for (int r : sets[variant(order, bar, 5)])
        if (r >= 0) hit(p, bar * rows_per_bar + r, ch_snare, ghost, v);
}

// The last bar of a phrase ends in a fill; four kinds, taken in turn by order.
void fill(pattern& p, int order, int bar) {
    int base = bar * rows_per_bar;
    switch (variant(order, 0, 4)) {
    case 0: // snare sixteenths rising into the next phrase
        for (int r = 13; r < 16; ++r) hit(p, base + r, ch_snare, ghost, 20 + 8 * (r - 12));
        break;
    case 1: // toms falling over the last beat
        tom_fill(p, base + 12, 4);
        break;
    case 2: // a flam and an open hat
        hit(p, base + 14, ch_snare, ghost, 40);
        put_note(p, base + 15, ch_snare, ghost, drum_pitch, note_delay(3));
        hit(p, base + 14, ch_hats, open_hat, 44);
        break;
    default: // two toms and a snare pickup
        tom_fill(p, base + 13, 3);
        hit(p, base + 15, ch_snare, ghost, 44);
        break;
    }
}

struct kit {
    int hats;    // as in section
    bool ghosts; // soft snares around the backbeat
    bool extra;  // a kick off the beat now and then
    bool fills;  // at the end of the pattern
    int lift;    // added to kicks, ghosts and hats; half of it to the backbeat
};

void groove_bar(pattern& p, int order, int bar, const kit& k) {
    int base = bar * rows_per_bar;
    for (int r = 0; r < rows_per_bar; r += 4)
        kick_hit(p, base + r, (r == 0 ? 42 : r == 8 ? 38 : 32) + k.lift);
    static const int extras[6] = {-1, 10, 14, 7, 11, 15};
    int extra = extras[variant(order, bar, 6)];
    if (k.extra && extra >= 0) kick_hit(p, base + extra, 34 + k.lift);
    backbeat(p, bar, 42 + k.lift / 2);
    if (k.ghosts) ghosts(p, order, bar, 12 + k.lift);
    hats(p, order, bar, k.hats, hat_level + k.lift);
    if (k.fills && bar == 3) fill(p, order, bar);
}

void write_drums(pattern& p, const section& s, int order) {
    const int lift = s.lift;
    for (int bar = 0; bar < 4; ++bar) {
        int base = bar * rows_per_bar;
        switch (s.drums) {
        case drum_part::none:
            break;
        case drum_part::title:
            hats(p, order, bar, 1, 28);
            hit(p, base + 12, ch_snare, rim, 22);
            if (bar % 2 == 1) hit(p, base + 7, ch_snare, rim, 12);
            if (bar == 3) hit(p, base + 14, ch_snare, rim, 16);
            break;
        case drum_part::shards:
            kick_hit(p, base, -1);
            kick_hit(p, base + 8, -1);
            if (bar % 2 == 1) kick_hit(p, base + 10, 34);
            if (bar == 2) kick_hit(p, base + 14, 30);
            backbeat(p, bar, -1);
            if (bar >= 2) ghosts(p, order, bar, 10);
            hats(p, order, bar, s.hats, hat_level);
            if (bar == 3) fill(p, order, bar);
            break;
        case drum_part::groove:
            groove_bar(p, order, bar, {s.hats, order != 3 || bar >= 2, order >= 4, true, 0});
            break;
        case drum_part::chorus:
        case drum_part::finale:
            groove_bar(p, order, bar, {s.hats, true, true, true, lift});
            break;
        case drum_part::half:
            kick_hit(p, base, -1);
            kick_hit(p, base + 10, 34);
            if (variant(order, bar, 3) == 1) kick_hit(p, base + 7, 26);
            hit(p, base + 8, ch_snare, snare, -1);
            if (bar % 2 == 1) hit(p, base + 14, ch_snare, ghost, 14);
            for (int r = 0; r < rows_per_bar; r += 4) {
                hit(p, base + r, ch_hats, closed_hat, 30);
                hit(p, base + r + 2, ch_hats, shaker, s.hats == 2 && r == 12 ? 48 : 36);
            }
            if (bar == 3 && order == 7) fill(p, order, bar);
            break;
        case drum_part::build:
            if (bar < 2) {
                for (int r = 0; r < rows_per_bar; r += 4) kick_hit(p, base + r, -1);
                hit(p, base + 4, ch_snare, snare, 24 + bar * 8);
                hit(p, base + 12, ch_snare, snare, 28 + bar * 8);
                ghosts(p, order, bar, 10 + 4 * bar);
            } else if (bar == 2) {
                for (int r = 0; r < rows_per_bar; r += 2) {
                    kick_hit(p, base + r, r % 4 ? 40 : -1);
                    hit(p, base + r, ch_snare, r % 8 == 4 ? snare : ghost, 36 + r);
                }
            } else {
                // The roll tightens: two, then three hits a row, then one every tick.
                for (int r = 0; r < 14; ++r) {
                    kick_hit(p, base + r, r % 2 ? 30 : -1);
                    int ticks = r < 6 ? 3 : r < 11 ? 2 : 1;
                    const instrument& drum = r % 8 == 4 ? snare : ghost;
                    put_note(p, base + r, ch_snare, drum, drum_pitch, retrigger(ticks));
                }
            }
            hats(p, order, bar, bar < 2 ? 1 : 2, hat_level);
            break;
        case drum_part::layers:
            // The finale grows every sixteen rows, in step with its star grid.
            for (int r = 0; r < rows_per_bar; r += 4)
                kick_hit(p, base + r, (r == 0 ? 42 : r == 8 ? 38 : 32) + lift);
            if (bar >= 1) hats(p, order, bar, bar == 1 ? 1 : bar == 2 ? 2 : 3, hat_level + lift);
            if (bar == 1) hit(p, base + 12, ch_snare, rim, 30);
            if (bar >= 2) backbeat(p, bar, 46 + lift);
            if (bar >= 2) ghosts(p, order, bar, 14 + lift);
            if (bar == 3) {
                kick_hit(p, base + 14, 40 + lift);
                fill(p, order, bar);
            }
            break;
        case drum_part::ending:
            if (bar < 3) groove_bar(p, order, bar, {s.hats, true, bar == 1, false, lift});
            break;
        }
    }
    if (s.drums == drum_part::ending) {
        // A fill, and the last chord's hit.
        for (int r = 40; r < 48; ++r)
            p.at(r, ch_hats) = p.at(r, ch_kick) = p.at(r, ch_snare) = cell{};
        tom_fill(p, 40, 4);
        hit(p, 42, ch_snare, ghost, 36);
        hit(p, 43, ch_snare, ghost, 48);
        kick_hit(p, final_row, -1, true); // twelve rows after the last: a pulse of its own
        hit(p, final_row, ch_hats, crash, 48);
        hit(p, final_row, ch_snare, snare, -1);
    }
}

// ---- bass --------------------------------------------------------------------------------

struct bass_step {
    int row, interval;
};

// The next chord's bass from a semitone below, or the bar's fifth when the next chord is the
// same: the line leans into each change.
int approach(const std::vector<span>& h, int row) {
    chord now = chord_at(h, row), next = chord_at(h, std::min(rows - 1, row + 2));
    int from = bass_note(now), to = bass_note(next);
    if (same_chord(now, next)) return from + 7;
    return to - 1 > from - 6 ? to - 1 : to + 11;
}

void write_bass(pattern& p, const section& s, const std::vector<span>& h, int order) {
    const int up = s.lift / 2;
    for (int bar = 0; bar < 4; ++bar) {
        int base = bar * rows_per_bar;
        chord c = chord_at(h, base);
        int root = bass_note(c);
        switch (s.bass) {
        case bass_part::drone:
            if (bar == 0 || !same_chord(c, chord_at(h, base - 1)))
                put_note(p, base, ch_bass, sub, root, volume(24 + up));
            // Out before the next chord: a held wave restarted at full level clicks.
            if (bar == 3 || !same_chord(c, chord_at(h, base + rows_per_bar)))
                put_fx(p, base + 15, ch_bass, vol_slide(0, 4));
            break;
        case bass_part::long_notes:
            put_note(p, base, ch_bass, bass, root, volume(30 + up));
            put_fx(p, base + 10, ch_bass, vol_slide(0, 1));
            put_note(p, base + 12, ch_bass, bass, bass_note(chord_at(h, base + 12)) + 7,
                     volume(24 + up));
            put_fx(p, base + 15, ch_bass, vol_slide(0, 4));
            break;
        case bass_part::eighths: {
            const int steps[8] = {0, 0, 12, 0, 0, 12, 0, 7};
            for (int i = 0; i < 8; ++i) {
                int r = base + 2 * i;
                put_note(p, r, ch_bass, pluck, bass_note(chord_at(h, r)) + steps[i],
                         volume(up + (i == 0  ? 52
                                      : i % 2 ? 40
                                              : 46)));
            }
            break;
        }
        case bass_part::groove: {
            const bass_step steps[] = {{0, 0}, {3, 0}, {6, 12}, {8, 0}, {10, 12}, {11, 0}};
            for (const bass_step& st : steps) {
                int r = base + st.row;
                put_note(p, r, ch_bass, pluck, bass_note(chord_at(h, r)) + st.interval,
                         volume(up + (st.row == 0  ? 54
                                      : st.row % 2 ? 40
                                                   : 46)));
            }
            put_note(p, base + 14, ch_bass, pluck, approach(h, base + 14), volume(44 + up));
            if (variant(order, bar, 3) == 2)
                put_note(p, base + 15, ch_bass, pluck, root + 12, volume(34 + up));
            break;
        }
        case bass_part::glide:
            put_note(p, base, ch_bass, bass, root, volume(30 + up));
            put_note(p, base + 8, ch_bass, bass, bass_note(chord_at(h, base + 8)) + 12,
                     porta(0x18));
            put_note(p, base + 12, ch_bass, bass, bass_note(chord_at(h, base + 12)) + 7,
                     porta(0x18));
            put_fx(p, base + 15, ch_bass, vol_slide(0, 4));
            break;
        case bass_part::build:
            if (bar < 2) {
                for (int i = 0; i < 8; ++i)
                    put_note(p, base + 2 * i, ch_bass, pluck, root + (i % 2) * 12,
                             volume(40 + 2 * i + up));
            } else if (bar == 2) {
                put_note(p, base, ch_bass, bass, root, volume(34 + up));
                // A slow rise of an octave over the last two bars.
                put_note(p, base + 4, ch_bass, bass, root + 12, porta(3));
                for (int r = base + 5; r < 60; ++r) put_fx(p, r, ch_bass, porta(3));
                put_fx(p, 60, ch_bass, vol_slide(0, 3));
                put_fx(p, 61, ch_bass, vol_slide(0, 6));
            }
            break;
        case bass_part::drive:
        case bass_part::ending:
            if (s.bass == bass_part::ending && bar == 3) break;
            for (int i = 0; i < 8; ++i) {
                int r = base + 2 * i;
                if (s.bass == bass_part::ending && r >= 40) break;
                int note = bass_note(chord_at(h, r)) + (i % 2) * 12;
                if (i == 7) note = approach(h, r);
                put_note(p, r, ch_bass, pluck, note, volume(up + (i == 0 ? 56 : i == 4 ? 50 : 44)));
            }
            break;
        }
    }
    if (s.bass == bass_part::ending) {
        put_note(p, 40, ch_bass, pluck, bass_note(chord_at(h, 40)), volume(50 + up));
        put_note(p, 42, ch_bass, pluck, bass_note(chord_at(h, 42)) + 12, volume(50 + up));
        put_note(p, final_row, ch_bass, bass, bass_note(chord_at(h, final_row)), volume(44 + up));
        for (int r = 50; r < 63; ++r) put_fx(p, r, ch_bass, vol_slide(0, 1));
    }
}

// ---- pad and choir -----------------------------------------------------------------------

// A chord that swells in over its first row and breathes out over the row before the next.
void shaped_chord(pattern& p, int ch, const instrument& i, int row, int end, int note, int v) {
    put_note(p, row, ch, i, note, volume(std::max(0, v - 4)));
    put_fx(p, row + 1, ch, vol_slide(1, 0));
    if (end - row >= 6 && end < rows) put_fx(p, end - 1, ch, vol_slide(0, 1));
}

void write_pads(pattern& p, const section& s, const std::vector<span>& h, int& choir_last) {
    const int lift = s.lift / 2; // the choir's vowel peaks would clip at the full lift
    const bool choir_chords =
        s.pad == pad_part::chords || s.pad == pad_part::swell || s.pad == pad_part::ending;
    for (std::size_t k = 0; k < h.size(); ++k) {
        const span& sp = h[k];
        int end = k + 1 < h.size() ? h[k + 1].row : rows;
        if (k > 0 && same_chord(sp.c, h[k - 1].c)) continue;
        while (k + 1 < h.size() && same_chord(h[k + 1].c, sp.c) && end < rows)
            end = k + 2 < h.size() ? h[k + 2].row : rows, ++k;
        int pad_v = pad_level + s.lift;
        if (s.pad == pad_part::swell) pad_v = 12;
        // Over a suspension the pad waits for the resolution: its triad holds the third.
        shaped_chord(p, ch_pad, pad, sp.row + (sp.c.sus ? 4 : 0), end, pad_note(sp.c), pad_v);
        bool choir_here = choir_chords && !(s.pad == pad_part::swell && sp.row == 0);
        if (s.pad == pad_part::build && sp.row < 32) choir_here = true;
        if (!choir_here) continue;
        if (sp.c.sus) {
            // A suspension: the fourth over the chord, falling to the third after a beat.
            int fourth = place((sp.c.root + 5) % 12, pitch("F3"));
            put_note(p, sp.row, ch_choir, choir, fourth, volume(choir_level + lift));
            put_note(p, sp.row + 4, ch_choir, choir, fourth - 1, volume(choir_level + lift));
            choir_last = fourth - 1;
            continue;
        }
        choir_last = choir_note(sp.c, choir_last);
        shaped_chord(p, ch_choir, choir, sp.row, end, choir_last, choir_level + lift);
    }
    line_style voice;
    voice.transpose = s.key;
    voice.vol = choir_level + lift;
    voice.phrased = true;
    switch (s.pad) {
    case pad_part::swell:
        // The opening breathes in, and its last bar rises.
        for (int r = 3; r < 16; r += 2) put_fx(p, r, ch_pad, fine_volume_up());
        for (int r = 18; r < 26; r += 2) put_fx(p, r, ch_choir, fine_volume_up());
        for (int r = 50; r < 64; r += 2) {
            put_fx(p, r, ch_pad, fine_volume_up());
            put_fx(p, r + 1, ch_choir, fine_volume_up());
        }
        break;
    case pad_part::choir_line:
        whole_line(p, ch_choir, choir, s.second_line, voice);
        break;
    case pad_part::build:
        // The choir climbs an octave by tone portamento over the last two bars.
        put_note(p, 32, ch_choir, choir, pitch("G#3"), volume(choir_level));
        put_note(p, 36, ch_choir, choir, pitch("G#4"), porta(1));
        for (int r = 37; r < 60; ++r) put_fx(p, r, ch_choir, porta(1));
        for (int r = 48; r < 64; r += 2) put_fx(p, r, ch_pad, fine_volume_up());
        put_fx(p, 60, ch_choir, vol_slide(0, 2));
        put_fx(p, 61, ch_choir, vol_slide(0, 4));
        choir_last = pitch("G#4");
        break;
    case pad_part::ending:
        // The last chord on the tonic, then a long fade that the echo carries on.
        for (int r = 50; r < 64; ++r) {
            put_fx(p, r, ch_pad, vol_slide(0, 1));
            put_fx(p, r, ch_choir, vol_slide(0, 1));
        }
        break;
    case pad_part::chords:
        break;
    }
}

// ---- keys --------------------------------------------------------------------------------

// A chip chord: the arpeggio spells the chord while the sample dies away by itself.
void stab(pattern& p, int row, const chord& c, int octave = 0) {
    int top = c.seventh && c.third == 4 ? c.seventh : c.fifth;
    put_note(p, row, ch_keys, chip, keys_root(c) + 12 * octave, arp(c.third, top));
    put_fx(p, row + 1, ch_keys, arp(c.third, top));
}

void write_keys(pattern& p, const section& s, const std::vector<span>& h, int order) {
    line_style plain;
    plain.transpose = s.key;
    switch (s.keys) {
    case keys_part::none:
        break;
    case keys_part::bells:
        whole_line(p, ch_keys, bell, "E5:8 A4:8 C5:16 F5:8 E5:8 D5:16", plain);
        break;
    case keys_part::broken:
        for (int bar = 0; bar < 4; ++bar) {
            int base = bar * rows_per_bar;
            const bass_step steps[] = {{0, 0}, {3, 7}, {6, 12}, {10, -1}, {13, 7}};
            for (const bass_step& st : steps) {
                chord c = chord_at(h, base + st.row);
                int n = st.interval < 0 ? keys_root(c) + 12 + c.third : keys_root(c) + st.interval;
                if (st.row == 13 && bar % 2 == 0) continue;
                put_note(p, base + st.row, ch_keys, mallet, n, volume(st.row == 0 ? 28 : 22));
            }
        }
        break;
    case keys_part::stabs:
        for (int bar = 0; bar < 4; ++bar) {
            int base = bar * rows_per_bar;
            // The gallery's first pattern has half of them, so that the stabs arrive too; the
            // others push one stab a sixteenth early now and then.
            int early = variant(order, bar, 4) == 1 ? 9 : -1;
            for (int r = 2; r < rows_per_bar; r += 4) {
                if (order == 3 && r % 8 != 6) continue;
                int row = r == 10 && early >= 0 ? base + early : base + r;
                stab(p, row, chord_at(h, row));
            }
        }
        break;
    case keys_part::arps:
        for (int row = 0; row < rows; row += 2) stab(p, row, chord_at(h, row), 1);
        break;
    case keys_part::riser:
        // Noise that rises for the whole build and fades just before the chorus.
        put_note(p, 0, ch_keys, riser, pitch("C3"), volume(4));
        for (int r = 1; r < 60; ++r)
            put_fx(p, r, ch_keys, r % 4 == 0 ? vol_slide(1, 0) : slide_up(2));
        for (int r = 60; r < 63; ++r) put_fx(p, r, ch_keys, vol_slide(0, 6));
        break;
    case keys_part::counter:
        plain.vol = 34;
        whole_line(p, ch_keys, mallet, s.second_line, plain);
        break;
    case keys_part::ending:
        for (int row = 2; row < 40; row += 4) stab(p, row, chord_at(h, row));
        stab(p, final_row, chord_at(h, final_row));
        break;
    }
}

// ---- melody ------------------------------------------------------------------------------

void write_melody(pattern& p, const section& s, int order) {
    line_style singing;
    singing.transpose = s.key + 12 * s.octave;
    singing.phrased = true;
    singing.sung = true;
    singing.porta_speed = 0x10;
    line_style plain;
    plain.transpose = s.key;
    switch (s.melody_kind) {
    case lead_part::none:
        break;
    case lead_part::mallet:
        plain.vol = 36;
        plain.phrased = true;
        whole_line(p, ch_lead, mallet, s.melody, plain);
        break;
    case lead_part::bells:
        whole_line(p, ch_lead, bell, s.melody, plain);
        break;
    case lead_part::lead:
    case lead_part::call:
        // Louder in the choruses and the finale, softer in the breakdown.
        singing.vol = s.drums == drum_part::half ? 22 : 28 + s.lift + (s.lift > 0 ? 3 : 0);
        if (s.octave) singing.vol -= 4; // an octave up it cuts through by itself
        whole_line(p, ch_lead, lead, s.melody, singing);
        break;
    }
    if (order == 6) {
        // The breakdown's last note falls away.
        for (int r = 58; r < 62; ++r) put_fx(p, r, ch_lead, slide_down(3));
        put_fx(p, 62, ch_lead, vol_slide(0, 8));
        put_fx(p, 63, ch_lead, vol_slide(0, 15));
    }
    if (order == 15) {
        const int depth = vibrato_depth(period_table[0][p.at(final_row, ch_lead).note]);
        for (int r = final_row + 2; r < 50; ++r) put_fx(p, r, ch_lead, vibrato(7, depth));
        for (int r = 50; r < 63; ++r) put_fx(p, r, ch_lead, vibrato_slide(0, 1));
    }
}

pattern compose_order(int order, int& choir_last) {
    const section& s = arrangement[static_cast<std::size_t>(order)];
    const std::vector<span> h = harmony(s, order);
    pattern p;
    write_pads(p, s, h, choir_last);
    write_bass(p, s, h, order);
    write_keys(p, s, h, order);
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
        for (int r = 49; r < 64; ++r)
            put_fx(p, r, ch_lead, r % 4 == 1 ? vol_slide(1, 0) : slide_up(8));
    }
    if (order == 2 || order == 3 || order == 9 || order == 12 || order == 14)
        hit(p, 0, ch_hats, crash, 36 + s.lift);
    if (order == 13) hit(p, 48, ch_hats, crash, 40);
    return p;
}

} // namespace

song compose_song() {
    song s;
    s.title = "zari";
    auto slot = [&s](int n) -> sample& { return s.samples[static_cast<std::size_t>(n - 1)]; };
    slot(lead.slot) = make_lead();
    slot(mallet.slot) = make_mallet();
    slot(pad.slot) = make_pad();
    slot(choir.slot) = make_choir();
    slot(chip.slot) = make_chip();
    slot(bell.slot) = make_bell();
    slot(riser.slot) = make_riser();
    slot(bass.slot) = make_bass();
    slot(sub.slot) = make_sub_bass();
    slot(pluck.slot) = make_bass_pluck();
    slot(tom.slot) = make_tom();
    slot(crash.slot) = make_crash();
    slot(open_hat.slot) = make_open_hat();
    slot(kick.slot) = make_kick();
    slot(kick_twin.slot) = make_kick();
    slot(snare.slot) = make_snare();
    slot(ghost.slot) = make_snare();
    slot(closed_hat.slot) = make_closed_hat();
    slot(rim.slot) = make_rim();
    slot(shaker.slot) = make_shaker();
    int choir_last = pitch("C4");
    for (int order = 0; order < static_cast<int>(arrangement.size()); ++order) {
        s.patterns.push_back(compose_order(order, choir_last));
        s.orders.push_back(order);
    }
    s.restart = 0;
    return s;
}
