/*
 * Runs sound through a recursive filter that adds the scaled input to weighted copies of its own
 * last ten outputs. The block function calls formant_step per sample, and each channel's history
 * stays in the unit from one block to the next. A block is filtered with the row chosen before it
 * began; its song position only affects the block after.
 */
#include "mixer/sdfx_formant.h"

#include <cstdlib>

#include "mixer/mix_check.h"
#include "mixer/sdfx_filter.h"

// The large terms nearly cancel: row 0's c1 to c10 add up to about 0.999992, so its gain for a
// constant input is c0 / 0.000008, about 1. Small changes to a digit therefore shift the level a
// lot.
const double formant_coeffs[formant_vowels][formant_poles + 1] = {
    {8.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289, -151.8651235,
     89.09614114, -35.10298511, 8.388101016, -0.923313471},
    {4.36215e-06, 8.90438318, -36.55179099, 91.05750846, -152.422234, 179.1170248, -149.6496211,
     87.78352223, -34.60687431, 8.282228154, -0.914150747},
    {3.33819e-06, 8.893102966, -36.49532826, 90.96543286, -152.4545478, 179.4835618, -150.315433,
     88.43409371, -34.98612086, 8.407803364, -0.932568035},
    {1.13572e-06, 8.994734087, -37.2084849, 93.22900521, -156.6929844, 184.596544, -154.3755513,
     90.49663749, -35.58964535, 8.478996281, -0.929252233},
    {4.09431e-07, 8.997322763, -37.20218544, 93.11385476, -156.2530937, 183.7080141, -153.2631681,
     89.59539726, -35.12454591, 8.338655623, -0.910251753},
};

namespace {

void formant_stereo(sdfx_formant* f, const float* in, float* out, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float l = in[2 * i], r = in[2 * i + 1];
        out[2 * i] = static_cast<float>(formant_step(l, f->vowel, f->memory[0]));
        out[2 * i + 1] = static_cast<float>(formant_step(r, f->vowel, f->memory[1]));
    }
}

} // namespace

sdfx_formant* sdfx_formant_new(int, int vowel) {
    // Zeroed memory gives both channels a silent history to start from.
    auto* result = static_cast<sdfx_formant*>(std::calloc(1, sizeof(sdfx_formant)));
    MIX_CHECK(result);
    result->unit.aux = sdfx_nothing;
    result->unit.process = sdfx_formant_process;
    result->vowel = sdfx_formant_clamp_vowel(vowel);
    return result;
}

void sdfx_formant_free(sdfx_formant* formant) {
    std::free(formant);
}

double formant_step(double x, int vowel, double* memory) {
    const double* c = formant_coeffs[sdfx_formant_clamp_vowel(vowel)];
    const double y =
        sdfx_formant_sum<sdfx_float_ops>(c[0] * x, c, [memory](int k) { return memory[k]; });
    // Runs from the oldest end down, so each output is copied before it is overwritten.
    for (int k = formant_poles - 1; k > 0; --k) memory[k] = memory[k - 1];
    // The history keeps the unrounded double; only the callers' output is rounded to float.
    memory[0] = y;
    return y;
}

int formant_vowel_of(int songpos) {
    // The remainder takes the dividend's sign; a negative position (before the first row)
    // would give a negative row index, so it is brought into 0..4.
    const int v = (songpos / 2) % formant_vowels;
    // Position 7 gives row 3 and 11 gives 0; -3 gives -1, so row 4.
    return v < 0 ? v + formant_vowels : v;
}

void sdfx_formant_process(sdfx_unit* unit, const float* in, float* out, int frames, int channels,
                          int songpos) {
    auto* f = reinterpret_cast<sdfx_formant*>(unit);
    const int n = channels < 2 ? channels : 2;
    if (frames > 0 && n == 2) {
        formant_stereo(f, in, out, frames);
    } else if (frames > 0 && n == 1) {
        for (int i = 0; i < frames; ++i)
            out[i] = static_cast<float>(formant_step(in[i], f->vowel, f->memory[0]));
    }
    sdfx_formant_end_block(f, songpos);
}
