// The run's step in-process: real SDL (its dummy video driver) for the event queue, the frames
// drawn for real in an offscreen Mesa context, the song position put where a run would have it.

#include <gtest/gtest.h>

#include <SDL.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/offscreen.h"
#include "common/scene_textures.h"
#include "player/music.h"
#include "shell/desktop.h"
#include "shell/frame.h"
#include "shell/step.h"

// Mesa keeps a few blocks of its own beyond the context's end; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOSMesa.so\n";
}

namespace {

void seek(int songpos) {
    // -37 is position -1, row 63: before the first row.
    if (songpos < 0)
        music_seek(-1, 63);
    else
        music_seek(songpos / 100, songpos % 100);
}

SDL_Event event_of(Uint8 type) {
    SDL_Event e{};
    e.type = type;
    switch (type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        e.key.keysym.sym = SDLK_SPACE;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = 10;
        e.button.y = 10;
        break;
    case SDL_MOUSEMOTION:
        e.motion.x = 20;
        e.motion.y = 30;
        e.motion.xrel = 5;
        break;
    default:
        break;
    }
    return e;
}

class Step : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        have_sdl = SDL_Init(SDL_INIT_VIDEO) == 0 && SDL_SetVideoMode(64, 48, 32, 0) != nullptr;
        // The frames draw into Mesa's context, which stays current past SDL's set-up.
        have_gl = offscreen_open() == 1;
        if (have_gl) scene_textures_load(ZARIMO_SOURCE_DIR);
    }
    static void TearDownTestSuite() {
        offscreen_close();
        SDL_Quit();
    }
    void SetUp() override {
        if (!have_sdl || !have_gl) GTEST_SKIP() << "no SDL dummy display or no offscreen GL";
        flush_events();
        beat_pulse_reset();
    }
    void TearDown() override { music_seek(0, 0); }

    static void flush_events() {
        SDL_Event e;
        while (SDL_PollEvent(&e) > 0) {
        }
    }

    // A run past its wait, at t = 0 from now = 1000 ms.
    static demo_run running_run() {
        demo_run run;
        run_begin(run, 1000);
        seek(0);
        run_step(run, 1000);
        return run;
    }

    static inline bool have_sdl = false;
    static inline bool have_gl = false;
};

TEST_F(Step, events_that_end_the_demo) {
    struct event_case {
        const char* name;
        Uint8 type;
        bool stops;
    };
    const event_case cases[] = {
        {.name = "key press", .type = SDL_KEYDOWN, .stops = true},
        {.name = "mouse button press", .type = SDL_MOUSEBUTTONDOWN, .stops = true},
        {.name = "window close", .type = SDL_QUIT, .stops = true},
        {.name = "key release", .type = SDL_KEYUP, .stops = false},
        {.name = "mouse button release", .type = SDL_MOUSEBUTTONUP, .stops = false},
        {.name = "mouse motion", .type = SDL_MOUSEMOTION, .stops = false},
        {.name = "focus change", .type = SDL_ACTIVEEVENT, .stops = false},
    };
    for (const event_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Through a frame of the real step: the event ends the run after the frame, or not.
        demo_run run = running_run();
        ASSERT_EQ(run.phase, run_phase::running);
        seek(500);
        SDL_Event e = event_of(c.type);
        ASSERT_EQ(SDL_PushEvent(&e), 0) << SDL_GetError();
        run_step(run, 1500);
        EXPECT_EQ(run.phase, c.stops ? run_phase::ended : run_phase::running);
        EXPECT_EQ(run.status, 0);
        // The queue was drained either way.
        SDL_Event left;
        EXPECT_EQ(SDL_PollEvent(&left), 0);
    }
}

// What a viewer presses without meaning to stop: modifiers and lock keys alone, the window
// manager's chords, media and volume keys (SDL has no name for them), the wheel, the right
// button.
TEST(StopEvent, only_deliberate_keys_and_buttons_stop) {
    struct key_case {
        const char* name;
        SDLKey sym;
        SDLMod mod;
        bool stops;
    };
    const key_case keys[] = {
        {"space", SDLK_SPACE, KMOD_NONE, true},
        {"escape", SDLK_ESCAPE, KMOD_NONE, true},
        {"q with shift", SDLK_q, KMOD_LSHIFT, true},
        {"c with ctrl", SDLK_c, KMOD_LCTRL, true},
        {"lone left shift", SDLK_LSHIFT, KMOD_NONE, false},
        {"lone right ctrl", SDLK_RCTRL, KMOD_NONE, false},
        {"lone left alt", SDLK_LALT, KMOD_NONE, false},
        {"lone super", SDLK_LSUPER, KMOD_NONE, false},
        {"caps lock", SDLK_CAPSLOCK, KMOD_NONE, false},
        {"alt+tab", SDLK_TAB, KMOD_LALT, false},
        {"alt+f4 is the window manager's close", SDLK_F4, KMOD_RALT, false},
        {"media or volume key", SDLK_UNKNOWN, KMOD_NONE, false},
    };
    for (const key_case& c : keys) {
        SCOPED_TRACE(c.name);
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = c.sym;
        e.key.keysym.mod = c.mod;
        EXPECT_EQ(run_stop_event(e), c.stops);
    }
    struct button_case {
        const char* name;
        Uint8 button;
        bool stops;
    };
    const button_case buttons[] = {
        {"left", SDL_BUTTON_LEFT, true},
        {"middle", SDL_BUTTON_MIDDLE, true},
        {"right", SDL_BUTTON_RIGHT, false},
        {"wheel up", SDL_BUTTON_WHEELUP, false},
        {"wheel down", SDL_BUTTON_WHEELDOWN, false},
    };
    for (const button_case& c : buttons) {
        SCOPED_TRACE(c.name);
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.state = SDL_PRESSED;
        e.button.button = c.button;
        EXPECT_EQ(run_stop_event(e), c.stops);
    }
}

TEST_F(Step, end_rule_over_frames_of_positions) {
    struct end_case {
        const char* name;
        std::vector<int> positions; // one frame at each
        int ending_frame;           // index of the frame that ends the run, -1 for none
    };
    const end_case cases[] = {
        {.name = "1549 goes on", .positions = {1500, 1548, 1549}, .ending_frame = -1},
        {.name = "1550 ends", .positions = {1540, 1549, 1550}, .ending_frame = 2},
        {.name = "any later order ends", .positions = {1463, 1600}, .ending_frame = 1},
        // Starved to a frame every few seconds: 1550 to 1563 never seen, the song wrapped.
        {.name = "wrap after order 15 ends",
         .positions = {1420, 1512, 1545, 1004},
         .ending_frame = 3},
        {.name = "wrap from the first row of order 15 ends",
         .positions = {1463, 1500, 1300},
         .ending_frame = 2},
        // Going back earlier in the song is not its end.
        {.name = "back without order 15 goes on",
         .positions = {900, 1440, 1020, 1100},
         .ending_frame = -1},
        {.name = "same position twice goes on",
         .positions = {1530, 1530, 1531},
         .ending_frame = -1},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        demo_run run = running_run();
        int ended_at = -1;
        for (std::size_t i = 0; i < c.positions.size() && ended_at < 0; ++i) {
            seek(c.positions[i]);
            run_step(run, 2000 + 100 * static_cast<std::uint32_t>(i));
            if (run.phase == run_phase::ended) ended_at = static_cast<int>(i);
        }
        EXPECT_EQ(ended_at, c.ending_frame);
        EXPECT_EQ(run.status, 0);
    }
}

TEST_F(Step, wait_takes_the_first_row_as_time_zero) {
    demo_run run;
    run_begin(run, 5000);
    seek(-37);
    run_step(run, 5010);
    EXPECT_EQ(run.phase, run_phase::waiting);
    seek(0);
    run_step(run, 5300);
    EXPECT_EQ(run.phase, run_phase::running);
    EXPECT_EQ(run.start_ticks, 5300u);
    // The opening stamps its mark with the first frame's t.
    EXPECT_EQ(run.timeline.title_gallery_finale_start, 0.0f);
    seek(3);
    run_step(run, 5800);
    EXPECT_EQ(run.timeline.title_gallery_finale_start, 0.5f);
}

TEST_F(Step, wait_gives_up_with_one_line_and_status_one) {
    demo_run run;
    run_begin(run, 100);
    seek(10000); // a song that never comes back to its first orders
    testing::internal::CaptureStderr();
    run_step(run, 100 + run_first_row_timeout_ms - 1);
    const std::string before = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.phase, run_phase::waiting);
    EXPECT_EQ(before, "");
    testing::internal::CaptureStderr();
    run_step(run, 100 + run_first_row_timeout_ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.phase, run_phase::ended);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(err, run_no_first_row_message);
    EXPECT_EQ(err, "The song never reached its first row\n");
}

TEST_F(Step, wait_ends_on_the_same_requests_as_the_frames) {
    for (Uint8 type : {SDL_KEYDOWN, SDL_MOUSEBUTTONDOWN, SDL_QUIT}) {
        SCOPED_TRACE(static_cast<int>(type));
        demo_run run;
        run_begin(run, 0);
        seek(-37);
        SDL_Event e = event_of(type);
        ASSERT_EQ(SDL_PushEvent(&e), 0);
        run_step(run, 10);
        EXPECT_EQ(run.phase, run_phase::ended);
        EXPECT_EQ(run.status, 0);
    }
    // Motion does not.
    demo_run run;
    run_begin(run, 0);
    seek(-37);
    SDL_Event e = event_of(SDL_MOUSEMOTION);
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    run_step(run, 10);
    EXPECT_EQ(run.phase, run_phase::waiting);
}

} // namespace

namespace {

// One frame through the desktop's hooks at the given lines in the 640 x 480 box, read back
// from the box as grey levels.
std::vector<int> desktop_frame_at(int lines) {
    desktop.width = 640;
    desktop.height = 480;
    desktop.box = {0, 0, 640, 480};
    desktop.lines = lines;
    beat_pulse_reset();
    timeline_state state;
    desktop_before_draw();
    (void)frame_draw(20.0f, state);
    desktop_before_swap();
    std::vector<unsigned char> rgba(640 * 480 * 4);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<int> grey(640 * 480);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = (rgba[4 * i] + rgba[4 * i + 1] + rgba[4 * i + 2]) / 3;
    return grey;
}

} // namespace

// The picture drawn with fewer lines is the same picture, only softer: drawn 4:3 in the
// buffer's corner and scaled into the box, not squeezed into another shape.
TEST_F(Step, a_cut_frame_keeps_the_pictures_shape) {
    seek(250); // the shards: outlines over the whole box
    const std::vector<int> full = desktop_frame_at(480);
    const std::vector<int> cut = desktop_frame_at(360);
    const std::vector<int> half = desktop_frame_at(240);
    double lit = 0.0;
    for (int v : full) lit += v > 0;
    ASSERT_GT(lit, 640.0 * 480.0 * 0.05) << "the scene drew almost nothing";
    // Sharpness across the rows against sharpness down the columns: scaling up blurs both
    // alike, a picture drawn in another shape and stretched back blurs one far more.
    auto across_over_down = [](const std::vector<int>& g) {
        double across = 0.0, down = 0.0;
        for (int y = 0; y + 1 < 480; ++y)
            for (int x = 0; x + 1 < 640; ++x) {
                across += std::abs(g[y * 640 + x + 1] - g[y * 640 + x]);
                down += std::abs(g[(y + 1) * 640 + x] - g[y * 640 + x]);
            }
        return across / down;
    };
    const double shape = across_over_down(full);
    EXPECT_NEAR(across_over_down(cut) / shape, 1.0, 0.05);
    EXPECT_NEAR(across_over_down(half) / shape, 1.0, 0.05);
    desktop = {};
}
