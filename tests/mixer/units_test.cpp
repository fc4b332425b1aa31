// The three effect units on their own: the filter's limiter and stages, the formant filter's
// vowels and the stereo delay's alternating echoes, each also against a frame-by-frame model.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "mixer/mix_frames.h"
#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_filter.h"
#include "mixer/sdfx_formant.h"
#include "mixer_support.h"
#include "reference_units.h"

namespace {

// Each unit comes from its own _new function and goes back through the matching _free. Holding it
// in a unique_ptr means it is released even when a failed ASSERT returns from the test early.
struct filter_deleter {
    void operator()(sdfx_filter* f) const { sdfx_filter_free(f); }
};
struct formant_deleter {
    void operator()(sdfx_formant* f) const { sdfx_formant_free(f); }
};
struct delay_deleter {
    void operator()(sdfx_delay* d) const { sdfx_delay_free(d); }
};
using filter_ptr = std::unique_ptr<sdfx_filter, filter_deleter>;
using formant_ptr = std::unique_ptr<sdfx_formant, formant_deleter>;
using delay_ptr = std::unique_ptr<sdfx_delay, delay_deleter>;

// With both resonances 0 the two feedback amounts are 0 as well, which leaves four plain low-pass
// steps. The cutoffs are those that the delay's creation test expects of the filter inside a
// delay.
filter_ptr delay_filter() {
    return filter_ptr(sdfx_filter_new(0.01f, 0.0f, 0.12f, 0.0f));
}

// Count is in floats, so stereo callers pass twice the number of frames. Values lie from -scale up
// to just under scale, and the same seed gives the same samples, so a mismatch can be reproduced.
std::vector<float> noise(int count, float scale, std::uint32_t seed) {
    lcg rng(seed);
    std::vector<float> v(count);
    for (float& x : v) x = rng.unit() * scale;
    return v;
}

// Comparing bits tells -0 from +0, which == would not. A failed ASSERT leaves only this helper, so
// the calling test carries on with its later checks.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(float_bits(a[i]), float_bits(b[i])) << "at " << i << ": " << a[i] << " " << b[i];
}

// ---- filter unit ----

TEST(FilterLimiter, maps_inputs_stepwise) {
    struct row {
        float in, out;
    };
    // Each test sees the value as the tests before it left it. 0.5 is above 0.1 and becomes 0.25,
    // is above 0.2 and becomes 0.125, then passes the rest. 4.0 is halved three times to 0.5,
    // which is not above 0.6. The curve is therefore not monotonic: 1.5 gives 0.375 but 2.0 gives
    // 0.25. 32 is halved five times to 1.0 and only then clamped.
    const row rows[] = {
        {0.05f, 0.05f},     {0.099f, 0.099f},   {0.1f, 0.05f}, // 0.1f is above 0.1
        {0.15f, 0.15f / 2}, {0.25f, 0.25f / 2}, {0.3f, 0.3f / 2},  {0.5f, 0.125f},
        {1.0f, 0.25f},      {1.5f, 0.375f},     {2.0f, 0.25f},     {4.0f, 0.5f},
        {20.0f, 0.625f},    {25.0f, 0.78125f},  {31.0f, 0.96875f}, {31.96f, 31.96f / 32},
        {32.0f, 0.999f},    {1000.0f, 0.999f},  {0.0f, 0.0f},
    };
    for (const row& r : rows) {
        EXPECT_EQ(sdfx_filter_limit(r.in), r.out) << r.in;
        EXPECT_EQ(sdfx_filter_limit(-r.in), -r.out) << -r.in;
    }
    // Halving leaves infinity infinite, so only the final clamp brings it down. NaN fails every
    // comparison and comes out as NaN.
    EXPECT_EQ(sdfx_filter_limit(std::numeric_limits<float>::infinity()), 0.999f);
    EXPECT_TRUE(std::isnan(sdfx_filter_limit(std::numeric_limits<float>::quiet_NaN())));
}

// The limiter counts thresholds instead of testing them in turn; around every threshold and
// across all magnitudes it must agree with the tests in turn, scalar and four lanes at a time.
TEST(FilterLimiter, counting_equals_testing_in_turn) {
    std::vector<float> inputs = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min()};
    // The first six values are the thresholds as seen from the input, where each earlier halving
    // doubles them: 0.2 x 2 = 0.4, 0.4 x 4 = 1.6, 0.6 x 8 = 4.8, 0.9 x 16 = 14.4, and 0.999 x 32
    // for the clamp. The last four are the bare thresholds.
    for (double t : {0.1, 0.4, 1.6, 4.8, 14.4, 32 * 0.999, 0.2, 0.6, 0.9, 0.999}) {
        float f = static_cast<float>(t);
        // Eight steps down and then sixteen values upward cover the floats on both sides of the
        // threshold, where a comparison made in float instead of double would show.
        for (int k = 0; k < 8; ++k) f = std::nextafter(f, 0.0f);
        for (int k = 0; k < 16; ++k, f = std::nextafter(f, 100.0f)) inputs.push_back(f);
    }
    lcg rng(3);
    for (int k = 0; k < 20000; ++k)
        inputs.push_back(std::ldexp(rng.unit(), static_cast<int>(rng.next() % 12) - 6));
    // The count is taken before the loop because the loop itself lengthens the vector; testing
    // against size() would never end.
    const std::size_t n = inputs.size();
    for (std::size_t i = 0; i < n; ++i) inputs.push_back(-inputs[i]);
    std::vector<float> lanes(inputs.size());
    mix_frames_limit(inputs.data(), lanes.data(), static_cast<int>(inputs.size()));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const float x = inputs[i], expect = reference_limit(x);
        ASSERT_EQ(float_bits(sdfx_filter_limit(x)), float_bits(expect)) << x;
        ASSERT_EQ(float_bits(lanes[i]), float_bits(expect)) << x;
    }
}

TEST(FilterUnit, creation_and_update) {
    const filter_ptr f = delay_filter();
    EXPECT_EQ(f->unit.aux, sdfx_nothing);
    EXPECT_EQ(f->unit.process, sdfx_filter_process);
    EXPECT_EQ(f->feedback1, 0.0f);
    EXPECT_EQ(f->feedback2, 0.0f);
    for (auto& channel : f->state)
        for (float s : channel) EXPECT_EQ(s, 0.0f);

    // For cutoff c and resonance r the expected feedback is 0.8 x (r + r / (1 - c)). The second
    // pair has c = 0.2 and r = 0.3: 0.3 + 0.375 = 0.675, and 0.8 of that is 0.54.
    const filter_ptr r(sdfx_filter_new(0.5f, 0.5f, 0.2f, 0.3f));
    EXPECT_EQ(r->feedback1, 1.2f);                                           // 0.8 x (0.5 + 1)
    EXPECT_EQ(r->feedback2, static_cast<float>(0.8 * (0.3f + 0.3f / 0.8f))); // single-precision sum
}

// The limited 0.25 passes through four smoothing steps, each starting from 0: x 0.01 gives 0.0025,
// x 0.01 gives 2.5e-5, x 0.12 gives 3e-6, x 0.12 gives 3.6e-7. The output is the limited input
// less that last value.
TEST(FilterUnit, one_step_of_a_fresh_unit) {
    const filter_ptr f = delay_filter();
    const float y = sdfx_filter_sample(f.get(), 1.0f, 0);
    EXPECT_LT(y, 0.25f);
    EXPECT_NEAR(y, 0.25f - 3.6e-7f, 1e-9f); // 1.0 limited to 0.25, minus a tiny low-pass share
    // Only channel 0 was stepped, so the other channel's state has to be untouched.
    for (float s : f->state[1]) EXPECT_EQ(s, 0.0f);
}

TEST(FilterUnit, big_inputs_and_constants) {
    const filter_ptr f = delay_filter();
    EXPECT_NEAR(sdfx_filter_sample(f.get(), 40.0f, 1), 0.999f, 1e-5f);
    // A second unit is needed because the first already holds state from the loud input. 0.05 is
    // below the lowest threshold, so the limiter passes it unchanged.
    const filter_ptr g = delay_filter();
    float y = 0;
    for (int i = 0; i < 20000; ++i) y = sdfx_filter_sample(g.get(), 0.05f, 0);
    EXPECT_LT(std::fabs(y), 1e-6f); // the low-passed copy has caught up with the constant
}

// The step adds 1e-21 to the first and third states every time. With no input the first settles
// where 0.01 x s0 = 1e-21, at 1e-19, and the second follows it. The third settles 1e-21 / 0.12 =
// 8.3e-21 higher, at about 1.083e-19, and the fourth follows that. The output is 0 minus the
// fourth state.
TEST(FilterUnit, silence_settles_just_below_zero) {
    const filter_ptr f = delay_filter();
    float y = 0;
    for (int i = 0; i < 100000; ++i) y = sdfx_filter_sample(f.get(), 0.0f, 0);
    EXPECT_LT(y, 0.0f);
    EXPECT_NEAR(y, -1.08e-19f, 0.01e-19f);
}

// The unit's process takes a stretch of limited inputs at a time and leaves the feedback terms
// out when both amounts are 0; it must give the bits of the step as written, with and without
// feedback, in place or not.
TEST(FilterUnit, process_equals_the_step_as_written) {
    for (float resonance : {0.0f, 0.3f}) {
        const filter_ptr f(sdfx_filter_new(0.01f, resonance, 0.12f, resonance));
        reference_filter left(f.get()), right(f.get());
        const std::vector<float> in = noise(2 * 3000, 3.0f, 11);
        std::vector<float> out(in.size()), expect(in.size());
        for (std::size_t i = 0; i < in.size(); i += 2) {
            expect[i] = left.step(in[i]);
            expect[i + 1] = right.step(in[i + 1]);
        }
        int at = 0;
        // The sizes add up to 3000 frames. State has to carry over from one call to the next,
        // since the model runs through without a break.
        for (int frames : {1, 7, 1000, 1992}) {
            sdfx_filter_process(&f->unit, in.data() + 2 * at, out.data() + 2 * at, frames, 2, 0);
            at += frames;
        }
        expect_same_bits(out, expect);

        // A new unit starts from zero state again, as the model did; the first one has already
        // advanced by 3000 frames.
        const filter_ptr g(sdfx_filter_new(0.01f, resonance, 0.12f, resonance));
        std::vector<float> inplace = in;
        sdfx_filter_process(&g->unit, inplace.data(), inplace.data(), 3000, 2, 0);
        expect_same_bits(inplace, expect);
    }
}

TEST(FilterUnit, one_channel_and_no_frames) {
    const filter_ptr f = delay_filter();
    reference_filter model(f.get());
    const std::vector<float> in = noise(50, 1.0f, 5);
    std::vector<float> out(50);
    sdfx_filter_process(&f->unit, in.data(), out.data(), 50, 1, 0);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(out[i], model.step(in[i])) << i;
    for (float s : f->state[1]) EXPECT_EQ(s, 0.0f);
    // The whole record is compared as bytes, so a zero or negative frame count that disturbs any
    // field is noticed.
    const sdfx_filter before = *f;
    sdfx_filter_process(&f->unit, in.data(), out.data(), 0, 2, 0);
    sdfx_filter_process(&f->unit, in.data(), out.data(), -4, 2, 0);
    EXPECT_EQ(std::memcmp(&before, f.get(), sizeof before), 0);
}

// ---- formant filter ----

TEST(FormantUnit, silence_stays_silent) {
    const formant_ptr f(sdfx_formant_new(2, 3));
    std::vector<float> buf(2 * 512, 0.0f);
    sdfx_formant_process(&f->unit, buf.data(), buf.data(), 512, 2, 0);
    // Looking at the bits rules out -0 too. Negative coefficients times 0 do give -0, but adding
    // those to the +0 of the first product keeps the sum at +0.
    for (float x : buf) EXPECT_EQ(float_bits(x), 0u);
}

// The vowel is songpos / 2 modulo 5: 1204 gives 602 and then 2, 63 gives 31 and then 1. For -37
// the division truncates to -18, whose remainder is -3, and adding 5 gives the expected 2.
TEST(FormantUnit, next_vowel_from_songpos) {
    struct row {
        int songpos, vowel;
    };
    // Rows 0-1 give vowel 0, 2-3 vowel 1 and so on, whatever the order; a position before the
    // first row (-37) is brought into the table.
    const row rows[] = {{7, 3}, {1204, 2}, {1210, 0}, {0, 0}, {2, 1}, {9, 4}, {63, 1}, {-37, 2}};
    const formant_ptr f(sdfx_formant_new(2, 3));
    float dummy[2] = {};
    for (const row& r : rows) {
        sdfx_formant_process(&f->unit, dummy, dummy, 0, 2, r.songpos); // no frames, still taken
        EXPECT_EQ(f->vowel, r.vowel) << r.songpos;
    }
}

// The five vowel rows as the filter's design gives them, written out here on their own: the
// table in the unit must hold exactly these doubles.
TEST(FormantUnit, coefficients_are_the_five_vowel_rows) {
    // The first number in a row scales the input. The other ten weight the previous ten outputs,
    // the most recent first.
    const double rows[5][11] = {
        {8.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289,
         -151.8651235, 89.09614114, -35.10298511, 8.388101016, -0.923313471},
        {4.36215e-06, 8.90438318, -36.55179099, 91.05750846, -152.422234, 179.1170248, -149.6496211,
         87.78352223, -34.60687431, 8.282228154, -0.914150747},
        {3.33819e-06, 8.893102966, -36.49532826, 90.96543286, -152.4545478, 179.4835618,
         -150.315433, 88.43409371, -34.98612086, 8.407803364, -0.932568035},
        {1.13572e-06, 8.994734087, -37.2084849, 93.22900521, -156.6929844, 184.596544, -154.3755513,
         90.49663749, -35.58964535, 8.478996281, -0.929252233},
        {4.09431e-07, 8.997322763, -37.20218544, 93.11385476, -156.2530937, 183.7080141,
         -153.2631681, 89.59539726, -35.12454591, 8.338655623, -0.910251753},
    };
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 11; ++k)
            EXPECT_EQ(formant_coeffs[r][k], rows[r][k]) << "vowel " << r << " c" << k;
}

// A row given at creation is clamped, not wrapped as a song position is: 7 becomes 4, where
// wrapping would give 2.
TEST(FormantUnit, creation_clamps_the_vowel_row) {
    for (auto [given, kept] : {std::pair{3, 3}, {0, 0}, {4, 4}, {7, 4}, {-1, 0}}) {
        const formant_ptr f(sdfx_formant_new(2, given));
        EXPECT_EQ(f->vowel, kept) << given;
        EXPECT_EQ(f->unit.aux, sdfx_nothing);
        EXPECT_EQ(f->unit.process, sdfx_formant_process);
    }
}

// Blocks filtered with the vowel the block before chose, the memory running on across the
// changes, both channels in one vector: the bits of the eleven products summed in order.
TEST(FormantUnit, process_equals_the_step_as_written) {
    const formant_ptr f(sdfx_formant_new(2, 3));
    reference_formant model(3);
    const std::vector<float> in = noise(2 * 4000, 0.3f, 21);
    std::vector<float> out(in.size()), expect(in.size());
    int at = 0, songpos = 1200;
    // Song positions 1200, 1203, 1206 and so on choose vowels 0, 1, 3, 4, 1, 2, 4, 0, each for the
    // block after. The eight blocks are thus filtered with 3, 0, 1, 3, 4, 1, 2, 4, which uses all
    // five rows.
    for (int frames : {1, 17, 882, 142, 740, 284, 1024, 910}) {
        sdfx_formant_process(&f->unit, in.data() + 2 * at, out.data() + 2 * at, frames, 2, songpos);
        model.block(in.data() + 2 * at, expect.data() + 2 * at, frames, songpos);
        at += frames;
        songpos += 3;
    }
    // If the sizes fell short, the tails of both vectors would still be zero and would compare
    // equal without having been filtered.
    ASSERT_EQ(at, 4000);
    expect_same_bits(out, expect);
    // The outputs are rounded to float, which can hide a difference in the last bits of the double
    // memory, so that is compared as well.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < formant_poles; ++k) EXPECT_EQ(f->memory[c][k], model.memory[c][k]);

    std::vector<float> inplace = in;
    const formant_ptr g(sdfx_formant_new(2, 3));
    reference_formant again(3);
    std::vector<float> expect_inplace(in.size());
    // Song position 7 selects vowel 3 only once the block is done; these 4000 frames use the 3
    // given at creation.
    sdfx_formant_process(&g->unit, inplace.data(), inplace.data(), 4000, 2, 7);
    again.block(in.data(), expect_inplace.data(), 4000, 7);
    expect_same_bits(inplace, expect_inplace);
    EXPECT_EQ(g->vowel, 3);
}

TEST(FormantUnit, one_channel) {
    const formant_ptr f(sdfx_formant_new(1, 0));
    // The model's block function assumes two interleaved channels, so its single step is called
    // here with a memory of its own.
    double memory[formant_poles] = {};
    const std::vector<float> in = noise(300, 0.5f, 2);
    std::vector<float> out(300);
    sdfx_formant_process(&f->unit, in.data(), out.data(), 300, 1, 0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(out[i],
                  static_cast<float>(reference_formant::step(in[i], formant_coeffs[0], memory)));
}

// ---- stereo delay ----

delay_ptr delay_a() {
    // The arguments after the channel count are the left and right lengths, the left and right
    // feedback, then dry and wet.
    return delay_ptr(sdfx_delay_new(2, 440, 850, 0.5993f, 0.5398f, 0.5f, 0.5f));
}

TEST(DelayUnit, creation) {
    const delay_ptr d(sdfx_delay_new(2, 15140, 16850, 0.4393f, 0.4298f, 1.0f, 0.9f));
    EXPECT_EQ(d->unit.aux, sdfx_nothing);
    EXPECT_EQ(d->unit.process, sdfx_delay_process);
    EXPECT_EQ(d->capacityL, 15140);
    EXPECT_EQ(d->capacityR, 16850);
    EXPECT_EQ(d->lengthL, 15140);
    EXPECT_EQ(d->lengthR, 16850);
    EXPECT_EQ(d->writeL, 0);
    // Reading starts one slot ahead of writing, at the oldest slot. A value written to a line of
    // two or more slots is therefore heard length - 1 frames later.
    EXPECT_EQ(d->readL, 1);
    EXPECT_EQ(d->readR, 1);
    EXPECT_EQ(d->dryL, 1.0f);
    EXPECT_EQ(d->dryR, 1.0f);
    EXPECT_EQ(d->wetL, 0.9f);
    EXPECT_EQ(d->wetR, 0.9f);
    EXPECT_EQ(d->feedbackL, 0.4393f);
    EXPECT_EQ(d->feedbackR, 0.4298f);
    EXPECT_EQ(d->filter->cutoff1, 0.01f);
    EXPECT_EQ(d->filter->cutoff2, 0.12f);
    EXPECT_EQ(d->filter->resonance1, 0.0f);
    EXPECT_EQ(d->filter->resonance2, 0.0f);
    for (int i = 0; i < d->capacityL; ++i) ASSERT_EQ(d->bufferL[i], 0.0f);
    for (int i = 0; i < d->capacityR; ++i) ASSERT_EQ(d->bufferR[i], 0.0f);
}

TEST(DelayUnit, set_lengths_clamps_and_places_the_reads) {
    const delay_ptr d(sdfx_delay_new(2, 100, 200, 0.5f, 0.5f, 1.0f, 1.0f));
    d->writeL = 40;
    d->writeR = 49;
    // 500 is cut to the left capacity of 100, while 50 fits the right one. Both write positions
    // still lie inside their lines and stay. The reads go one slot further: 40 gives 41, and 49
    // gives 50, which wraps to 0.
    sdfx_delay_set_lengths(d.get(), 500, 50);
    EXPECT_EQ(d->lengthL, 100);
    EXPECT_EQ(d->lengthR, 50);
    EXPECT_EQ(d->readL, 41);
    EXPECT_EQ(d->readR, 0);
    EXPECT_EQ(d->writeL, 40);
    EXPECT_EQ(d->writeR, 49);
    // A write position past a shortened line starts it again instead of running off.
    sdfx_delay_set_lengths(d.get(), 30, 50);
    EXPECT_EQ(d->writeL, 0);
    EXPECT_EQ(d->readL, 1);
}

// The frames at which a side's output rises above the filter's tiny leftovers.
std::vector<int> loud_frames(const std::vector<float>& out, int side, int first) {
    std::vector<int> at;
    // The threshold has room on the loud side: the weakest echo expected below is still about
    // 0.0065.
    for (std::size_t i = first; i < out.size() / 2; ++i)
        if (std::fabs(out[2 * i + side]) > 1e-3f) at.push_back(static_cast<int>(i));
    return at;
}

TEST(DelayUnit, echoes_alternate_between_the_sides) {
    struct row {
        int side;                     // where the impulse goes in
        std::vector<int> left, right; // frames where each side's output is loud
    };
    // An echo takes 440 - 1 = 439 frames through the left line and 849 through the right, and each
    // line feeds the other. An impulse on the left is heard there at 439, on the right at 439 +
    // 849 = 1288, on the left again at 1288 + 439 = 1727, and so on. The next echo in either row
    // would fall at 3864, past the 3500 frames.
    const row rows[] = {
        {0, {0, 439, 1727, 3015}, {1288, 2576}},
        {1, {1288, 2576}, {0, 849, 2137, 3425}},
    };
    for (const row& r : rows) {
        const delay_ptr d = delay_a();
        std::vector<float> buf(2 * 3500, 0.0f);
        buf[r.side] = 1.0f;
        sdfx_delay_process(&d->unit, buf.data(), buf.data(), 3500, 2, 0);
        EXPECT_EQ(buf[r.side], 0.5f); // dry at once
        EXPECT_EQ(loud_frames(buf, 0, 0), r.left) << "impulse on side " << r.side;
        EXPECT_EQ(loud_frames(buf, 1, 0), r.right) << "impulse on side " << r.side;
    }
}

// The delay runs in stretches, two passes each, both sides in the lanes of one vector; it
// must give the bits of the frame-by-frame order for any block sizes and line lengths,
// including lines that wrap inside a block and a one-slot left line.
TEST(DelayUnit, process_equals_the_frames_as_written) {
    struct row {
        int lengthL, lengthR;
        float feedbackL, feedbackR, dry, wet;
    };
    // With one slot, reading and writing share a position. The frame order writes the left line
    // before the right side takes its feedback, so with a one-slot left line the right side hears
    // the value just written. A one-slot right line is read by the left side before it is
    // rewritten, so that gives the previous frame's value.
    const row rows[] = {
        {440, 850, 0.5993f, 0.5398f, 0.5f, 0.5f}, {15140, 16850, 0.4393f, 0.4298f, 1.0f, 0.9f},
        {2, 3, 0.7f, 0.6f, 1.0f, 1.0f},           {5, 2, 0.3f, 0.9f, 0.5f, 0.8f},
        {1, 4, 0.5f, 0.5f, 1.0f, 1.0f},           {7, 1, 0.5f, 0.5f, 1.0f, 1.0f},
    };
    for (const row& r : rows) {
        const delay_ptr d(
            sdfx_delay_new(2, r.lengthL, r.lengthR, r.feedbackL, r.feedbackR, r.dry, r.wet));
        reference_delay model(r.lengthL, r.lengthR, r.feedbackL, r.feedbackR, r.dry, r.wet,
                              d->filter);
        const std::vector<float> in = noise(2 * 40000, 1.5f, 31);
        std::vector<float> out(in.size()), expect(in.size());
        for (std::size_t i = 0; i < in.size(); i += 2) model.frame(&in[i], &expect[i]);
        int at = 0;
        // These blocks cover 19820 frames and the call after the loop takes the remaining 20180.
        // Both 17000 and 20180 exceed the longest line, 16850, so even that one wraps within a
        // call.
        for (int frames : {1, 3, 255, 256, 257, 882, 1024, 142, 17000}) {
            sdfx_delay_process(&d->unit, in.data() + 2 * at, out.data() + 2 * at, frames, 2, 0);
            at += frames;
        }
        sdfx_delay_process(&d->unit, in.data() + 2 * at, out.data() + 2 * at, 40000 - at, 2, 0);
        // The comparison's own message gives only an index and two values; the trace adds which
        // pair of lengths failed.
        SCOPED_TRACE(testing::Message() << r.lengthL << " x " << r.lengthR);
        expect_same_bits(out, expect);
        EXPECT_EQ(d->writeL, model.writeL);
        EXPECT_EQ(d->readR, model.readR);
    }
}

// Each block of 1000 frames is longer than both lines, so slots written early in a call are read
// again within it, while the output is already replacing the input.
TEST(DelayUnit, in_place_equals_separate_buffers) {
    const delay_ptr a = delay_a(), b = delay_a();
    const std::vector<float> in = noise(2 * 5000, 1.0f, 41);
    std::vector<float> out(in.size()), inplace = in;
    for (int at = 0; at < 5000; at += 1000) {
        sdfx_delay_process(&a->unit, in.data() + 2 * at, out.data() + 2 * at, 1000, 2, 0);
        sdfx_delay_process(&b->unit, inplace.data() + 2 * at, inplace.data() + 2 * at, 1000, 2, 0);
    }
    expect_same_bits(inplace, out);
}

TEST(DelayUnit, long_silence_leaves_a_tiny_negative_constant_in_the_lines) {
    const delay_ptr d = delay_a();
    std::vector<float> buf(2 * 1024);
    for (int block = 0; block < 100; ++block) {
        // The call works in place and leaves its output in the buffer, so the zeros have to be put
        // back before each block.
        std::fill(buf.begin(), buf.end(), 0.0f);
        sdfx_delay_process(&d->unit, buf.data(), buf.data(), 1024, 2, 0);
    }
    // Both lines settle at the same value whatever their feedback. For a constant input x the
    // filter's last state settles at x + 1.083e-19, so x cancels and -1.083e-19 is what gets
    // written.
    for (int i = 0; i < d->lengthL; ++i) ASSERT_NEAR(d->bufferL[i], -1.1e-19f, 0.05e-19f) << i;
    for (int i = 0; i < d->lengthR; ++i) ASSERT_NEAR(d->bufferR[i], -1.1e-19f, 0.05e-19f) << i;
    EXPECT_LT(buf[0], 0.0f);
}

} // namespace
