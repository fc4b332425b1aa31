// What the timeline decides from the song position and the kick counter alone: the gallery's
// steps and kick capture, the greeting index and the finale's star grid.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "player/music.h"
#include "shell/timeline.h"
#include "shell/timeline_internal.h"

namespace {

// Splits a position written as order x 100 + row, so 431 seeks to order 4, row 31.
void seek(int songpos) {
    music_seek(songpos / 100, songpos % 100);
}

// The tests share process-wide state: the beat pulse, the sample counters and the song position.
// Setting every counter to 999999 means no kick looks recent until a test stores a small age
// itself.
class Schedule : public ::testing::Test {
  protected:
    void SetUp() override {
        beat_pulse_reset();
        for (auto& age : sample_age) age.store(999999);
    }
    void TearDown() override {
        // The same reset runs again afterwards, then the song is rewound, so neither a stored age
        // nor a late position leaks into the next test.
        SetUp();
        music_seek(0, 0);
    }
};

struct step_case {
    int songpos;
    int step; // -1: no step holds
};

// Every step's first and last position, and the positions just outside the gallery.
constexpr step_case step_cases[] = {
    {299, -1}, {300, 0}, {331, 0}, {332, 1},  {347, 1}, {348, 2},   {363, 2}, {400, 3},
    {431, 3},  {432, 4}, {447, 4}, {448, 5},  {463, 5}, {500, 6},   {531, 6}, {532, 7},
    {547, 7},  {548, 8}, {563, 8}, {600, -1}, {0, -1},  {1200, -1},
};

// The values one step must hold; name only labels a failure message and is not compared with
// anything.
struct step_values {
    const char* name;
    int name_index;
    int back_picture;
    float figure_x, figure_y, text_x, text_y;
};

// The order matters, since step_case::step indexes this table. From the second entry on,
// back_picture is the name_index of the entry before; the first has no predecessor and expects 10.
constexpr step_values steps[] = {
    {"simba", 0, 10, 0.6f, 0.8f, 2.0f, 1.5f},          {"duma", 1, 0, -0.9f, -0.7f, -1.0f, -1.5f},
    {"twiga", 2, 1, -0.9f, -0.7f, -1.0f, -1.5f},       {"nyati", 3, 2, -0.9f, 0.8f, -1.0f, 1.5f},
    {"ndovu", 4, 3, 0.6f, 0.8f, 2.0f, 1.5f},           {"heroe", 5, 4, 0.6f, -0.7f, 2.0f, -1.5f},
    {"nyani", 6, 5, 0.6f, -0.7f, 2.0f, -1.5f},         {"mamba", 7, 6, 0.6f, 0.8f, 2.0f, 1.5f},
    {"punda milia", 8, 7, -1.2f, -0.7f, -0.5f, -1.5f},
};

TEST_F(Schedule, gallery_step_at_its_boundaries) {
    for (const step_case& c : step_cases) {
        SCOPED_TRACE(c.songpos);
        seek(c.songpos);
        const gallery_step* step = gallery_find_step();
        if (c.step < 0) {
            EXPECT_EQ(step, nullptr);
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference step.
        ASSERT_NE(step, nullptr);
        const step_values& want = steps[c.step];
        EXPECT_EQ(step->name_index, want.name_index) << want.name;
        EXPECT_EQ(step->back_picture, want.back_picture);
        EXPECT_FLOAT_EQ(step->figure_x, want.figure_x);
        EXPECT_FLOAT_EQ(step->figure_y, want.figure_y);
        EXPECT_FLOAT_EQ(step->text_x, want.text_x);
        EXPECT_FLOAT_EQ(step->text_y, want.text_y);
    }
}

TEST_F(Schedule, before_the_first_row_no_step_holds) {
    music_seek(-1, 63); // what the player reports before its first tick
    // The row is added to a negative order: -1 x 100 + 63 = -37, which must not match a step.
    EXPECT_EQ(music_songpos(), -37);
    EXPECT_EQ(gallery_find_step(), nullptr);
}

TEST_F(Schedule, gallery_covers_every_row_of_orders_three_to_five) {
    // The back panel always shows the animal of the step before.
    int previous_name = -1;
    for (int p = 300; p <= 563; ++p) {
        // An order has rows 0 to 63, so numbers such as 364 to 399 are no real positions and are
        // skipped.
        if (p % 100 > 63) continue;
        seek(p);
        const gallery_step* step = gallery_find_step();
        ASSERT_NE(step, nullptr) << p;
        // A change of name_index marks a new step. It must be exactly one higher, so a skipped,
        // repeated or reordered step fails here.
        if (step->name_index != previous_name) {
            EXPECT_EQ(step->name_index, previous_name + 1) << p;
            EXPECT_EQ(step->back_picture, previous_name < 0 ? 10 : previous_name) << p;
            previous_name = step->name_index;
        }
    }
    EXPECT_EQ(previous_name, 8);
}

// Capture needs both a counter of at most 3 and a slide still above 0.5, hence the pair 0.51 and
// 0.5 at the same age.
TEST_F(Schedule, kick_capture_while_the_counter_is_three_or_less) {
    struct capture_case {
        int age;
        float slide_before;
        bool captured;
    };
    constexpr capture_case cases[] = {
        {3, 1.0f, true},       {0, 1.0f, true},  {-1, 1.0f, true}, {4, 1.0f, false},
        {999999, 1.0f, false}, {3, 0.51f, true}, {3, 0.5f, false}, {3, 0.2f, false},
    };
    for (const capture_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "age " << c.age << " slide " << c.slide_before);
        timeline_state s;
        s.slide = c.slide_before;
        s.kick_time = 30.0f;
        sample_age[18].store(c.age);
        gallery_slide(50.0f, s);
        EXPECT_EQ(s.kick_time, c.captured ? 50.0f : 30.0f);
        // A capture at 50 leaves no time since the kick, giving the full 4.0. Otherwise 50 - 30 =
        // 20 s have passed and the slide is 20 / 20 = 1.0, whatever slide_before was.
        EXPECT_FLOAT_EQ(s.slide, c.captured ? 4.0f : 1.0f);
    }
}

// The expected curve is 20 divided by the seconds since the kick, capped at 4: 10 s give 2.0, and
// 5 s or less give 4.0, zero included. The counters stay at 999999, so no call captures a new
// kick.
TEST_F(Schedule, slide_holds_for_five_seconds_then_falls) {
    struct slide_case {
        float since_kick;
        float slide;
    };
    constexpr slide_case cases[] = {{0.0f, 4.0f},  {1.0f, 4.0f},  {5.0f, 4.0f},
                                    {10.0f, 2.0f}, {20.0f, 1.0f}, {40.0f, 0.5f}};
    for (const slide_case& c : cases) {
        timeline_state s;
        s.kick_time = 7.0f;
        gallery_slide(7.0f + c.since_kick, s);
        EXPECT_FLOAT_EQ(s.slide, c.slide) << c.since_kick;
    }
}

TEST_F(Schedule, no_capture_once_the_slide_has_fallen_to_one_half) {
    // kick_time starts at 0.0, so the gallery's first frame near t = 23 s still captures.
    timeline_state s;
    sample_age[18].store(2);
    gallery_slide(23.0f, s);
    EXPECT_EQ(s.kick_time, 23.0f);
    // 40 s of silence bring the slide to 0.5; a kick then comes too late.
    sample_age[18].store(999999);
    gallery_slide(63.0f, s);
    EXPECT_FLOAT_EQ(s.slide, 0.5f);
    sample_age[18].store(0);
    // The capture test sees the 0.5 left by the previous call, so the order of these calls
    // matters. kick_time stays 23 and the slide goes on falling, 64 - 23 = 41 s after it.
    gallery_slide(64.0f, s);
    EXPECT_EQ(s.kick_time, 23.0f);
    EXPECT_FLOAT_EQ(s.slide, 20.0f / 41.0f);
}

// Each greeting lasts 26 position numbers from 900 on, gaps between orders included: 1004 gives
// 104 / 26 = 4. The index stops at 16, and positions before 900 also give 16, as does 4294967259,
// which is -37 as an unsigned number.
TEST_F(Schedule, greeting_index) {
    struct index_case {
        unsigned songpos;
        unsigned index;
    };
    constexpr index_case cases[] = {
        {900, 0},   {925, 0},   {926, 1},    {951, 1},   {952, 2},   {963, 2},
        {1000, 3},  {1003, 3},  {1004, 4},   {1029, 4},  {1030, 5},  {1055, 5},
        {1056, 6},  {1063, 6},  {1100, 7},   {1107, 7},  {1108, 8},  {1133, 8},
        {1134, 9},  {1159, 9},  {1160, 10},  {1163, 10}, {1199, 11}, {1315, 15},
        {1316, 16}, {1342, 16}, {99999, 16}, {899, 16},  {0, 16},    {4294967259u, 16},
    };
    for (const index_case& c : cases) EXPECT_EQ(greeting_index(c.songpos), c.index) << c.songpos;
}

TEST_F(Schedule, only_greetings_zero_to_ten_appear_in_the_song) {
    std::set<unsigned> shown;
    for (unsigned p = 900; p <= 1163; ++p) {
        if (p % 100 <= 63) shown.insert(greeting_index(p));
    }
    EXPECT_EQ(shown.size(), 11u);
    // Eleven distinct unsigned values with 10 as the largest can only be 0 to 10, so none is left
    // out.
    EXPECT_EQ(*shown.rbegin(), 10u);
}

TEST_F(Schedule, greetings_are_distinct_words_the_font_can_draw) {
    std::set<std::string> words;
    for (unsigned i = 0; i < greeting_count; ++i) {
        const char* w = greeting_text(i);
        ASSERT_NE(w, nullptr);
        const std::size_t n = std::strlen(w);
        EXPECT_GE(n, 3u) << w;
        EXPECT_LE(n, 11u) << w;
        for (std::size_t k = 0; k < n; ++k) EXPECT_TRUE(w[k] >= 'a' && w[k] <= 'z') << w;
        words.insert(w);
    }
    // The set drops duplicates, so its size equals greeting_count only when no word occurs twice.
    EXPECT_EQ(words.size(), greeting_count);
    // Out of range asks still land inside the table.
    EXPECT_STREQ(greeting_text(greeting_count), greeting_text(greeting_count - 1));
    EXPECT_STREQ(greeting_text(~0u), greeting_text(greeting_count - 1));
}

// In order 13 the grid grows by one every 16 rows, from 1: row 31 gives 31 / 16 + 1 = 2. It is 0
// in order 12 and jumps from 4 to 7 at order 14.
TEST_F(Schedule, star_grid_size_by_position) {
    struct grid_case {
        int songpos;
        int n;
    };
    constexpr grid_case cases[] = {
        {1200, 0}, {1263, 0}, {1300, 1}, {1315, 1}, {1316, 2}, {1331, 2}, {1332, 3}, {1347, 3},
        {1348, 4}, {1363, 4}, {1400, 7}, {1463, 7}, {1500, 7}, {1549, 7}, {1600, 7},
    };
    for (const grid_case& c : cases) {
        seek(c.songpos);
        EXPECT_EQ(finale_grid_size(), c.n) << c.songpos;
    }
}

} // namespace
