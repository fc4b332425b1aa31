#pragma once

// The effect units written out step by step as their arithmetic reads, one sample and one frame
// at a time, for comparing the real units' bits against.

#include <utility>
#include <vector>

#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_filter.h"
#include "mixer/sdfx_formant.h"

// The limiter as five tests in turn and the clamp, compared in double. stages, when given, gets
// how far the input went: the halvings it got (0..5), or 6 when it was clamped.
inline float reference_limit(float x, int* stages = nullptr) {
    int k = 0;
    for (double t : {0.1, 0.2, 0.4, 0.6, 0.9})
        if (x > t || x < -t) x = static_cast<float>(x * 0.5), ++k;
    if (x > 0.999 || x < -0.999) k = 6;
    if (x > 0.999) x = 0.999f;
    if (x < -0.999) x = -0.999f;
    if (stages) *stages = k;
    return x;
}

// One channel of the filter unit, feedback terms included.
struct reference_filter {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    float cutoff1, feedback1, cutoff2, feedback2;
    int reached = 0; // the furthest limiter stage an input went to (see reference_limit)
    explicit reference_filter(const sdfx_filter* f)
        : cutoff1(f->cutoff1), feedback1(f->feedback1), cutoff2(f->cutoff2),
          feedback2(f->feedback2) {}
    float step(float x) {
        int stages = 0;
        x = reference_limit(x, &stages);
        reached = stages > reached ? stages : reached;
        const float a = (x - s0) + feedback1 * (s0 - s1);
        s0 = static_cast<float>(static_cast<double>(s0) +
                                (static_cast<double>(cutoff1 * a) + 1e-21));
        s1 = s1 + cutoff1 * (s0 - s1);
        const float b = (s1 - s2) + feedback2 * (s2 - s3);
        s2 = static_cast<float>(static_cast<double>(s2) +
                                (static_cast<double>(cutoff2 * b) + 1e-21));
        s3 = s3 + cutoff2 * (s2 - s3);
        return x - s3;
    }
};

// The stereo delay frame by frame, in the order of its five steps.
struct reference_delay {
    std::vector<float> lineL, lineR;
    int lengthL, lengthR, writeL = 0, writeR = 0, readL, readR;
    float wet, dry, feedbackL, feedbackR;
    reference_filter left, right;

    reference_delay(int lenL, int lenR, float fbL, float fbR, float dry_, float wet_,
                    const sdfx_filter* f)
        : lineL(lenL), lineR(lenR), lengthL(lenL), lengthR(lenR), readL(1 % lenL), readR(1 % lenR),
          wet(wet_), dry(dry_), feedbackL(fbL), feedbackR(fbR), left(f), right(f) {}

    void frame(const float* in, float* out) {
        const float inL = in[0], inR = in[1];
        out[0] = lineL[readL] * wet + inL * dry;
        out[1] = lineR[readR] * wet + inR * dry;
        lineL[writeL] = left.step(inL + feedbackL * lineR[readR]);
        lineR[writeR] = right.step(inR + feedbackR * lineL[readL]);
        for (auto [p, n] : {std::pair{&readL, lengthL},
                            {&readR, lengthR},
                            {&writeL, lengthL},
                            {&writeR, lengthR}})
            if (++*p == n) *p = 0;
    }
};

// The formant filter over interleaved stereo: the eleven products summed in order, the memory
// shifted, the vowel for the next block taken from songpos.
struct reference_formant {
    double memory[2][formant_poles] = {};
    int vowel;
    explicit reference_formant(int v) : vowel(v) {}
    static double step(double x, const double* c, double* m) {
        double y = c[0] * x;
        for (int k = 1; k <= 10; ++k) y += c[k] * m[k - 1];
        for (int k = 9; k > 0; --k) m[k] = m[k - 1];
        m[0] = y;
        return y;
    }
    void block(const float* in, float* out, int frames, int songpos) {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                out[2 * i + c] =
                    static_cast<float>(step(in[2 * i + c], formant_coeffs[vowel], memory[c]));
        vowel = (songpos / 2) % 5;
    }
};
