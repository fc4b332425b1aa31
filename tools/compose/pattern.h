#pragma once

// The pattern-writing vocabulary: notes by name, instruments, effects, melodic lines and
// chords, and the module record that main() turns into bytes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int channels = 8;
constexpr int rows = 64;
constexpr int rows_per_bar = 16;

// A note index into the period table's finetune-0 row: 0 (C, lowest) to 83.
constexpr int no_note = -1;

// An effect command and its parameter, as stored in the cell.
struct fx {
    int cmd = 0;
    int param = 0;
    bool empty() const { return cmd == 0 && param == 0; }
};

fx arp(int x, int y);               // 0xy: base, +x, +y semitones by tick
fx slide_up(int speed);             // 1xx
fx slide_down(int speed);           // 2xx
fx porta(int speed);                // 3xx: glide to the cell's note
fx vibrato(int speed, int depth);   // 4xy
fx vol_slide(int up, int down);     // Axy: one of the two is 0
fx volume(int v);                   // Cxx, 0 to 64
fx vibrato_slide(int up, int down); // 6xy: the vibrato goes on while the volume slides
fx pan_default(int sixteenths);     // E8x: the channel's pan for good, x * 16
fx fine_volume_up();                // EA1: one step, once
fx fine_volume_down();              // EB1
fx retrigger(int ticks);            // E9x
fx note_delay(int tick);            // EDx

struct cell {
    int sample = 0;     // 0: none
    int note = no_note; // period-table index
    fx effect;
};

struct pattern {
    std::array<std::array<cell, channels>, rows> cells{};
    cell& at(int row, int ch);
};

// An instrument is a sample slot and the transposition that its waveform needs: a sample whose
// cycle is 32 bytes long plays pitch p at index p, one of 64 bytes at p + 12, and so on.
struct instrument {
    int slot;
    int transpose;
};

// "A4", "C#5", "Bb3": the pitch in semitones, C1 = 0, C4 = 36 (about 259 Hz).
int pitch(const std::string& name);
// The period-table index of pitch p on instrument i; stops the program if it leaves 1..83.
int note_index(const instrument& i, int p);

// Writes a note (sample number and note) with an optional effect; an effect already in the cell
// is replaced only when e is not empty. With tone portamento the sample number is left out.
void put_note(pattern& pat, int row, int ch, const instrument& i, int p, fx e = {});
void put_fx(pattern& pat, int row, int ch, fx e);

// How a melodic line is played.
struct line_style {
    int transpose = 0;    // semitones added to every note of the line
    int vol = -1;         // volume of a plain note, 0..64 (-1: the sample's)
    bool phrased = false; // downbeat accents, swells into long notes, fades at note ends
    bool sung = false;    // a vibrato from the first third of notes of 6 rows or more
    int vib_speed = 8;    // 1..15: steps through the 64-step wave a tick; 8 meets its peaks
    int porta_speed = 12; // speed for notes written with a leading '~'
    int legato = 0;       // 0, or the tone portamento speed that joins notes without a rest
};

// The vibrato depth (0..15) that keeps a note of period `period` within 25 cents of its pitch:
// the player swings the period by up to twice the depth. 0: no vibrato at all.
int vibrato_depth(int period);

// A line of tokens "PITCH:ROWS", separated by blanks, from row first: "E5:4 A4:2 r:2 ~C5:4".
// "r" is a rest (the sounding note fades out within the row); a leading '~' glides into the
// note with tone portamento; a suffix "vNN" sets the note's volume, "dN" delays the note by N
// ticks. With style.legato a note that follows a note glides into it: the voice keeps its
// phase and volume, where a new note would cut the sounding wave mid-cycle. Returns the row
// after the line.
int line(pattern& pat, int ch, int first, const instrument& i, const std::string& text,
         const line_style& style = {});

// Chords by name: a root ("A", "F#", "Bb"), then "m" for minor, "7" for a seventh (minor over
// a minor triad, dominant over a major one), "sus" for a fourth that resolves to the third,
// and "/X" for a bass note other than the root: "Am7", "E7", "Esus", "C/E".
struct chord {
    int root;         // pitch class 0 (C) to 11
    int third;        // semitones above the root: 3 or 4
    int fifth;        // semitones above the root: 7
    int seventh = 0;  // 10 or 11 when the chord has one, else 0
    bool sus = false; // the fourth first, the third after
    int bass = -1;    // pitch class of the bass, -1: the root
    bool minor() const { return third == 3; }
    int bass_class() const { return bass >= 0 ? bass : root; }
};
chord parse_chord(const std::string& name);
// The chord moved by semitones.
chord transposed(chord c, int semitones);
// The chord's root (or any pitch class pc) placed in [low, low + 11].
int place(int pc, int low);

// A synthesised sample as the module stores it. loop_length 0 plays once.
struct sample {
    std::string name;
    std::vector<std::int8_t> data;
    int volume = 64;
    int loop_start = 0;
    int loop_length = 0;
    int finetune = 0; // eighths of a semitone, -8 to 7
};

struct song {
    std::string title;
    std::array<sample, 31> samples; // slots 1 to 31
    std::vector<pattern> patterns;
    std::vector<int> orders;
    int restart = 0;
};

// Stops the program with a message: the arrangement data is wrong.
[[noreturn]] void fail(const std::string& what);

// The module file: 31 sample headers, "8CHN", patterns, sample data.
std::vector<std::uint8_t> module_bytes(const song& s);
