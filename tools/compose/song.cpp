// "zari", in A minor at 125 beats a minute, lifted a tone to B minor for the finale: one
// 64-row pattern per scene step, four bars of sixteen rows each, one or two chords a bar.
//
// Sections: the instruments and the song's plan; harmony; drums; bass; pad and choir; keys;
// melody; the vowel filter, and the orders put together (compose_song).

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

// What happens once in a section beyond its parts.
struct crash_hit {
    int row = -1; // -1: none
    int volume = 0;
};

struct section {
    std::array<const char*, 4> bars; // a chord a bar; "G E" changes chord at the bar's middle
    int key = 0;                     // semitones above A minor
    int lift = 0; // 0..6, added to lead, pad and drums; half of it to bass and choir
    drum_part drums = drum_part::none;
    int hats = 0; // 0 none, 1 eighths, 2 sixteenths, 3 with open hats, 4 with swing
    bass_part bass = bass_part::drone;
    pad_part pad = pad_part::chords;
    keys_part keys = keys_part::none;
    lead_part melody_kind = lead_part::none;
    const char* melody = nullptr;
    int octave = 0;                    // the melody's octave shift, 0 or 1
    const char* second_line = nullptr; // the mallet's (keys_part::counter) or the choir's
    int ghosts_from_bar = 0;           // soft snares around the backbeat from this bar on
    bool pushed_kicks = false;         // a kick off the beat now and then
    bool fill = false;                 // the last bar ends in a fill
    bool sparse_stabs = false;         // half of the stabs, so that they arrive
    bool lead_falls = false;           // the lead's last note falls away
    bool sets_pans = false;            // the channels' pans for good, in the first row
    bool rises_to_next = false;        // noise climbing through the last bar
    crash_hit crash = {};
    int final_hit = -1; // the row where the song's last chord strikes
    int fader = 100;    // percent: every volume of the section, the mixing desk's section fader
    int grow = 0;       // percent the fader rises from bar to bar
    int low_trim = 100; // percent for the kick and bass channels: where the mix's peaks come from
};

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
// Its last bar turns to F# major, the dominant of the finale's B minor.
const char* const chorus_call = "A5:3 C6:3 A5:2 G5:4 F5:2 G5:2  r:16 "
                                "E5:3 G5:3 B5:2 C6:4 B5:2 G5:2  r:12 C#5:2 E5:2";
const char* const chorus_answer = "r:16 D4:3 G4:3 B4:2 A4:4 G4:4  r:16 B4:8 A#4:4 C#5:4";
const char* const chorus_lift = "C6:3 A5:3 C6:2 D6:4 C6:2 A5:2  B5:3 G5:3 B5:2 D6:6 B5:4 "
                                "G5:2 E5:2 G5:2 B5:4 A5:2 G5:2  A5:6 B5:2 C6:4 E6:4";
const char* const last_words = "C5:4 A4:2 C5:2 D5:4 B4:2 D5:2  E5:2 G#5:2 B5:2 G#5:2 A5:40";
// The build's line climbs through its chords and holds the dominant's third under the roll.
const char* const build_line = "C5:6 A4:2 C5:8  D5:6 B4:2 D5:8  E5:6 B4:2 E5:8  G#5:16";

// Half notes falling through the chords, above the shards' groove.
const char* const falling_bells = "A5:8 E5:8 F5:8 C5:8 G5:8 E5:8 D5:8 B4:8";
// Counter-melodies of the finale: the mallet answers the theme in its gaps, the choir moves
// against the lead in long notes.
const char* const mallet_answer = "r:8 A4:4 G4:4  r:8 F4:4 A4:4  r:8 E4:4 G4:4  r:8 D4:4 B3:4";
const char* const choir_rise = "C4:16 A3:16 G3:16 G3:8 G#3:8";
const char* const choir_against = "A3:8 C4:8  B3:8 D4:8  G3:8 B3:8  C4:8 E4:8";

// Every section by its scene: the chords, the key, and what each part plays.
const std::array<section, 16> arrangement = {{
    // 0, opening: a pad through the vowel filter, a low drone; the last bar rises.
    {.bars = {"Am", "Am", "F", "G"},
     .bass = bass_part::drone,
     .pad = pad_part::swell,
     .keys = keys_part::bells,
     .sets_pans = true,
     .rises_to_next = true,
     .fader = 129},
    // 1, title: the theme on the mallet, soft hats and rims.
    {.bars = {"Am", "F", "C", "G E"},
     .drums = drum_part::title,
     .hats = 1,
     .bass = bass_part::long_notes,
     .melody_kind = lead_part::mallet,
     .melody = theme_a,
     .fader = 92},
    // 2, shards: the drums enter.
    {.bars = {"Am", "F", "C", "G E"},
     .drums = drum_part::shards,
     .hats = 1,
     .bass = bass_part::eighths,
     .keys = keys_part::broken,
     .melody_kind = lead_part::bells,
     .melody = falling_bells,
     .ghosts_from_bar = 2,
     .fill = true,
     .crash = {0, 36},
     .fader = 119},
    // 3 to 5, gallery: the groove and the theme on the lead.
    {.bars = {"Am", "F", "C", "G E"},
     .drums = drum_part::groove,
     .hats = 1,
     .bass = bass_part::groove,
     .keys = keys_part::stabs,
     .melody_kind = lead_part::lead,
     .melody = theme_a,
     .ghosts_from_bar = 2,
     .fill = true,
     .sparse_stabs = true,
     .crash = {0, 36},
     .fader = 104},
    {.bars = {"Am", "F", "C/E", "G Esus"},
     .drums = drum_part::groove,
     .hats = 2,
     .bass = bass_part::groove,
     .keys = keys_part::stabs,
     .melody_kind = lead_part::lead,
     .melody = theme_b,
     .pushed_kicks = true,
     .fill = true,
     .fader = 104},
    {.bars = {"Am", "F", "C", "G E7"},
     .drums = drum_part::groove,
     .hats = 3,
     .bass = bass_part::groove,
     .keys = keys_part::stabs,
     .melody_kind = lead_part::lead,
     .melody = theme_high,
     .pushed_kicks = true,
     .fill = true,
     .fader = 104},
    // 6 and 7, swirl: the breakdown, half-time.
    {.bars = {"Dm", "Am/C", "F", "G E"},
     .drums = drum_part::half,
     .hats = 1,
     .bass = bass_part::glide,
     .keys = keys_part::arps,
     .melody_kind = lead_part::lead,
     .melody = breakdown_a,
     .lead_falls = true,
     .fader = 76},
    {.bars = {"Dm", "Am", "F", "Esus"},
     .drums = drum_part::half,
     .hats = 2,
     .bass = bass_part::glide,
     .keys = keys_part::arps,
     .melody_kind = lead_part::lead,
     .melody = breakdown_b,
     .fill = true,
     .fader = 76},
    // 8, star rings: the build, a snare roll and a rising choir.
    {.bars = {"F", "G", "E", "E7"},
     .drums = drum_part::build,
     .hats = 2,
     .bass = bass_part::build,
     .pad = pad_part::build,
     .keys = keys_part::riser,
     .melody_kind = lead_part::lead,
     .melody = build_line,
     .fader = 98,
     .grow = -10},
    // 9 to 11, greetings: the chorus.
    {.bars = {"F", "G", "Em", "Am"},
     .drums = drum_part::chorus,
     .hats = 3,
     .bass = bass_part::drive,
     .keys = keys_part::stabs,
     .melody_kind = lead_part::lead,
     .melody = chorus_a,
     .pushed_kicks = true,
     .fill = true,
     .crash = {0, 52},
     .fader = 124,
     .low_trim = 90},
    // A turn to the relative major's ii-V-I.
    {.bars = {"Dm", "G", "C", "Am"},
     .drums = drum_part::chorus,
     .hats = 4,
     .bass = bass_part::drive,
     .keys = keys_part::stabs,
     .melody_kind = lead_part::lead,
     .melody = chorus_b,
     .pushed_kicks = true,
     .fill = true,
     .fader = 115,
     .low_trim = 90},
    {.bars = {"F", "G", "Em", "G F#7"},
     .drums = drum_part::chorus,
     .hats = 4,
     .bass = bass_part::drive,
     .pad = pad_part::choir_line,
     .keys = keys_part::stabs,
     .melody_kind = lead_part::call,
     .melody = chorus_call,
     .second_line = chorus_answer,
     .pushed_kicks = true,
     .fill = true,
     .fader = 135,
     .low_trim = 90},
    // 12 to 14, finale: a tone higher; 13 grows every sixteen rows with the star grid.
    {.bars = {"Am", "F", "C", "G E"},
     .key = 2,
     .lift = 5,
     .drums = drum_part::finale,
     .hats = 3,
     .bass = bass_part::groove,
     .keys = keys_part::counter,
     .melody_kind = lead_part::lead,
     .melody = theme_a,
     .second_line = mallet_answer,
     .pushed_kicks = true,
     .fill = true,
     .crash = {0, 41},
     .fader = 142,
     .low_trim = 88},
    {.bars = {"Am", "Dm", "C/E", "G E"},
     .key = 2,
     .lift = 6,
     .drums = drum_part::layers,
     .bass = bass_part::groove,
     .pad = pad_part::choir_line,
     .keys = keys_part::stabs,
     .melody_kind = lead_part::lead,
     .melody = theme_b,
     .octave = 1,
     .second_line = choir_rise,
     .ghosts_from_bar = 2,
     .fill = true,
     .crash = {48, 40},
     .fader = 107,
     .grow = 15,
     .low_trim = 88},
    {.bars = {"Dm", "G", "Em", "Am"},
     .key = 2,
     .lift = 5,
     .drums = drum_part::finale,
     .hats = 4,
     .bass = bass_part::drive,
     .pad = pad_part::choir_line,
     .keys = keys_part::stabs,
     .melody_kind = lead_part::lead,
     .melody = chorus_lift,
     .second_line = choir_against,
     .pushed_kicks = true,
     .fill = true,
     .crash = {0, 41},
     .fader = 117,
     .low_trim = 88},
    // 15, credits: a last statement and the final chord, on the tonic (major, for a bright
    // close) in every part.
    {.bars = {"F G", "E7 A", "A", "A"},
     .key = 2,
     .lift = 4,
     .drums = drum_part::ending,
     .hats = 3,
     .bass = bass_part::ending,
     .pad = pad_part::ending,
     .keys = keys_part::ending,
     .melody_kind = lead_part::lead,
     .melody = last_words,
     .final_hit = 24,
     .fader = 117},
}};

// Levels (of 64) by part.
constexpr int pad_level = 16;
constexpr int choir_level = 8;
constexpr int hat_level = 36;
constexpr int call_lift = 4; // the lead's calls, whose answers sing at the choir's level
// The last chord: the volumes pad and choir swell to, and each part's fade after the hit (rows
// held, then rows for each step of 5 down).
constexpr int bloom_pad = 20, bloom_choir = 16;
constexpr int pad_hold = 10, pad_every = 3;
constexpr int bass_hold = 4, bass_every = 2;
constexpr int lead_hold = 10, lead_every = 3;

// ---- harmony -----------------------------------------------------------------------------

struct span {
    int row; // first row of the chord
    chord c;
};

std::vector<span> harmony(const section& s) {
    std::vector<span> out;
    for (int bar = 0; bar < 4; ++bar) {
        std::string text = s.bars[static_cast<std::size_t>(bar)];
        std::size_t blank = text.find(' ');
        int row = bar * rows_per_bar;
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

// A drum bar as a composer writes it: a character a row, '.' for none, any other character a
// hit at the level its legend gives it. '=' plays the sample at its own volume.
struct mark {
    char c;
    int volume; // -1: the sample's own
};

template <typename F>
void each_hit(const char* grid, std::initializer_list<mark> legend, F f) {
    if (std::char_traits<char>::length(grid) != rows_per_bar)
        fail("a drum bar of other than 16 rows: " + std::string(grid));
    for (int r = 0; r < rows_per_bar; ++r) {
        const char c = grid[r];
        if (c == '.') continue;
        const mark* m =
            std::find_if(legend.begin(), legend.end(), [c](const mark& k) { return k.c == c; });
        if (m == legend.end()) fail(std::string("no level for '") + c + "' in " + grid);
        f(r, m->volume);
    }
}

// The hit's volume raised by lift, unless it is the sample's own.
int lifted(int v, int lift) {
    return v >= 0 ? v + lift : v;
}

void drum_bar(pattern& p, int bar, int ch, const instrument& i, const char* grid,
              std::initializer_list<mark> legend, int lift = 0) {
    each_hit(grid, legend,
             [&](int r, int v) { hit(p, bar * rows_per_bar + r, ch, i, lifted(v, lift)); });
}

// Sample 18 on the half bars and on an accent given as such, at least 8 rows apart in the
// patterns that use it; its twin everywhere else.
void kick_hit(pattern& p, int row, int v, bool accent = false) {
    hit(p, row, ch_kick, accent || row % 8 == 0 ? kick : kick_twin, v);
}

// The kick's levels, for every bar that plays it.
constexpr std::initializer_list<mark> kick_levels = {
    {'K', 42}, // the bar's downbeat
    {'k', 38}, // the half bar
    {'x', 32}, // the other beats
    {'X', 40}, // a push into the next bar, or between the build's beats
    {'o', 34}, // a push off the beat
    {'p', 30}, // a softer one
    {'s', 26}, // a soft one
    {'=', -1},
};

void kick_bar(pattern& p, int bar, const char* grid, int lift = 0) {
    each_hit(grid, kick_levels,
             [&](int r, int v) { kick_hit(p, bar * rows_per_bar + r, lifted(v, lift)); });
}

// The groove's kicks: four to the bar, and a push off the beat that changes from bar to bar.
const char* const groove_kicks[6] = {
    "K...x...k...x...", "K...x...k.o.x...", "K...x...k...x.o.",
    "K...x..ok...x...", "K...x...k..ox...", "K...x...k...x..o",
};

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
            // On the beat under the kick: the hat's first swing would add to the kick's.
            const int level_here = beat ? v * 3 / 4 : eighth ? v * 4 / 5 : v / 2;
            hit(p, row, ch_hats, closed_hat, level_here + accent);
        }
    }
    // Now and then the bar turns a corner: an open hat into the next bar, a pickup or a gap,
    // a pair of sixteenths or the shaker between the beats.
    switch ((order * 7 + bar * 5 + order * bar * 3) % 5) {
    case 1:
        hit(p, base + 14, ch_hats, open_hat, v * 3 / 4);
        break;
    case 2:
        if (level == 1) {
            hit(p, base + 15, ch_hats, closed_hat, v / 2);
        } else {
            p.at(base + 9, ch_hats) = cell{};
            p.at(base + 11, ch_hats) = cell{};
        }
        break;
    case 3:
        if (level == 1) {
            hit(p, base + 7, ch_hats, closed_hat, v / 2);
        } else {
            hit(p, base + 10, ch_hats, shaker, v * 3 / 4);
        }
        break;
    default:
        break;
    }
}

// Beats two and four, the second a little harder.
void backbeat(pattern& p, int bar, int v) {
    drum_bar(p, bar, ch_snare, snare, "....s.......S...", {{'s', v}, {'S', lifted(v, 4)}});
}

void tom_fill(pattern& p, int first, int count) {
    const char* steps[] = {"A4", "F4", "D4", "A3"};
    for (int i = 0; i < count; ++i)
        put_note(p, first + i, ch_kick, tom, pitch(steps[4 - count + i]) - 12, volume(44 + 5 * i));
}

// Ghost notes: soft snares on the sixteenths around the backbeat, a different set each bar.
void ghosts(pattern& p, int order, int bar, int v) {
    static const char* const sets[5] = {
        ".......g.....g..", "..g........g...g", ".........g....g.",
        "......g...g....g", "...g...g.....g..",
    };
    drum_bar(p, bar, ch_snare, ghost, sets[variant(order, bar, 5)], {{'g', v}});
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
    default: // two toms and a snare pickup; the first takes the kick's place, which it would cut
        put_note(p, base + 12, ch_kick, tom, pitch("F3"), volume(44));
        put_note(p, base + 14, ch_kick, tom, pitch("A2"), volume(54));
        hit(p, base + 15, ch_snare, ghost, 44);
        break;
    }
}

struct kit {
    int hats;    // as in section
    bool ghosts; // soft snares around the backbeat
    bool pushed; // a kick off the beat now and then
    bool fills;  // at the end of the pattern
    int lift;    // added to kicks, ghosts and hats; half of it to the backbeat
};

void groove_bar(pattern& p, int order, int bar, const kit& k) {
    kick_bar(p, bar, groove_kicks[k.pushed ? variant(order, bar, 6) : 0], k.lift);
    backbeat(p, bar, 38 + k.lift / 2);
    if (k.ghosts) ghosts(p, order, bar, 12 + k.lift);
    hats(p, order, bar, k.hats, hat_level + k.lift);
    if (k.fills && bar == 3) fill(p, order, bar);
}

void title_bar(pattern& p, int order, int bar) {
    static const char* const rims[4] = {"............R...", ".......r....R...", "............R...",
                                        ".......r....R.f."};
    hats(p, order, bar, 1, 28);
    drum_bar(p, bar, ch_snare, rim, rims[bar], {{'R', 22}, {'r', 12}, {'f', 16}});
}

void shards_bar(pattern& p, const section& s, int order, int bar) {
    static const char* const kicks[4] = {"=.......=.......", "=.......=.o.....", "=.......=.....p.",
                                         "=.......=.o....."};
    kick_bar(p, bar, kicks[bar]);
    backbeat(p, bar, -1);
    if (bar >= s.ghosts_from_bar) ghosts(p, order, bar, 10);
    hats(p, order, bar, s.hats, hat_level);
    if (s.fill && bar == 3) fill(p, order, bar);
}

// Half time: the snare on the bar's middle, hats on the beats and a shaker between.
void half_bar(pattern& p, const section& s, int order, int bar) {
    kick_bar(p, bar, variant(order, bar, 3) == 1 ? "=......s..o....." : "=.........o.....");
    drum_bar(p, bar, ch_snare, snare, "........=.......", {{'=', -1}});
    if (bar % 2 == 1) drum_bar(p, bar, ch_snare, ghost, "..............g.", {{'g', 14}});
    drum_bar(p, bar, ch_hats, closed_hat, "x...x...x...x...", {{'x', 30}});
    drum_bar(p, bar, ch_hats, shaker, "..s...s...s...S.",
             {{'s', 36}, {'S', s.hats == 2 ? 48 : 36}});
    if (s.fill && bar == 3) fill(p, order, bar);
}

void build_bar(pattern& p, int order, int bar) {
    int base = bar * rows_per_bar;
    if (bar < 2) {
        kick_bar(p, bar, "=...=...=...=...");
        backbeat(p, bar, 24 + bar * 8);
        ghosts(p, order, bar, 10 + 4 * bar);
    } else if (bar == 2) {
        kick_bar(p, bar, "=.X.=.X.=.X.=.X.");
        for (int r = 0; r < rows_per_bar; r += 2)
            hit(p, base + r, ch_snare, r % 8 == 4 ? snare : ghost, 36 + r);
    } else {
        // The roll tightens: two, then three hits a row, then one every tick.
        kick_bar(p, bar, "=p=p=p=p=p=p=p..");
        for (int r = 0; r < 14; ++r) {
            int ticks = r < 6 ? 3 : r < 11 ? 2 : 1;
            const instrument& drum = r % 8 == 4 ? snare : ghost;
            put_note(p, base + r, ch_snare, drum, drum_pitch, retrigger(ticks));
        }
    }
    hats(p, order, bar, bar < 2 ? 1 : 2, hat_level);
}

// The finale grows every sixteen rows, in step with its star grid.
void layers_bar(pattern& p, const section& s, int order, int bar) {
    const int lift = s.lift;
    kick_bar(p, bar, bar == 3 ? "K...x...k...x.X." : groove_kicks[0], lift);
    if (bar >= 1) hats(p, order, bar, bar == 1 ? 1 : bar == 2 ? 2 : 3, hat_level + lift);
    if (bar == 1) drum_bar(p, bar, ch_snare, rim, "............R...", {{'R', 30}});
    if (bar >= 2) backbeat(p, bar, 46 + lift);
    if (bar >= s.ghosts_from_bar) ghosts(p, order, bar, 14 + lift);
    if (s.fill && bar == 3) fill(p, order, bar);
}

// A fill into the last chord, and the chord's hit; nothing of the groove after it.
void final_hit(pattern& p, int row) {
    for (int r = row - 4; r < rows; ++r)
        p.at(r, ch_hats) = p.at(r, ch_kick) = p.at(r, ch_snare) = cell{};
    tom_fill(p, row - 4, 4);
    hit(p, row - 2, ch_snare, ghost, 36);
    hit(p, row - 1, ch_snare, ghost, 48);
    kick_hit(p, row, -1, true); // sample 18 whatever the row: the credits pulse on the chord
    hit(p, row, ch_hats, crash, 48);
    hit(p, row, ch_snare, snare, -1);
}

void write_drums(pattern& p, const section& s, int order) {
    for (int bar = 0; bar < 4; ++bar) {
        const bool ghosts_here = bar >= s.ghosts_from_bar;
        switch (s.drums) {
        case drum_part::none:
            break;
        case drum_part::title:
            title_bar(p, order, bar);
            break;
        case drum_part::shards:
            shards_bar(p, s, order, bar);
            break;
        case drum_part::groove:
        case drum_part::chorus:
        case drum_part::finale:
            groove_bar(p, order, bar, {s.hats, ghosts_here, s.pushed_kicks, s.fill, s.lift});
            break;
        case drum_part::half:
            half_bar(p, s, order, bar);
            break;
        case drum_part::build:
            build_bar(p, order, bar);
            break;
        case drum_part::layers:
            layers_bar(p, s, order, bar);
            break;
        case drum_part::ending:
            if (bar * rows_per_bar < s.final_hit)
                groove_bar(p, order, bar, {s.hats, ghosts_here, bar == 1, false, s.lift});
            break;
        }
    }
    if (s.final_hit >= 0) final_hit(p, s.final_hit);
    if (s.crash.row >= 0) hit(p, s.crash.row, ch_hats, crash, s.crash.volume);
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

// The bass parts a bar at a time, each given the harmony, the bar (0 to 3) and the section's lift,
// halved.

// The chord's bass held on a low wave, from each new chord.
void bass_drone(pattern& p, const std::vector<span>& h, int bar, int up) {
    const int base = bar * rows_per_bar;
    const chord c = chord_at(h, base);
    if (bar == 0 || !same_chord(c, chord_at(h, base - 1)))
        put_note(p, base, ch_bass, sub, bass_note(c), volume(24 + up));
    // Out before the next chord: a held wave restarted at full level clicks.
    if (bar == 3 || !same_chord(c, chord_at(h, base + rows_per_bar)))
        put_fx(p, base + 15, ch_bass, vol_slide(0, 4));
}

// The root for three quarters of the bar, then the fifth of the chord there.
void bass_long_notes(pattern& p, const std::vector<span>& h, int bar, int up) {
    const int base = bar * rows_per_bar;
    put_note(p, base, ch_bass, bass, bass_note(chord_at(h, base)), volume(30 + up));
    put_fx(p, base + 10, ch_bass, vol_slide(0, 1));
    put_note(p, base + 12, ch_bass, bass, bass_note(chord_at(h, base + 12)) + 7, volume(24 + up));
    put_fx(p, base + 15, ch_bass, vol_slide(0, 4));
}

// Plucked eighths on the chord of each: roots, two octaves and a closing fifth.
void bass_eighths(pattern& p, const std::vector<span>& h, int bar, int up) {
    const int base = bar * rows_per_bar;
    const int steps[8] = {0, 0, 12, 0, 0, 12, 0, 7};
    for (int i = 0; i < 8; ++i) {
        int r = base + 2 * i;
        put_note(p, r, ch_bass, pluck, bass_note(chord_at(h, r)) + steps[i],
                 volume(up + (i == 0  ? 52
                              : i % 2 ? 40
                                      : 46)));
    }
}

// Six syncopated plucks, a note leaning into the next chord, and now and then a high root.
void bass_groove(pattern& p, const std::vector<span>& h, int order, int bar, int up) {
    const int base = bar * rows_per_bar;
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
        put_note(p, base + 15, ch_bass, pluck, bass_note(chord_at(h, base)) + 12, volume(34 + up));
}

// The root, gliding up to the octave at the half and down to the fifth.
void bass_glide(pattern& p, const std::vector<span>& h, int bar, int up) {
    const int base = bar * rows_per_bar;
    put_note(p, base, ch_bass, bass, bass_note(chord_at(h, base)), volume(30 + up));
    put_note(p, base + 8, ch_bass, bass, bass_note(chord_at(h, base + 8)) + 12, porta(0x18));
    put_note(p, base + 12, ch_bass, bass, bass_note(chord_at(h, base + 12)) + 7, porta(0x18));
    put_fx(p, base + 15, ch_bass, vol_slide(0, 4));
}

// Two bars of octave plucks growing louder, then one held note that rises through the rest.
void bass_build(pattern& p, const std::vector<span>& h, int bar, int up) {
    const int base = bar * rows_per_bar;
    const int root = bass_note(chord_at(h, base));
    if (bar < 2) {
        for (int i = 0; i < 8; ++i)
            put_note(p, base + 2 * i, ch_bass, pluck, root + (i % 2) * 12, volume(40 + 2 * i + up));
    } else if (bar == 2) {
        put_note(p, base, ch_bass, bass, root, volume(34 + up));
        // A slow rise of an octave over the last two bars.
        put_note(p, base + 4, ch_bass, bass, root + 12, porta(3));
        for (int r = base + 5; r < 60; ++r) put_fx(p, r, ch_bass, porta(3));
        put_fx(p, 60, ch_bass, vol_slide(0, 3));
        put_fx(p, 61, ch_bass, vol_slide(0, 6));
    }
}

// Eighths of root and octave, the last leaning into the next chord. In the ending they stop
// four rows before the final hit, which bass_ending leads into, and leave out the last bar.
void bass_drive(pattern& p, const section& s, const std::vector<span>& h, int bar, int up) {
    const bool ending = s.bass == bass_part::ending;
    if (ending && bar == 3) return;
    const int base = bar * rows_per_bar;
    for (int i = 0; i < 8; ++i) {
        int r = base + 2 * i;
        if (ending && r >= s.final_hit - 4) break;
        int note = bass_note(chord_at(h, r)) + (i % 2) * 12;
        if (i == 7) note = approach(h, r);
        put_note(p, r, ch_bass, pluck, note, volume(up + (i == 0 ? 52 : i == 4 ? 46 : 40)));
    }
}

// The last chord's fade: a held part keeps its level for `hold` rows after the hit at row f,
// then falls by 5 every `every` rows.
void ending_fade(pattern& p, int ch, int f, int hold, int every, bool sung = false) {
    for (int r = f + hold; r < rows; r += every)
        put_fx(p, r, ch, sung ? vibrato_slide(0, 1) : vol_slide(0, 1));
}

// Two plucks into the last chord, at row f, which holds and fades.
void bass_ending(pattern& p, const std::vector<span>& h, int f, int up) {
    put_note(p, f - 4, ch_bass, pluck, bass_note(chord_at(h, f - 4)), volume(50 + up));
    put_note(p, f - 2, ch_bass, pluck, bass_note(chord_at(h, f - 2)) + 12, volume(50 + up));
    put_note(p, f, ch_bass, bass, bass_note(chord_at(h, f)), volume(44 + up));
    ending_fade(p, ch_bass, f, bass_hold, bass_every);
}

void write_bass(pattern& p, const section& s, const std::vector<span>& h, int order) {
    const int up = s.lift / 2;
    for (int bar = 0; bar < 4; ++bar) {
        switch (s.bass) {
        case bass_part::drone:
            bass_drone(p, h, bar, up);
            break;
        case bass_part::long_notes:
            bass_long_notes(p, h, bar, up);
            break;
        case bass_part::eighths:
            bass_eighths(p, h, bar, up);
            break;
        case bass_part::groove:
            bass_groove(p, h, order, bar, up);
            break;
        case bass_part::glide:
            bass_glide(p, h, bar, up);
            break;
        case bass_part::build:
            bass_build(p, h, bar, up);
            break;
        case bass_part::drive:
        case bass_part::ending:
            bass_drive(p, s, h, bar, up);
            break;
        }
    }
    if (s.bass == bass_part::ending) bass_ending(p, h, s.final_hit, up);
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
        int pad_v = pad_level + s.lift / 2;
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
        // The choir climbs an octave by tone portamento over the last two bars, faster in the
        // last, so that it arrives a little before the fade: 134 period steps in 21 rows.
        put_note(p, 32, ch_choir, choir, pitch("G#3"), volume(choir_level));
        put_note(p, 34, ch_choir, choir, pitch("G#4"), porta(1));
        for (int r = 35; r < 60; ++r) put_fx(p, r, ch_choir, porta(r < 48 ? 1 : 2));
        for (int r = 48; r < 64; r += 2) put_fx(p, r, ch_pad, fine_volume_up());
        put_fx(p, 60, ch_choir, vol_slide(0, 2));
        put_fx(p, 61, ch_choir, vol_slide(0, 4));
        choir_last = pitch("G#4");
        break;
    case pad_part::ending: {
        // The last chord blooms: pad and choir swell over it, the choir on its major third,
        // and fade with the lead; the fade is over before the demo ends.
        const int f = s.final_hit;
        const chord c = chord_at(h, f);
        put_note(p, f, ch_pad, pad, pad_note(c), volume(bloom_pad));
        // Low: near 310 Hz the vowels' formants would make it the loudest part.
        put_note(p, f, ch_choir, choir, place((c.root + c.third) % 12, pitch("C3")),
                 volume(bloom_choir));
        put_fx(p, f + 1, ch_pad, vol_slide(1, 0));
        ending_fade(p, ch_pad, f, pad_hold, pad_every);
        ending_fade(p, ch_choir, f, pad_hold, pad_every);
        break;
    }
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
                if (s.sparse_stabs && r % 8 != 6) continue;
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
            put_fx(p, r, ch_keys, r % 8 == 0 ? vol_slide(1, 0) : slide_up(2));
        for (int r = 60; r < 63; ++r) put_fx(p, r, ch_keys, vol_slide(0, 6));
        break;
    case keys_part::counter:
        plain.vol = 34;
        whole_line(p, ch_keys, mallet, s.second_line, plain);
        break;
    case keys_part::ending:
        for (int row = 2; row < s.final_hit - 4; row += 4) stab(p, row, chord_at(h, row));
        stab(p, s.final_hit, chord_at(h, s.final_hit));
        break;
    }
}

// ---- melody ------------------------------------------------------------------------------

void write_melody(pattern& p, const section& s) {
    line_style singing;
    singing.transpose = s.key + 12 * s.octave;
    singing.phrased = true;
    singing.sung = true;
    singing.porta_speed = 0x10;
    singing.legato = 0x40; // within a row for any leap of the lead's, in a tick for a step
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
        if (s.melody_kind == lead_part::call) singing.vol += call_lift; // half the bars rest
        whole_line(p, ch_lead, lead, s.melody, singing);
        break;
    }
    if (s.lead_falls) {
        // The breakdown's last note falls away.
        for (int r = 58; r < 62; ++r) put_fx(p, r, ch_lead, slide_down(3));
        put_fx(p, 62, ch_lead, vol_slide(0, 4));
        put_fx(p, 63, ch_lead, vol_slide(0, 4));
    }
    if (s.final_hit >= 0) {
        const int f = s.final_hit, depth = vibrato_depth(period_table[0][p.at(f, ch_lead).note]);
        // The last note sings a little and fades early enough for its echo to die away.
        for (int r = f + 1; r < rows; ++r) p.at(r, ch_lead).effect = {};
        for (int r = f + 2; r < f + lead_hold; ++r) put_fx(p, r, ch_lead, vibrato(8, depth));
        ending_fade(p, ch_lead, f, lead_hold, lead_every, true);
    }
}

// The mixing desk: the master fader scales every sample's own volume and, with the section's
// and the channel's faders, every volume a cell sets; a note at its sample's own volume gets
// the section's and the channel's share written out. A note that carries another effect keeps
// its sample's volume.
constexpr int master_fader = 83; // percent
constexpr std::array<int, channels> channel_faders = {
    100, // pad
    100, // choir
    74,  // lead: it carries the honky middle
    80,  // keys: chip squares in the lead's octave
    105, // kick: its sub octave
    120, // bass: its sub octave
    90,  // snare
    100, // hats
};

int faded(int v, int percent) {
    return std::min(64, (v * percent + 50) / 100);
}

void apply_faders(pattern& p, const std::array<sample, 31>& samples, const section& s) {
    for (int r = 0; r < rows; ++r)
        for (int ch = 0; ch < channels; ++ch) {
            cell& c = p.at(r, ch);
            // The bass grows at half the pace: at the top of a growing section its plucks
            // would set the mix's peaks.
            const int grow = ch == ch_bass && s.grow > 0 ? s.grow / 2 : s.grow;
            const int section_percent = s.fader + grow * (r / rows_per_bar);
            int percent = section_percent * channel_faders[static_cast<std::size_t>(ch)] / 100;
            if (ch == ch_kick || ch == ch_bass) percent = percent * s.low_trim / 100;
            if (c.effect.cmd == 0xC) {
                c.effect.param = faded(faded(c.effect.param, master_fader), percent);
            } else if (c.sample != 0 && c.note != no_note && c.effect.empty() && percent != 100) {
                const int own = samples[static_cast<std::size_t>(c.sample - 1)].volume;
                c.effect = volume(faded(own, percent));
            }
        }
}

// Where the snare strikes, the pluck gives way: both start their loudest cycles on the same
// tick, where the mix's peaks come from, and the snare covers the bass's attack anyway.
constexpr int pluck_under_snare = 80; // percent

void duck_plucks(pattern& p, const std::array<sample, 31>& samples) {
    for (int r = 0; r < rows; ++r) {
        cell& b = p.at(r, ch_bass);
        if (p.at(r, ch_snare).sample != snare.slot || b.sample != pluck.slot) continue;
        if (b.effect.cmd == 0xC) {
            b.effect.param = faded(b.effect.param, pluck_under_snare);
        } else if (b.effect.empty()) {
            b.effect = volume(
                faded(samples[static_cast<std::size_t>(pluck.slot - 1)].volume, pluck_under_snare));
        }
    }
}

// ---- the vowel filter --------------------------------------------------------------------

// The formant filter takes the next vowel every two rows, A E I O U, on the same rows in every
// pattern, and its A lifts slots 3 and 4 well over the others. The pad's and the choir's
// volumes follow the vowels to even them out: percent of the written volume, A to U.
struct vowel_gain {
    int ch;
    std::array<int, 5> percent;
};
constexpr vowel_gain vowel_gains[] = {
    {ch_pad, {62, 105, 110, 95, 100}},
    {ch_choir, {67, 110, 100, 90, 100}},
};

int vowel_at(int row) {
    return row / 2 % 5;
}

// The channel's volume after the row's first tick, and after its five later ones, as the
// replayer keeps it.
int volume_at_first_tick(int v, const cell& c, int own) {
    if (c.sample != 0) v = own;
    const fx& e = c.effect;
    if (e.cmd == 0xC) return e.param;
    if (e.cmd == 0xE && e.param >> 4 == 0xA) return std::min(64, v + 1);
    if (e.cmd == 0xE && e.param >> 4 == 0xB) return std::max(0, v - 1);
    return v;
}

int volume_after_row(int v, const cell& c, int own) {
    v = volume_at_first_tick(v, c, own);
    const fx& e = c.effect;
    if (e.cmd == 0xA || e.cmd == 0x5 || e.cmd == 0x6)
        for (int tick = 1; tick < 6; ++tick)
            v = std::clamp(e.param > 15 ? v + (e.param >> 4) : v - (e.param & 15), 0, 64);
    return v;
}

// Wherever a row's cell is free for a volume, it gets the written volume times the vowel's
// gain; the rows between carry on from there as written.
void even_vowels(song& sg, const vowel_gain& g) {
    int written = 0, played = 0;
    for (pattern& p : sg.patterns)
        for (int row = 0; row < rows; ++row) {
            cell& c = p.at(row, g.ch);
            const cell before = c;
            const int own =
                c.sample ? sg.samples[static_cast<std::size_t>(c.sample - 1)].volume : 0;
            const int want = volume_at_first_tick(written, c, own);
            const int wanted = faded(want, g.percent[static_cast<std::size_t>(vowel_at(row))]);
            const bool free = c.effect.empty() || c.effect.cmd == 0xC;
            if (free && want > 0 && wanted >= 1 && wanted != volume_at_first_tick(played, c, own))
                c.effect = volume(wanted);
            written = volume_after_row(written, before, own);
            played = volume_after_row(played, c, own);
        }
}

pattern compose_order(int order, int& choir_last) {
    const section& s = arrangement[static_cast<std::size_t>(order)];
    const std::vector<span> h = harmony(s);
    pattern p;
    write_pads(p, s, h, choir_last);
    write_bass(p, s, h, order);
    write_keys(p, s, h, order);
    write_melody(p, s);
    write_drums(p, s, order);
    if (s.sets_pans) {
        // Pans for good: pad and choir apart, melody and keys either side of the centre.
        put_fx(p, 0, ch_pad, pan_default(3));
        put_fx(p, 0, ch_choir, pan_default(13));
        put_fx(p, 0, ch_lead, pan_default(6));
        put_fx(p, 0, ch_keys, pan_default(10));
    }
    if (s.rises_to_next) {
        // The last bar rises into the title: noise climbing in pitch and level.
        put_note(p, 48, ch_lead, riser, pitch("C3"), volume(6));
        for (int r = 49; r < 64; ++r)
            put_fx(p, r, ch_lead, r % 4 == 1 ? vol_slide(1, 0) : slide_up(8));
    }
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
    slot(ghost.slot).volume = 22; // the build's roll, which cannot set a volume of its own
    slot(closed_hat.slot) = make_closed_hat();
    slot(rim.slot) = make_rim();
    slot(shaker.slot) = make_shaker();
    for (sample& smp : s.samples) smp.volume = faded(smp.volume, master_fader);
    // At the replayer's clock the period table's notes sit 12 to 20 cents flat of A440: an
    // eighth of a semitone up brings the pitched parts to it.
    for (const instrument& i : {lead, mallet, pad, choir, chip, bell, bass, sub, pluck})
        slot(i.slot).finetune = 1;
    int choir_last = pitch("C4");
    for (int order = 0; order < static_cast<int>(arrangement.size()); ++order) {
        s.patterns.push_back(compose_order(order, choir_last));
        apply_faders(s.patterns.back(), s.samples, arrangement[static_cast<std::size_t>(order)]);
        duck_plucks(s.patterns.back(), s.samples);
        s.orders.push_back(order);
    }
    for (const vowel_gain& g : vowel_gains) even_vowels(s, g);
    s.restart = 0;
    return s;
}
