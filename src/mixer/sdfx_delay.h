#pragma once

#include "mixer/sdfx_filter.h"
#include "mixer/sdfx_unit.h"

// Cross-coupled stereo delay: each line is fed with its side's input plus the other line's
// output times a feedback gain, so echoes alternate between the sides. A line input passes
// through one channel of the unit's filter before it is stored.

struct sdfx_delay {
    sdfx_unit unit;
    float* bufferL;
    float* bufferR;
    int capacityL;
    int capacityR;
    int lengthL;
    int lengthR;
    int writeL;
    int writeR;
    int readL;
    int readR;
    float wetL;
    float wetR;
    float dryL;
    float dryR;
    float feedbackL; // right line output into the left line
    float feedbackR; // left line output into the right line
    sdfx_filter* filter;
};

// channels is accepted and not used: the unit is always stereo. Lengths below 1 are taken as 1.
sdfx_delay* sdfx_delay_new(int channels, int lengthL, int lengthR, float feedbackL, float feedbackR,
                           float dry, float wet);
// Releases a unit with its lines and filter; the demo never does.
void sdfx_delay_free(sdfx_delay* delay);
void sdfx_delay_set_lengths(sdfx_delay* delay, int lengthL, int lengthR);
void sdfx_delay_process(sdfx_unit* unit, const float* in, float* out, int frames, int channels,
                        int songpos);

#if defined(__SSE2__)
// The unit in stretches. In a stretch where no position wraps and which is shorter than both
// lines, every line slot the stretch reads was written before it and every slot it writes is read
// after it. So a stretch is taken in two passes: sdfx_delay_feed computes every frame's output
// and filter input (four lanes, two frames at a time, the limiter included) and moves the
// positions on; then sdfx_delay_settle runs the filter's recursive stages frame by frame into the
// lines. Each value gets the operations of the frame-by-frame order. The second pass may run
// later, alongside other units, as long as it comes before the unit's next feed.

constexpr int sdfx_delay_stretch_max = 256;

// Stretches need lines of two slots or more (a one-slot left line would also have to read back,
// for the right side, what the left side has just stored).
inline bool sdfx_delay_stretches_fit(const sdfx_delay* d) {
    return d->lengthL >= 2 && d->lengthR >= 2;
}

// The longest stretch from the current positions, at most frames and sdfx_delay_stretch_max.
int sdfx_delay_stretch_frames(const sdfx_delay* d, int frames);

// Where a fed stretch's filter outputs go.
struct sdfx_delay_stretch {
    float* lineL;
    float* lineR;
    int frames;
};

// First pass over n frames (n from sdfx_delay_stretch_frames): out from in, limited filter inputs
// to x (2 x n floats); in and out may be the same.
sdfx_delay_stretch sdfx_delay_feed(sdfx_delay* d, const float* in, float* out, float* x, int n);

// Second pass, frame j of the stretch, with the unit's filter held in f.
template <bool Feedback>
inline void sdfx_delay_settle(sdfx_filter_pair& f, const sdfx_delay_stretch& s, const float* x,
                              int j) {
    const __m128 v = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x + 2 * j));
    const __m128 y = sdfx_filter_pair_stages<Feedback>(f, v);
    _mm_store_ss(s.lineL + j, y);
    _mm_store_ss(s.lineR + j, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
}
#endif
