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
// One filter step of one channel; vowel is taken into 0..4 (clamped).
double formant_step(double x, int vowel, double* memory);
// The vowel a block at songpos chooses for the next one.
int formant_vowel_of(int songpos);
// What the unit does after every block, also one of 0 frames: take the next block's vowel.
inline void sdfx_formant_end_block(sdfx_formant* f, int songpos) {
    f->vowel = formant_vowel_of(songpos);
}
// The row used for the current block, within the table whatever vowel holds.
inline const double* sdfx_formant_row(const sdfx_formant* f) {
    const int v = f->vowel < 0 ? 0 : f->vowel >= formant_vowels ? formant_vowels - 1 : f->vowel;
    return formant_coeffs[v];
}

#if defined(__SSE2__)
#include <emmintrin.h>

// Both channels in the two lanes of a double vector, held for a block: lane-wise IEEE arithmetic
// in the order of formant_step, so each lane has the scalar step's bits, with one dependency
// chain instead of two. Only the newest output stays in a register; the older nine are read
// from a ring in memory, which leaves the registers to whatever runs alongside.
struct sdfx_formant_pair {
    sdfx_formant* formant;
    __m128d last; // the newest output, memory[0]
    // Output n at ring[n % 16] and again at ring[n % 16 + 16], so that the nine before the
    // newest are at fixed offsets below ring + 16 + n % 16.
    __m128d ring[32];
    unsigned n; // frames stepped in this block, plus 16
    __m128d c[formant_poles + 1];
};

inline sdfx_formant_pair sdfx_formant_pair_load(sdfx_formant* f) {
    sdfx_formant_pair p;
    p.formant = f;
    const double* row = sdfx_formant_row(f);
    // memory[k] is output -1 - k.
    for (int k = 0; k < formant_poles; ++k)
        p.ring[15 - k] = p.ring[31 - k] = _mm_setr_pd(f->memory[0][k], f->memory[1][k]);
    p.last = p.ring[15];
    p.n = 16;
    for (int k = 0; k <= formant_poles; ++k) p.c[k] = _mm_set1_pd(row[k]);
    return p;
}

inline void sdfx_formant_pair_store(const sdfx_formant_pair& p) {
    const __m128d* newest = p.ring + 16 + (p.n & 15) - 1;
    for (int k = 0; k < formant_poles; ++k) {
        _mm_storel_pd(&p.formant->memory[0][k], newest[-k]);
        _mm_storeh_pd(&p.formant->memory[1][k], newest[-k]);
    }
}

// One stereo frame (float lanes 0 and 1) in and out.
inline __m128 sdfx_formant_pair_step(sdfx_formant_pair& p, __m128 x) {
    const unsigned at = p.n & 15;
    const __m128d* older = p.ring + 16 + at - 1; // older[-k] is memory[k]
    __m128d y = _mm_mul_pd(p.c[0], _mm_cvtps_pd(x));
    y = _mm_add_pd(y, _mm_mul_pd(p.c[1], p.last));
    for (int k = 1; k < formant_poles; ++k) y = _mm_add_pd(y, _mm_mul_pd(p.c[k + 1], older[-k]));
    p.ring[at] = y;
    p.ring[at + 16] = y;
    p.last = y;
    ++p.n;
    return _mm_cvtpd_ps(y);
}
#endif
