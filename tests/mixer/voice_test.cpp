// Voices and voice operations: the gain formula, the step from a period, restarts, latching and
// the resampler, on the mixer's own records.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "mixer_support.h"

namespace {

class Voices : public ::testing::Test {
  protected:
    void SetUp() override { fresh_mixer(); }
};

TEST_F(Voices, master_volume_is_capped_at_252) {
    struct row {
        int given, stored;
    };
    for (row r :
         {row{300, 252}, row{253, 252}, row{252, 252}, row{64, 64}, row{0, 0}, row{-5, -5}}) {
        ops.set_master_volume(r.given);
        EXPECT_EQ(master_volume, r.stored) << r.given;
    }
}

TEST_F(Voices, gains_follow_volume_pan_and_master_in_whole_steps) {
    struct row {
        int volume, pan, master;
        int left, right; // in 1/128
    };
    const row rows[] = {
        {64, 127, 64, 65, 64}, {64, 0, 252, 510, 0}, {64, 255, 64, 0, 129},
        {32, 64, 63, 47, 16},  {0, 127, 64, 0, 0},   {64, 127, 0, 0, 0},
    };
    for (const row& r : rows) {
        mix_voice v{};
        v.volume = r.volume;
        v.pan = r.pan;
        const mix_gains g = mix_voice_gains(&v, r.master);
        EXPECT_EQ(g.left, r.left / 128.0f) << r.volume << " " << r.pan << " " << r.master;
        EXPECT_EQ(g.right, r.right / 128.0f) << r.volume << " " << r.pan << " " << r.master;
    }
}

TEST_F(Voices, step_from_period_has_24_fraction_bits) {
    struct row {
        int period, rate;
        int step_int;
        std::uint32_t step_frac;
    };
    const row rows[] = {
        {428, 44100, 0, 807083520u},  // about 0.1879: 8287 bytes a second
        {113, 44100, 0, 3056918784u}, // the highest note
        {1, 44100, 80, 1834467072u},  // above one byte a frame
        {428, 22050, 0, 1614167296u}, // half the rate, twice the step
        {0, 44100, 0, 0u},            // stands still
        {-5, 44100, 0, 0u},           // negative periods stand still too
    };
    for (const row& r : rows) {
        mix_rate = r.rate;
        live_voices[0].step_set = 0;
        ops.select_voice(0);
        ops.set_period(r.period);
        const mix_voice& v = live_voices[0];
        EXPECT_EQ(v.step_int, r.step_int) << r.period << " at " << r.rate;
        EXPECT_EQ(v.step_frac, r.step_frac) << r.period << " at " << r.rate;
        EXPECT_EQ(v.step_frac & 0xffu, 0u);
        EXPECT_EQ(v.step_set, 1);
    }
    mix_rate = 44100;
    ops.set_period(428);
    const double step = live_voices[0].step_int + live_voices[0].step_frac / 4294967296.0;
    EXPECT_NEAR(step * 44100, 8287.0, 0.01);
}

TEST_F(Voices, restart_rules) {
    struct row {
        unsigned offset;
        int looping_after;
        std::uint32_t pos_after;
        int pos_set_after;
    };
    // A looping sample of 1000 bytes whose loop ends at 600; the voice sits at 77.
    const row rows[] = {
        {0, 1, 0, 1},     {600, 1, 600, 1}, // up to loop_end the loop stays
        {601, 0, 601, 1}, {999, 0, 999, 1}, // past loop_end: loop off, restart there
        {1000, 0, 77, 0}, {5000, 0, 77, 0}, // at or past the end: only the loop goes off
    };
    static signed char data[1001];
    ops.define_sample(5, data, 1000, 100, 600, 1);
    for (const row& r : rows) {
        ops.select_voice(2);
        ops.set_sample(5);
        mix_voice& v = live_voices[2];
        v.pos = 77;
        v.frac = 1234;
        v.pos_set = 0;
        ops.set_position(r.offset);
        EXPECT_EQ(v.looping, r.looping_after) << r.offset;
        EXPECT_EQ(v.pos, r.pos_after) << r.offset;
        EXPECT_EQ(v.frac, r.pos_set_after ? 0u : 1234u) << r.offset;
        EXPECT_EQ(v.pos_set, r.pos_set_after) << r.offset;
    }
}

TEST_F(Voices, set_sample_takes_the_slot_and_keeps_the_position) {
    static signed char a[100], b[50];
    ops.define_sample(1, a, 100, 10, 90, 1);
    ops.define_sample(2, b, 50, 0, 0, 0);
    start_voice(3, 1, 40, 20, 300, 60);
    mix_voice& v = live_voices[3];
    const mix_voice before = v;
    ops.set_sample(2);
    EXPECT_EQ(v.data, b);
    EXPECT_EQ(v.slot, 2);
    EXPECT_EQ(v.length, 50u);
    EXPECT_EQ(v.loop_start, 0u);
    EXPECT_EQ(v.loop_end, 0u);
    EXPECT_EQ(v.looping, 0);
    EXPECT_EQ(v.pos, before.pos);
    EXPECT_EQ(v.frac, before.frac);
    EXPECT_EQ(v.step_int, before.step_int);
    EXPECT_EQ(v.step_frac, before.step_frac);
    EXPECT_EQ(v.pos_set, before.pos_set);
    EXPECT_EQ(v.step_set, before.step_set);
    EXPECT_EQ(v.volume, 40);
    EXPECT_EQ(v.pan, 20);
}

TEST_F(Voices, define_sample_keeps_the_route) {
    static signed char d[10];
    ops.define_sample(3, d, 10, 2, 8, 1);
    EXPECT_EQ(sample_slots[3].bus, &buses[2]);
    EXPECT_EQ(sample_slots[3].data, d);
    EXPECT_EQ(sample_slots[3].length, 10u);
    EXPECT_EQ(sample_slots[3].loop_start, 2u);
    EXPECT_EQ(sample_slots[3].loop_end, 8u);
    EXPECT_EQ(sample_slots[3].looping, 1);
}

TEST_F(Voices, indexes_outside_the_tables_change_nothing) {
    static signed char d[10];
    const auto snapshot = [] {
        std::vector<unsigned char> bytes(sizeof live_voices + sizeof sample_slots);
        std::memcpy(bytes.data(), live_voices, sizeof live_voices);
        std::memcpy(bytes.data() + sizeof live_voices, sample_slots, sizeof sample_slots);
        return bytes;
    };
    const auto before = snapshot();
    for (int voice : {32, -1, 1000}) {
        ops.select_voice(voice);
        ops.set_volume(10);
        ops.set_pan(3);
        ops.set_period(200);
        ops.set_position(0);
        ops.set_sample(1);
    }
    ops.select_voice(0);
    for (int slot : {32, -1, 99}) {
        ops.set_sample(slot);
        ops.define_sample(slot, d, 10, 0, 0, 0);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Voices, init_resets_voices_and_slots_but_not_lengths) {
    live_voices[4].length = 77;
    sample_slots[9].length = 55;
    live_voices[4].pan = 3;
    live_voices[4].volume = 9;
    sample_slots[9].looping = 1;
    mix_init(22050, 256);
    EXPECT_EQ(mix_rate, 22050);
    for (const mix_voice* set : {live_voices, render_voices}) {
        for (int i = 0; i < mix_voice_count; ++i) {
            const mix_voice& v = set[i];
            EXPECT_EQ(v.pan, 127);
            EXPECT_EQ(v.step_set, 1);
            EXPECT_EQ(v.pos_set, 1);
            EXPECT_EQ(v.volume, 0);
            EXPECT_EQ(v.data, nullptr);
        }
    }
    EXPECT_EQ(live_voices[4].length, 77u);
    EXPECT_EQ(sample_slots[9].length, 55u);
    EXPECT_EQ(sample_slots[9].looping, 0);
    EXPECT_EQ(sample_slots[9].data, nullptr);
}

// A second mix_init keeps the lengths but clears the data: a voice given a volume then must
// stay silent instead of reading through a null pointer.
TEST_F(Voices, a_voice_left_without_data_after_a_second_init_is_silent) {
    live_voices[0].length = 64;
    mix_init(44100, 256);
    mix_voice_ops.select_voice(0);
    mix_voice_ops.set_volume(64);
    std::vector<std::int16_t> out(256 * 2, 1);
    mix_render(out.data(), 256, 1, 0);
    for (std::int16_t s : out) ASSERT_EQ(s, 0);
}

// The interpolation as a double expression, for comparison with the renderer's bits.
float reference_sample(const signed char* data, std::uint32_t pos, std::uint32_t frac) {
    const double t = (frac >> 16) / 65536.0;
    const double s0 = data[pos], s1 = data[pos + 1];
    return static_cast<float>(s0 * (1 - t) / 128 + s1 * t / 128);
}

TEST(Resampler, matches_the_interpolation_formula_bit_for_bit) {
    lcg rng(7);
    std::vector<signed char> data(4097);
    for (auto& b : data) b = rng.byte();
    data[100] = -128;
    data[101] = 127;
    for (int trial = 0; trial < 200; ++trial) {
        mix_voice v{};
        v.data = data.data();
        v.length = 4096;
        v.looping = 0;
        v.pos = rng.next() % 2048;
        v.frac = rng.next();
        v.step_int = static_cast<std::int32_t>(rng.next() % 3);
        v.step_frac = rng.next() & 0xffffff00u;
        if (trial == 0) { // the extremes -128 and 127 at the largest t, standing still
            v.pos = 100;
            v.frac = 0xffff0000u;
            v.step_int = 0;
            v.step_frac = 0;
        }
        const float gl = rng.unit(), gr = rng.unit();
        std::vector<float> buf(64), expect(64);
        for (int i = 0; i < 64; ++i) buf[i] = expect[i] = rng.unit();
        mix_voice r = v;
        std::uint64_t p = (std::uint64_t(r.pos) << 32) | r.frac;
        const std::uint64_t step = (std::uint64_t(std::uint32_t(r.step_int)) << 32) | r.step_frac;
        for (int i = 0; i < 32; ++i) {
            p += step;
            const float y = reference_sample(data.data(), std::uint32_t(p >> 32), std::uint32_t(p));
            expect[2 * i] += y * gl;
            expect[2 * i + 1] += y * gr;
        }
        render_voice(&v, buf.data(), 32, gl, gr);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(float_bits(buf[i]), float_bits(expect[i]))
                << "trial " << trial << " at " << i;
        EXPECT_EQ(v.pos, std::uint32_t(p >> 32));
        EXPECT_EQ(v.frac, std::uint32_t(p));
    }
}

// The renderer takes runs that stay inside the sample four frames at a time and tests the end
// only where a run stops; frame by frame with the end test every frame, as written, must give
// the same bits and the same final position, through loop wraps and parking inside a block.
void reference_render(mix_voice* v, float* buffer, int frames, float gl, float gr) {
    const bool looping = v->looping != 0;
    for (int i = 0; i < frames; ++i) {
        std::uint64_t p = (std::uint64_t(v->pos) << 32 | v->frac) +
                          (std::uint64_t(std::uint32_t(v->step_int)) << 32 | v->step_frac);
        v->pos = std::uint32_t(p >> 32);
        v->frac = std::uint32_t(p);
        if (looping && v->pos > v->loop_end) v->pos = v->loop_start + 1;
        if (!looping && v->pos >= v->length) {
            v->pos = 0;
            v->step_int = 0;
            v->step_frac = 0;
        }
        const float y = reference_sample(v->data, v->pos, v->frac);
        buffer[2 * i] += y * gl;
        buffer[2 * i + 1] += y * gr;
    }
}

TEST(Resampler, runs_equal_the_frames_as_written) {
    // The same trials in every build of the loops.
    in_every_isa([] {
        lcg rng(17);
        std::vector<signed char> data(3002);
        for (auto& b : data) b = rng.byte();
        for (int trial = 0; trial < 400; ++trial) {
            mix_voice v{};
            v.data = data.data();
            v.length = 1 + rng.next() % 3000;
            v.looping = trial % 2;
            if (v.looping) {
                v.loop_end = 3 + rng.next() % (v.length - 2 < 3 ? 1 : v.length - 2);
                if (v.loop_end > v.length) v.loop_end = v.length;
                v.loop_start = rng.next() % (v.loop_end - 2);
            }
            v.pos = rng.next() % (v.length + 40); // sometimes already past the end
            v.frac = rng.next();
            const int kind = trial % 7;
            v.step_int = kind == 0 ? 0 : kind == 1 ? 7 + int(rng.next() % 60) : int(rng.next() % 2);
            v.step_frac = kind == 2 ? 0 : rng.next() & 0xffffff00u;
            mix_voice w = v;
            const int frames = 1 + rng.next() % 1500;
            // A gain of 0 makes -0 of every negative value, which a cleared frame turns into +0.
            const float gl = rng.unit(), gr = trial % 5 == 0 ? 0.0f : rng.unit();
            std::vector<float> buf(2 * frames), expect(2 * frames);
            for (int i = 0; i < 2 * frames; ++i) buf[i] = expect[i] = rng.unit();
            // Every third trial the voice is the first in its buffer: render_voice_first over
            // whatever the buffer holds equals adding into a cleared one.
            if (trial % 3 == 0) {
                for (float& e : expect) e = 0.0f;
                render_voice_first(&v, buf.data(), frames, gl, gr);
            } else {
                render_voice(&v, buf.data(), frames, gl, gr);
            }
            reference_render(&w, expect.data(), frames, gl, gr);
            for (int i = 0; i < 2 * frames; ++i)
                ASSERT_EQ(float_bits(buf[i]), float_bits(expect[i]))
                    << "trial " << trial << " at " << i;
            ASSERT_EQ(v.pos, w.pos) << trial;
            ASSERT_EQ(v.frac, w.frac) << trial;
            ASSERT_EQ(v.step_int, w.step_int) << trial;
            ASSERT_EQ(v.step_frac, w.step_frac) << trial;
        }
    });
}

TEST(Resampler, advances_before_it_reads) {
    signed char data[8] = {0, 64, 0, 0, 0, 0, 0, 0};
    mix_voice v{};
    v.data = data;
    v.length = 7;
    v.step_frac = 0x80000000u; // half a byte a frame
    float buf[2] = {0, 0};
    render_voice(&v, buf, 1, 1.0f, 1.0f);
    EXPECT_EQ(buf[0], 0.25f); // position 0.5 between 0 and 64/128
}

TEST(Resampler, loop_wraps_to_loop_start_plus_one_keeping_the_fraction) {
    std::vector<signed char> data(21);
    for (int i = 0; i < 21; ++i) data[i] = static_cast<signed char>(i * 5);
    mix_voice v{};
    v.data = data.data();
    v.length = 20;
    v.loop_start = 4;
    v.loop_end = 16;
    v.looping = 1;
    v.pos = 15;
    v.frac = 0x40000000u;
    v.step_int = 1;
    v.step_frac = 0x30000000u;
    std::vector<float> buf(8);
    render_voice(&v, buf.data(), 3, 1.0f, 0.0f);
    // 15.25 -> 16.4375 (kept, not past 16) -> 17.625 wraps to 5.625 -> 6.8125
    const std::uint32_t pos[] = {16, 5, 6};
    const std::uint32_t frac[] = {0x70000000u, 0xa0000000u, 0xd0000000u};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buf[2 * i], reference_sample(data.data(), pos[i], frac[i])) << i;
    EXPECT_EQ(v.pos, 6u);
    EXPECT_EQ(v.frac, 0xd0000000u);
}

TEST(Resampler, one_shot_parks_at_zero_and_holds_a_constant) {
    std::vector<signed char> data(11, 0);
    data[0] = 40;
    data[1] = 80;
    for (int i = 2; i < 10; ++i) data[i] = -100;
    mix_voice v{};
    v.data = data.data();
    v.length = 10;
    v.pos = 8;
    v.frac = 0x80000000u;
    v.step_int = 1;
    v.step_frac = 0;
    std::vector<float> buf(20);
    render_voice(&v, buf.data(), 10, 0.5f, 0.25f);
    // Frame 0 reads position 9.5; frame 1 reaches 10.5 and parks at 0.5 with no step.
    EXPECT_EQ(buf[0], reference_sample(data.data(), 9, 0x80000000u) * 0.5f);
    const float held = reference_sample(data.data(), 0, 0x80000000u);
    EXPECT_EQ(held, 0.46875f);
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(buf[2 * i], held * 0.5f) << i;
        EXPECT_EQ(buf[2 * i + 1], held * 0.25f) << i;
    }
    EXPECT_EQ(v.pos, 0u);
    EXPECT_EQ(v.frac, 0x80000000u);
    EXPECT_EQ(v.step_int, 0);
    EXPECT_EQ(v.step_frac, 0u);
}

// A sample that ends where its buffer ends, but for the one byte the loader keeps after it:
// under AddressSanitizer any read past that byte fails the test.
TEST(Resampler, reads_no_further_than_the_byte_after_the_sample) {
    constexpr int length = 64;
    const auto one_shot = std::make_unique<signed char[]>(length + 1);
    for (int i = 0; i <= length; ++i) one_shot[i] = static_cast<signed char>(i);
    mix_voice v{};
    v.data = one_shot.get();
    v.length = length;
    v.step_int = 0;
    v.step_frac = 0xf0000000u;
    std::vector<float> buf(2 * 200);
    render_voice(&v, buf.data(), 200, 1.0f, 1.0f);
    EXPECT_EQ(v.step_frac, 0u); // it ran off the end and parked

    // A loop plays up to pos == loop_end and reads the byte after that, which the loader keeps
    // readable too: here the loop runs to the sample's end and the buffer holds two more bytes.
    const auto looped = std::make_unique<signed char[]>(length + 2);
    mix_voice w{};
    w.data = looped.get();
    w.length = length;
    w.loop_start = 10;
    w.loop_end = length;
    w.looping = 1;
    w.step_int = 1;
    w.step_frac = 0x10000000u;
    render_voice(&w, buf.data(), 200, 1.0f, 1.0f);
    EXPECT_LE(w.pos, w.loop_end);
}

TEST_F(Voices, latch_takes_the_last_of_two_positions_and_periods) {
    static signed char d[1001];
    ops.define_sample(13, d, 1000, 0, 0, 0);
    start_voice(0, 13, 64, 127, 428, 100);
    ops.set_position(200);
    ops.set_period(214);
    ops.set_period(856);
    mix_voice& live = live_voices[0];
    mix_voice& r = render_voices[0];
    latch_voice(&r, &live);
    EXPECT_EQ(r.pos, 200u);
    EXPECT_EQ(r.frac, 0u);
    EXPECT_EQ(r.step_int, live.step_int);
    EXPECT_EQ(r.step_frac, live.step_frac);
    EXPECT_EQ(live.pos_set, 0);
    EXPECT_EQ(live.step_set, 0);

    // Without new settings the rendering copy keeps its own position and step, and takes the
    // rest from the live record.
    r.pos = 345;
    r.frac = 6;
    r.step_int = 2;
    r.step_frac = 0x100;
    live.volume = 20;
    live.pan = 9;
    live.pos = 1;
    latch_voice(&r, &live);
    EXPECT_EQ(r.pos, 345u);
    EXPECT_EQ(r.frac, 6u);
    EXPECT_EQ(r.step_int, 2);
    EXPECT_EQ(r.step_frac, 0x100u);
    EXPECT_EQ(r.volume, 20);
    EXPECT_EQ(r.pan, 9);
}

TEST_F(Voices, a_parked_voice_given_a_period_plays_again_from_the_start) {
    std::vector<signed char> d(101, 0);
    d[0] = 10;
    ops.define_sample(13, d.data(), 100, 0, 0, 0);
    channel_count = 1;
    start_voice(0, 13, 64, 127, 113, 99);
    std::vector<std::int16_t> out(2 * 64);
    mix_render(out.data(), 64, 1, 0);
    EXPECT_EQ(render_voices[0].pos, 0u);
    EXPECT_EQ(render_voices[0].step_int, 0);
    EXPECT_EQ(render_voices[0].step_frac, 0u);

    ops.set_period(428);
    mix_render(out.data(), 10, 1, 0);
    const mix_voice& r = render_voices[0];
    EXPECT_EQ(r.step_frac, 807083520u);
    const std::uint64_t p = std::uint64_t(r.pos) << 32 | r.frac;
    const std::uint64_t parked_frac = p - 10ull * 807083520u;
    EXPECT_LT(parked_frac, 1ull << 32); // ten steps on from position 0
}

TEST_F(Voices, voices_above_the_channel_count_pause_and_resume) {
    std::vector<signed char> d(20001, 30);
    ops.define_sample(13, d.data(), 20000, 0, 0, 0);
    ops.set_channels(8);
    for (int v = 0; v < 8; ++v) start_voice(v, 13, 64, 127, 214 + v);
    std::vector<std::int16_t> out(2 * 100);
    mix_render(out.data(), 100, 1, 0);
    std::uint32_t where[8];
    for (int v = 0; v < 8; ++v) where[v] = render_voices[v].pos;

    ops.set_channels(4);
    mix_render(out.data(), 100, 1, 0);
    for (int v = 0; v < 4; ++v) EXPECT_GT(render_voices[v].pos, where[v]) << v;
    for (int v = 4; v < 8; ++v) EXPECT_EQ(render_voices[v].pos, where[v]) << v;

    // Raised again, the four resume from where they stopped.
    ops.set_channels(8);
    mix_render(out.data(), 100, 1, 0);
    for (int v = 4; v < 8; ++v) EXPECT_GT(render_voices[v].pos, where[v]) << v;
}

TEST_F(Voices, a_channel_count_past_the_table_mixes_all_32) {
    std::vector<signed char> d(2001, 30);
    ops.define_sample(13, d.data(), 2000, 0, 0, 0);
    for (int v = 0; v < 32; ++v) start_voice(v, 13, 64, 127, 300);
    ops.set_channels(40);
    std::vector<std::int16_t> out(2 * 50);
    mix_render(out.data(), 50, 1, 0);
    EXPECT_EQ(channel_count, 40);
    for (int v = 0; v < 32; ++v) EXPECT_GT(render_voices[v].pos, 0u) << v;
}

} // namespace
