// The desktop's line cut as the pure decision it is: seconds of frame counts, or a clock and
// frame costs of the test's choosing, in; the lines to draw out.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shell/desktop.h"

namespace {

struct pace_case {
    const char* name;
    desktop_pace before;
    int frames; // in the second just counted
    int box;
    bool keep_size;
    int lines;    // after it
    int cut_from; // after it: the trial pending, 0 for none
    int hold;     // after it
};

TEST(Pace, one_second_decides_by_the_rules) {
    // clang-format off
    const pace_case cases[] = {
        {"one slow second is not enough", {.lines = 2160, .slow = 0}, 20, 2160, false, 2160, 0, 0},
        {"the second slow second cuts, aiming at 36 fps", {.lines = 2160, .slow = 1}, 20, 2160, false,
         1608, 2160, 0},
        {"never under 480 lines", {.lines = 600, .slow = 1}, 5, 2160, false, 480, 600, 0},
        {"a box under 480 lines is never cut", {.lines = 400, .slow = 1}, 5, 400, false, 400, 0, 0},
        {"keep-size never cuts", {.lines = 2160, .slow = 5}, 5, 2160, true, 2160, 0, 0},
        {"no cut while held off", {.lines = 2160, .slow = 1, .hold = 3}, 20, 2160, false, 2160, 0, 2},
        {"a cut that gains as the pixels say is kept", {.lines = 1610, .cut_from = 2160, .cut_frames = 20},
         34, 2160, false, 1610, 0, 0},
        {"a cut that gains under a tenth is taken back", {.lines = 1610, .cut_from = 2160, .cut_frames = 20},
         21, 2160, false, 2160, 0, 10},
        {"a tenth within a count's noise is taken back", {.lines = 972, .cut_from = 1080, .cut_frames = 8},
         9, 1080, false, 1080, 0, 10},
        {"under half the pixels' gain is the screen's size", {.lines = 1080, .cut_from = 2160, .cut_frames = 12},
         20, 2160, false, 2160, 0, 10},
        {"three fast seconds raise by a seventh", {.lines = 700, .fast = 2}, 50, 1080, false, 800, 0, 0},
        {"two fast seconds do not", {.lines = 700, .fast = 1}, 50, 1080, false, 700, 0, 0},
        {"a raise stops at the box", {.lines = 1000, .fast = 2}, 50, 1080, false, 1080, 0, 0},
        {"an odd box is drawn at its height", {.lines = 601}, 60, 601, false, 601, 0, 0},
        {"a raise reaches an odd box whole", {.lines = 560, .fast = 2}, 60, 601, false, 601, 0, 0},
        {"lines over the box (a new size) are the box's", {.lines = 1080}, 60, 600, false, 600, 0, 0},
    };
    // clang-format on
    for (const pace_case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_pace p = c.before;
        desktop_pace_second(p, c.frames, c.box, c.keep_size);
        EXPECT_EQ(p.lines, c.lines);
        EXPECT_EQ(p.cut_from, c.cut_from);
        EXPECT_EQ(p.hold, c.hold);
    }
}

// Frames whose cost is fixed_ms plus pixel_ms at the box's full lines, scaled by the pixels
// drawn; the clock is the sum of the costs. The lines drawn at the end of each second.
std::vector<int> lines_over(int seconds, int box, double fixed_ms, double pixel_ms) {
    pace_window_state window;
    desktop_pace pace;
    pace.lines = box;
    std::vector<int> each;
    double now = 0.0;
    while (static_cast<int>(each.size()) < seconds) {
        const double share =
            static_cast<double>(pace.lines) * pace.lines / (static_cast<double>(box) * box);
        now += fixed_ms + pixel_ms * share;
        if (desktop_pace_frame(window, pace, static_cast<std::uint32_t>(now), box, false))
            each.push_back(pace.lines);
    }
    return each;
}

TEST(Pace, a_cost_in_the_pixels_is_cut_until_the_rate_holds) {
    // 4K at 12 fps, nearly all of it in the pixels.
    const std::vector<int> lines = lines_over(20, 2160, 3.0, 80.0);
    EXPECT_LT(lines.back(), 2160);
    EXPECT_GE(lines.back(), 480);
    const double share = static_cast<double>(lines.back()) * lines.back() / (2160.0 * 2160.0);
    EXPECT_GE(1000.0 / (3.0 + 80.0 * share), 30.0) << lines.back() << " lines";
}

TEST(Pace, a_cost_in_the_screen_size_keeps_the_box_but_for_a_trial_each_ten_seconds) {
    // 15 fps whatever the lines: every cut is taken back, then held off.
    const std::vector<int> lines = lines_over(40, 2160, 65.0, 2.0);
    int cut_seconds = 0;
    for (int l : lines) cut_seconds += l < 2160;
    EXPECT_LE(cut_seconds, 4) << "a cut that gains nothing was kept";
    EXPECT_GE(cut_seconds, 2) << "no cut was tried again after the hold";
}

TEST(Pace, time_to_spare_raises_a_seventh_at_a_time_to_the_box) {
    pace_window_state window;
    desktop_pace pace;
    pace.lines = 480;
    std::vector<int> raises = {480};
    std::uint32_t now = 0;
    for (int frame = 0; frame < 60 * 100; ++frame) {
        now += 10; // 100 fps
        desktop_pace_frame(window, pace, now, 1080, false);
        if (pace.lines != raises.back()) raises.push_back(pace.lines);
    }
    ASSERT_GE(raises.size(), 3u);
    for (std::size_t i = 1; i < raises.size(); ++i) {
        const int step = raises[i - 1] / 7;
        const int want = raises[i - 1] + step >= 1080 ? 1080 : (raises[i - 1] + step) & ~1;
        EXPECT_EQ(raises[i], want) << "raise " << i;
    }
    EXPECT_EQ(raises.back(), 1080);
}

} // namespace

// A new size during a cut's trial: the trial is dropped, and nothing brings the old size's
// lines back into the new box.
TEST(Pace, a_new_size_starts_the_cut_afresh) {
    desktop_set_size(1920, 1080);
    ASSERT_EQ(desktop.lines, 1080);
    std::uint32_t now = 0;
    auto frames_for = [&](int seconds, int fps) {
        for (int f = 0; f < seconds * fps; ++f) desktop_frame_done(now += 1000 / fps);
    };
    frames_for(3, 10); // slow, slow, then a cut on trial
    ASSERT_LT(desktop.lines, 1080) << "no cut was tried";
    desktop_set_size(800, 600);
    EXPECT_EQ(desktop.lines, 600);
    frames_for(1, 10); // the second that would have decided the old trial
    EXPECT_LE(desktop.lines, 600);
    // The new size gets a trial of its own, not the old trial's ten seconds held off.
    frames_for(2, 10);
    EXPECT_EQ(desktop.lines, 480);
    desktop = {};
}
