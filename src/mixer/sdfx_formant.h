#pragma once

#include "mixer/sdfx_unit.h"

// Vowel colour: a 10-pole recursive filter per channel whose coefficients come from one of five
// vowel rows. After every block the unit takes the next block's vowel from the song position.

constexpr int formant_vowels = 5;
constexpr int formant_poles = 10;

// Rows A, E, I, O, U; c0 scales the input, c1..c10 the ten previous outputs.
extern const double formant_coeffs[formant_vowels][formant_poles + 1];

struct sdfx_formant {
    sdfx_unit unit;
    double memory[2][formant_poles]; // per channel, the last ten outputs, newest first
    int vowel;                       // row of formant_coeffs for the current block
};

// vowel is taken into 0..4 (clamped).
sdfx_formant* sdfx_formant_new(int channels, int vowel);
// Releases a unit; the demo never does, its units live until the process ends.
void sdfx_formant_free(sdfx_formant* formant);
void sdfx_formant_process(sdfx_unit* unit, const float* in, float* out, int frames, int channels,
                          int songpos);
// The filter's sum for one output, written once over the value type V and its operations O (one
// channel's doubles in the unit, both channels in the schedule's register): the first term
// scaled (c0 x), plus c1 .. c10 times the ten outputs before it, newest first (older(k) is
// memory[k]), added in that order.
template <class O, class V, class Older>
[[gnu::always_inline]] inline V sdfx_formant_sum(V scaled, const V* c, Older older) {
    V y = scaled;
    for (int k = 0; k < formant_poles; ++k) y = O::add(y, O::mul(c[k + 1], older(k)));
    return y;
}

// One filter step of one channel; vowel is taken into 0..4 (clamped).
double formant_step(double x, int vowel, double* memory);
// The vowel a block at songpos chooses for the next one.
int formant_vowel_of(int songpos);
// What the unit does after every block, also one of 0 frames: take the next block's vowel.
inline void sdfx_formant_end_block(sdfx_formant* f, int songpos) {
    f->vowel = formant_vowel_of(songpos);
}
// A vowel row taken into 0..4.
inline int sdfx_formant_clamp_vowel(int vowel) {
    return vowel < 0 ? 0 : vowel >= formant_vowels ? formant_vowels - 1 : vowel;
}
// The row used for the current block, within the table whatever vowel holds.
inline const double* sdfx_formant_row(const sdfx_formant* f) {
    return formant_coeffs[sdfx_formant_clamp_vowel(f->vowel)];
}
