// beat_pulse: triggers from the sample counters, the pulse shape and its rates.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "player/music.h"
#include "shell/timeline.h"

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr int idle_age = 999999;
constexpr float tick = 0.02f; // one replayer tick at tempo 125

class BeatPulse : public ::testing::Test {
  protected:
    void SetUp() override {
        beat_pulse_reset();
        for (auto& age : sample_age) age.store(idle_age);
    }
    void TearDown() override { SetUp(); }
};

// A frame-by-frame run in which the given sample is marked at the trigger times; the counter
// ages one per tick as the player's would. Returns how many pulses reached their top.
int count_pulse_tops(int sample, std::initializer_list<float> triggers, float from, float to) {
    constexpr float frame = 1.0f / 100.0f;
    int tops = 0;
    bool high = false;
    for (int f = 0;; ++f) {
        const float t = from + frame * static_cast<float>(f);
        if (t > to) break;
        int age = idle_age;
        for (float at : triggers) {
            if (t >= at) age = static_cast<int>((t - at) / tick);
        }
        sample_age[sample].store(age);
        const float v = beat_pulse(sample, t);
        if (v > 0.95f && !high) ++tops;
        high = v > 0.95f;
    }
    return tops;
}

TEST_F(BeatPulse, rises_from_the_songs_start_before_any_trigger) {
    // Idle pulses still measure from the stored start 0.0.
    for (float t : {0.0f, 0.01f, 0.1f, 0.3f, 0.6f}) {
        EXPECT_FLOAT_EQ(beat_pulse(18, t), std::sin(std::sqrt(15.0f * t))) << t;
    }
    EXPECT_EQ(beat_pulse(18, 0.66f), 0.0f);
    EXPECT_EQ(beat_pulse(18, 5.0f), 0.0f);
}

TEST_F(BeatPulse, rate_of_each_sample) {
    struct rate_case {
        int sample;
        float k;
    };
    for (const rate_case c : {rate_case{18, 15.0f}, rate_case{19, 80.0f}}) {
        SCOPED_TRACE(c.sample);
        beat_pulse_reset();
        const float t0 = 20.0f;
        sample_age[c.sample].store(0);
        EXPECT_EQ(beat_pulse(c.sample, t0), 0.0f); // starts at the bottom
        sample_age[c.sample].store(idle_age);
        const float top = pi * pi / (4.0f * c.k);
        EXPECT_NEAR(beat_pulse(c.sample, t0 + top), 1.0f, 1e-4f);
        EXPECT_NEAR(beat_pulse(c.sample, t0 + 2.0f * top), std::sin(std::sqrt(2.0f * top * c.k)),
                    1e-4f);
        // Ended a little before pi^2 / k.
        EXPECT_EQ(beat_pulse(c.sample, t0 + pi * pi / c.k + 0.001f), 0.0f);
        EXPECT_EQ(beat_pulse(c.sample, t0 + 1.0f), 0.0f);
    }
}

TEST_F(BeatPulse, triggers_at_counter_five_or_less_signed) {
    struct age_case {
        int age;
        bool triggers;
    };
    for (const age_case c : {age_case{-1, true},
                             {0, true},
                             {5, true},
                             {6, false},
                             {idle_age, false},
                             {-2147483647 - 1, true}}) {
        SCOPED_TRACE(c.age);
        beat_pulse_reset();
        sample_age[18].store(c.age);
        beat_pulse(18, 30.0f);
        sample_age[18].store(idle_age);
        const float later = beat_pulse(18, 30.1f);
        if (c.triggers)
            EXPECT_NEAR(later, std::sin(std::sqrt(15.0f * 0.1f)), 1e-5f);
        else
            EXPECT_EQ(later, 0.0f);
    }
}

TEST_F(BeatPulse, second_trigger_during_a_pulse_is_ignored_on_eighteen_not_on_nineteen) {
    // 0.3 s apart: inside sample 18's pulse of 0.658 s, after sample 19's of 0.123 s.
    EXPECT_EQ(count_pulse_tops(18, {10.0f, 10.3f}, 9.0f, 12.0f), 1);
    beat_pulse_reset();
    EXPECT_EQ(count_pulse_tops(19, {10.0f, 10.3f}, 9.0f, 12.0f), 2);
}

TEST_F(BeatPulse, new_pulse_only_after_the_running_one_ended) {
    sample_age[18].store(0);
    beat_pulse(18, 40.0f);
    // Still marked while the pulse runs: no restart.
    EXPECT_NEAR(beat_pulse(18, 40.5f), std::sin(std::sqrt(15.0f * 0.5f)), 1e-5f);
    // The call that finds the pulse over returns 0; the next one starts again.
    EXPECT_EQ(beat_pulse(18, 40.7f), 0.0f);
    EXPECT_EQ(beat_pulse(18, 40.8f), 0.0f);
    EXPECT_NEAR(beat_pulse(18, 40.9f), std::sin(std::sqrt(15.0f * 0.1f)), 1e-5f);
}

TEST_F(BeatPulse, other_samples_give_zero_and_leave_the_pulses_alone) {
    for (int s : {-1, 0, 1, 17, 20, 31, 32, 1000}) {
        if (s >= 0 && s < 32) sample_age[s].store(0);
        EXPECT_EQ(beat_pulse(s, 0.1f), 0.0f) << s;
        EXPECT_EQ(beat_pulse(s, 50.0f), 0.0f) << s;
    }
    // 18 and 19 still idle, measured from 0.0.
    EXPECT_FLOAT_EQ(beat_pulse(18, 0.2f), std::sin(std::sqrt(15.0f * 0.2f)));
    EXPECT_FLOAT_EQ(beat_pulse(19, 0.1f), std::sin(std::sqrt(80.0f * 0.1f)));
}

TEST_F(BeatPulse, all_calls_with_one_frame_time_agree) {
    // A trigger that lands between two calls of one frame must not split the frame's value:
    // the song's first moments pulse without any trigger, and a trigger would restart at 0.
    const float t = 0.1f;
    const float first = beat_pulse(18, t);
    EXPECT_GT(first, 0.5f);
    sample_age[18].store(0);
    EXPECT_EQ(beat_pulse(18, t), first);
    EXPECT_EQ(beat_pulse(18, t), first);
    // The next frame sees the trigger.
    EXPECT_EQ(beat_pulse(18, 0.12f), 0.0f);
    EXPECT_NEAR(beat_pulse(18, 0.22f), std::sin(std::sqrt(15.0f * 0.1f)), 1e-5f);
}

TEST_F(BeatPulse, reset_returns_to_idle) {
    sample_age[19].store(0);
    beat_pulse(19, 60.0f);
    sample_age[19].store(idle_age);
    beat_pulse_reset();
    EXPECT_FLOAT_EQ(beat_pulse(19, 0.05f), std::sin(std::sqrt(80.0f * 0.05f)));
    EXPECT_EQ(beat_pulse(19, 60.05f), 0.0f);
}

} // namespace
