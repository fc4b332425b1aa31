// The timeline drawn for real in an offscreen Mesa context, through the demo's own frame
// set-up: every scene draws, leaves the matrix stacks as it found them, and hands its marks
// and the credits' black on as the run goes.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "common/offscreen.h"
#include "common/scene_textures.h"
#include "player/music.h"
#include "shell/frame.h"
#include "shell/timeline.h"

// Mesa keeps a few blocks of its own beyond the context's end; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOSMesa.so\n";
}

namespace {

constexpr float row_seconds = 0.12f; // speed 6 at tempo 125
constexpr int idle_age = 999999;

unsigned char pixels[offscreen_bytes];

void seek(int songpos) {
    music_seek(songpos / 100, songpos % 100);
}

// Song time of a position in a song whose orders all run 64 rows.
float time_of(int songpos) {
    return static_cast<float>(songpos / 100 * 64 + songpos % 100) * row_seconds;
}

// Share of pixels that are not black.
double lit_share() {
    offscreen_read(pixels);
    std::size_t lit = 0;
    for (std::size_t i = 0; i < offscreen_bytes; i += 4) {
        if (pixels[i] > 8 || pixels[i + 1] > 8 || pixels[i + 2] > 8) ++lit;
    }
    return static_cast<double>(lit) / (offscreen_bytes / 4);
}

int stack_depth(GLenum which) {
    GLint depth = 0;
    glGetIntegerv(which, &depth);
    return depth;
}

const char* scene_at(int songpos) {
    if (songpos < 100) return "opening";
    if (songpos < 200) return "title";
    if (songpos < 300) return "shards";
    if (songpos < 600) return "gallery";
    if (songpos < 900) return "swirl";
    if (songpos < 1200) return "greetings";
    if (songpos < 1500) return "finale";
    return "credits";
}

class Render : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        have_context = offscreen_open() == 1;
        if (!have_context) return;
        // The checks hold for the real pictures and for the stand-ins alike.
        const bool real_data = scene_textures_load(ZARIMO_SOURCE_DIR);
        std::printf("textures: %s\n", real_data ? "data/" : "stand-ins (data/ incomplete)");
    }
    static void TearDownTestSuite() { offscreen_close(); }
    void SetUp() override {
        if (!have_context) GTEST_SKIP() << "no offscreen GL context";
        beat_pulse_reset();
        for (auto& age : sample_age) age.store(idle_age);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override { music_seek(0, 0); }

    // One frame of the demo at the position, checked for a balanced, error-free draw.
    bool frame(int songpos, float t) {
        seek(songpos);
        const int modelview = stack_depth(GL_MODELVIEW_STACK_DEPTH);
        const int projection = stack_depth(GL_PROJECTION_STACK_DEPTH);
        const bool done = frame_draw(t, state);
        EXPECT_EQ(stack_depth(GL_MODELVIEW_STACK_DEPTH), modelview) << songpos;
        EXPECT_EQ(stack_depth(GL_PROJECTION_STACK_DEPTH), projection) << songpos;
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW) << songpos;
        // An unbalanced pop at the bottom of the stack leaves the depth alone but not this.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << songpos;
        return done;
    }

    static inline bool have_context = false;
    timeline_state state;
};

TEST_F(Render, whole_song_draws_every_scene) {
    // The song played through at a frame every two rows, kick (18) every four rows and clap
    // (19) on every eighth, so the scene starts, pulses and the credits' black are handed on as in
    // a run.
    struct scene_tally {
        const char* name;
        int frames = 0;
        int dark_frames = 0;
    };
    std::vector<scene_tally> tally;
    for (int order = 0; order <= 15; ++order) {
        for (int row = 0; row < 64; row += 2) {
            const int p = order * 100 + row;
            const float t = time_of(p);
            sample_age[18].store(row % 4 == 0 ? 0 : 12);
            sample_age[19].store(row % 8 == 0 ? 0 : 12);
            const bool done = frame(p, t);
            EXPECT_EQ(done, p > 1549) << p;

            const char* name = scene_at(p);
            if (tally.empty() || tally.back().name != name) tally.push_back({name});
            ++tally.back().frames;
            // The opening's lines start far out at the sides and need a moment to swing in.
            if (lit_share() < 0.002 && !(p < 100 && t < 1.0f)) ++tally.back().dark_frames;
        }
    }
    ASSERT_EQ(tally.size(), 8u);
    for (const scene_tally& s : tally) {
        SCOPED_TRACE(s.name);
        EXPECT_GT(s.frames, 0);
        EXPECT_EQ(s.dark_frames, 0);
    }
    EXPECT_TRUE(state.credits_on_black);
}

TEST_F(Render, balanced_at_the_window_boundaries) {
    // Each scene's first and last row and the positions no scene expects.
    constexpr int positions[] = {0,    60,   61,   63,   99,   100,  163,  199, 200, 263,
                                 299,  300,  599,  600,  763,  800,  863,  899, 900, 1163,
                                 1199, 1200, 1499, 1500, 1549, 1550, 9999, -37};
    float t = 0.0f;
    for (int p : positions) {
        t += 0.3f;
        frame(p, t);
    }
}

TEST_F(Render, opening_zoom_takes_its_start_on_the_first_frame_above_60) {
    frame(60, 3.0f);
    EXPECT_EQ(state.shards_swirl_start, 0.0f);
    EXPECT_EQ(state.title_gallery_finale_start, 3.0f);
    frame(61, 3.1f);
    EXPECT_EQ(state.shards_swirl_start, 3.1f);
    frame(62, 3.2f);
    EXPECT_EQ(state.shards_swirl_start, 3.1f);
    EXPECT_EQ(state.title_gallery_finale_start, 3.2f);
}

TEST_F(Render, scenes_stamp_their_marks) {
    struct mark_case {
        int songpos;
        bool stamps_shards_swirl;
        bool stamps_title_gallery_finale;
    };
    constexpr mark_case cases[] = {
        {30, false, true},  {150, true, false},  {250, false, true},   {450, true, false},
        {650, false, true}, {1000, false, true}, {1300, false, false}, {1520, false, false},
    };
    for (const mark_case& c : cases) {
        SCOPED_TRACE(c.songpos);
        state = timeline_state{};
        state.shards_swirl_start = 1.0f;
        state.title_gallery_finale_start = 2.0f;
        frame(c.songpos, 40.0f);
        EXPECT_EQ(state.shards_swirl_start, c.stamps_shards_swirl ? 40.0f : 1.0f);
        EXPECT_EQ(state.title_gallery_finale_start, c.stamps_title_gallery_finale ? 40.0f : 2.0f);
    }
}

TEST_F(Render, gallery_takes_its_step_and_captures_kicks) {
    sample_age[18].store(3);
    frame(450, 30.0f);
    EXPECT_EQ(state.name_index, 5);
    EXPECT_EQ(state.back_picture, 4);
    EXPECT_FLOAT_EQ(state.figure_x, 0.6f);
    EXPECT_FLOAT_EQ(state.figure_y, -0.7f);
    EXPECT_EQ(state.kick_time, 30.0f);
    EXPECT_EQ(state.slide, 4.0f);
    // Other scenes leave the gallery's state alone.
    frame(650, 31.0f);
    EXPECT_EQ(state.kick_time, 30.0f);
    EXPECT_EQ(state.name_index, 5);
}

TEST_F(Render, black_only_from_the_credits_on) {
    const float pulse_top = 0.1645f; // pi^2 / 60: sample 18's pulse at its highest
    // A full pulse before position 1500 sets nothing.
    sample_age[18].store(0);
    frame(1450, 100.0f);
    sample_age[18].store(idle_age);
    frame(1451, 100.0f + pulse_top);
    EXPECT_FALSE(state.credits_on_black);

    // In the credits, no pulse yet: the picture still stands behind the names.
    frame(1500, 110.0f);
    EXPECT_FALSE(state.credits_on_black);
    const double before = lit_share();
    EXPECT_GT(before, 0.5);

    // The pulse's rise passes 0.5: the credits turn black and stay so.
    sample_age[18].store(0);
    frame(1502, 111.0f);
    sample_age[18].store(idle_age);
    frame(1503, 111.05f);
    EXPECT_TRUE(state.credits_on_black);
    frame(1530, 114.0f);
    EXPECT_TRUE(state.credits_on_black);
    // Black behind the far star rings and the four names.
    EXPECT_LT(lit_share(), 0.2);
}

} // namespace
