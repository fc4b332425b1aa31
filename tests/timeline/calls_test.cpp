// What each scene asks the drawing functions to draw, and where a viewer sees it: the timeline
// runs in a real GL context for its matrices, but the draw_* functions are recording stand-ins
// that note their name, arguments and matrices. The tables state what the scenes promise: at a
// position, these pictures, figures and texts in this order, on this side of the screen; these
// lines scroll at this speed; this pulse moves that figure by so much. A wrong speed, side,
// sample or offset shows as a fact broken, even where a rendered frame would still look close.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/offscreen.h"
#include "gfx/figures.h"
#include "gfx/model_matrix.h"
#include "gfx/picture.h"
#include "gfx/props.h"
#include "gfx/text.h"
#include "player/music.h"
#include "shell/frame.h"
#include "shell/timeline.h"

// LeakSanitizer looks this hook up by its plain C name, hence the extern "C". Leaks whose call
// stack passes through libOSMesa.so are left out of its report, so memory the Mesa library keeps
// does not fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOSMesa.so\n";
}

namespace {

// --- the recording stand-ins ------------------------------------------------------------------

struct draw_call {
    std::string name;
    std::vector<double> args; // numbers in argument order; the text of draw_text goes apart
    std::string text;
    mat4 modelview;
    mat4 projection;
};

// Shared by the draw functions below and the test, which clears it before a frame and reads it
// afterwards. The order of the entries is the order of the calls.
std::vector<draw_call> recorded;

mat4 gl_matrix(GLenum which) {
    GLfloat m[16];
    glGetFloatv(which, m);
    mat4 out;
    std::copy(m, m + 16, out.begin());
    return out;
}

void record(const char* name, std::vector<double> args, const char* text = "") {
    recorded.push_back({name, std::move(args), text, gl_matrix(GL_MODELVIEW_MATRIX),
                        gl_matrix(GL_PROJECTION_MATRIX)});
}

} // namespace

// This function and the ones below are defined outside the unnamed namespace: they need external
// linkage so that the timeline's calls to the functions declared in the gfx headers land here. The
// integer arguments are widened to double, which lets one vector hold any argument list.
void draw_text(const char* text, float t) {
    record("draw_text", {t}, text);
}
void draw_picture(float t, int index, float ripple) {
    record("draw_picture", {t, static_cast<double>(index), ripple});
}
void draw_iris(float r) {
    record("draw_iris", {r});
}
void draw_shards(float t, float brightness) {
    record("draw_shards", {t, brightness});
}
void draw_picture_ball(float t) {
    record("draw_picture_ball", {t});
}
void draw_swirl(float t, int arms, float width) {
    record("draw_swirl", {t, static_cast<double>(arms), width});
}
void draw_ring_tube(float t) {
    record("draw_ring_tube", {t});
}
void draw_star_rings(float t, int rings, int spin) {
    record("draw_star_rings", {t, static_cast<double>(rings), static_cast<double>(spin)});
}
void draw_star_grid(float t, int n, int rings) {
    record("draw_star_grid", {t, static_cast<double>(n), static_cast<double>(rings)});
}
void draw_spiral(float t) {
    record("draw_spiral", {t});
}

namespace {

constexpr int idle_age = 999999;
// Marks a pulse without an earlier trigger. It is compared with ==, which is exact here because
// the fields hold this same constant or a positive time.
constexpr float never = -1.0f;

// One frame: where the song is, the time, the state the earlier frames left, and the samples
// heard before it.
struct frame_case {
    const char* what;
    int songpos;
    float t;
    float shards_swirl_start = 0.0f;
    float title_gallery_finale_start = 0.0f;
    bool credits_on_black = false;
    // The value the previous frame left behind. The gallery tests it before working out the new
    // one, so it decides whether a kick may be captured.
    float slide = 1.0f;
    float kick_time = 0.0f;
    int age18 = idle_age;    // sample 18's counter during the frame
    float kick18_at = never; // an earlier trigger of sample 18 that started its pulse
    float clap19_at = never; // the same for sample 19
};

std::vector<draw_call> draw(const frame_case& c, timeline_state* after = nullptr) {
    beat_pulse_reset();
    for (auto& age : sample_age) age.store(idle_age);
    // The pulses heard before this frame.
    if (c.kick18_at != never) {
        sample_age[kick_sample].store(0);
        beat_pulse(kick_sample, c.kick18_at);
    }
    if (c.clap19_at != never) {
        sample_age[snare_sample].store(0);
        beat_pulse(snare_sample, c.clap19_at);
    }
    sample_age[kick_sample].store(c.age18);
    sample_age[snare_sample].store(idle_age);

    timeline_state state;
    state.shards_swirl_start = c.shards_swirl_start;
    state.title_gallery_finale_start = c.title_gallery_finale_start;
    state.credits_on_black = c.credits_on_black;
    state.slide = c.slide;
    state.kick_time = c.kick_time;
    music_seek(c.songpos / 100, c.songpos % 100);
    recorded.clear();
    frame_draw(c.t, state);
    if (after) *after = state;
    return recorded;
}

// The call as a reader names it: the function and the arguments that pick what is drawn.
std::string label(const draw_call& c) {
    char number[32];
    auto arg = [&](int k) {
        std::snprintf(number, sizeof number, " %g", c.args[k]);
        return std::string(number);
    };
    const std::string& n = c.name;
    if (n == "draw_text") return "text " + c.text;
    if (n == "draw_picture") return "picture" + arg(1);
    if (n == "draw_iris") {
        std::snprintf(number, sizeof number, "iris %.2f", c.args[0]);
        return number;
    }
    if (n == "draw_shards") return "shards";
    if (n == "draw_picture_ball") return "ball";
    if (n == "draw_swirl") return "swirl" + arg(1);
    if (n == "draw_ring_tube") return "ring tube";
    if (n == "draw_star_rings") return "star rings" + arg(1) + arg(2);
    if (n == "draw_star_grid") return "star grid" + arg(1);
    if (n == "draw_spiral") return "spiral";
    return n;
}

// Where the call's origin is in front of the camera (eye space) and on the screen (-1 to 1).
struct spot {
    double x, y, z; // eye space
    double sx, sy;  // normalised device coordinates
};

spot spot_of(const draw_call& c) {
    const mat4& m = c.modelview;
    const mat4& p = c.projection;
    const double x = m[12], y = m[13], z = m[14];
    const double cx = p[0] * x + p[4] * y + p[8] * z + p[12];
    const double cy = p[1] * x + p[5] * y + p[9] * z + p[13];
    const double cw = p[3] * x + p[7] * y + p[11] * z + p[15];
    return {x, y, z, cx / cw, cy / cw};
}

// A side of the screen: L, R, U, D (left, right of, above, below the middle twentieth); C in
// the middle fifth on the axes not given; "*" anywhere.
bool on_side(const spot& s, const std::string& side) {
    if (side == "*") return true;
    const double band = 0.1;
    const double centre = 0.2;
    bool ok = true;
    const bool any_x = side.find_first_of("LR") == std::string::npos;
    const bool any_y = side.find_first_of("UD") == std::string::npos;
    for (char ch : side) {
        if (ch == 'L') ok = ok && s.sx < -band;
        if (ch == 'R') ok = ok && s.sx > band;
        if (ch == 'U') ok = ok && s.sy > band;
        if (ch == 'D') ok = ok && s.sy < -band;
        if (ch == 'C') {
            if (any_x) ok = ok && std::abs(s.sx) <= centre;
            if (any_y) ok = ok && std::abs(s.sy) <= centre;
        }
    }
    return ok;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) {
        const auto b = part.find_first_not_of(' ');
        const auto e = part.find_last_not_of(' ');
        parts.push_back(b == std::string::npos ? "" : part.substr(b, e - b + 1));
    }
    return parts;
}

std::string describe(const std::vector<draw_call>& calls) {
    std::ostringstream out;
    for (const draw_call& c : calls) {
        const spot s = spot_of(c);
        out << "\n  " << label(c) << " at screen (" << s.sx << ", " << s.sy << "), eye z " << s.z;
    }
    return out.str();
}

class TimelineCalls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { have_context = offscreen_open() == 1; }
    static void TearDownTestSuite() { offscreen_close(); }
    // The context is opened once for the suite and its result kept, so a failure to open it shows
    // here as a failed test instead of GL calls without a context.
    void SetUp() override { ASSERT_TRUE(have_context) << "no offscreen GL context"; }
    void TearDown() override {
        // The pulses, the sample counters and the song position are global and outlive the test,
        // so they are put back for whatever runs next.
        beat_pulse_reset();
        for (auto& age : sample_age) age.store(idle_age);
        music_seek(0, 0);
    }
    static inline bool have_context = false;
};

// --- what each frame shows --------------------------------------------------------------------

struct shown {
    frame_case frame;
    // The calls in drawing order, "label @side" separated by "|".
    const char* calls;
};

// clang-format off
const shown frames[] = {
    // Opening: the two lines swing in from opposite sides, the crew above, and settle.
    {{.what = "opening", .songpos = 30, .t = 1.2f},
     "text the nalumo crew @LU | text presente @RD"},
    {{.what = "opening, settled", .songpos = 55, .t = 6.6f, .title_gallery_finale_start = 6.5f},
     "text the nalumo crew @CU | text presente @CD"},
    // Title: picture 9 behind the two lines and the iris, the scene bouncing in from above; the
    // iris 16.5 wide at the start, closing at 2 a second, closed after 8.25 s and never below 0.
    {{.what = "title, start", .songpos = 100, .t = 7.7f, .title_gallery_finale_start = 7.68f},
     "picture 9 @CU | text dr mbozi @RU | text goes zarimo @LU | iris 16.46 @LU"},
    {{.what = "title, iris closing", .songpos = 130, .t = 11.0f, .shards_swirl_start = 10.9f, .title_gallery_finale_start = 7.68f},
     "picture 9 @C | text dr mbozi @CU | text goes zarimo @CD | iris 9.86 @LU"},
    {{.what = "title, iris closed", .songpos = 190, .t = 16.5f, .shards_swirl_start = 16.4f, .title_gallery_finale_start = 7.68f},
     "picture 9 @C | text dr mbozi @CU | text goes zarimo @CD | iris 0.00 @LU"},
    // Shards: picture 10, the shards far and near at the upper left, the line coming in from the
    // upper right, the iris opening at 2 a second.
    {{.what = "shards", .songpos = 210, .t = 15.6f, .shards_swirl_start = 15.3f},
     "picture 10 @C | shards @LU | shards @LU | text 2 days hard work   let us speak swahili @RU |"
     " iris 0.60 @LU"},
    // Gallery: the animal in front of the one before, the shards figure and the name on the
    // step's side of the screen.
    {{.what = "gallery, simba", .songpos = 300, .t = 23.1f, .title_gallery_finale_start = 22.7f, .age18 = 3},
     "picture 10 @C | picture 0 @C | shards @RU | text simba @RU"},
    {{.what = "gallery, duma", .songpos = 340, .t = 24.5f, .shards_swirl_start = 24.4f, .title_gallery_finale_start = 22.7f,
      .slide = 4.0f, .kick_time = 24.4f},
     "picture 0 @C | picture 1 @C | shards @LD | text duma @LD"},
    {{.what = "gallery, twiga", .songpos = 360, .t = 26.0f, .title_gallery_finale_start = 22.7f, .slide = 4.0f,
      .kick_time = 24.0f},
     "picture 1 @C | picture 2 @C | shards @LD | text twiga @LD"},
    {{.what = "gallery, nyati", .songpos = 410, .t = 31.0f, .title_gallery_finale_start = 22.7f, .slide = 3.0f,
      .kick_time = 28.0f},
     "picture 2 @C | picture 3 @C | shards @LU | text nyati @LU"},
    {{.what = "gallery, ndovu", .songpos = 440, .t = 34.7f, .title_gallery_finale_start = 22.7f, .slide = 4.0f,
      .kick_time = 31.0f},
     "picture 3 @C | picture 4 @C | shards @RU | text ndovu @RU"},
    {{.what = "gallery, heroe", .songpos = 460, .t = 36.0f, .title_gallery_finale_start = 22.7f, .slide = 4.0f,
      .kick_time = 33.0f},
     "picture 4 @C | picture 5 @C | shards @RD | text heroe @RD"},
    {{.what = "gallery, nyani", .songpos = 510, .t = 39.0f, .title_gallery_finale_start = 22.7f, .slide = 4.0f,
      .kick_time = 36.0f},
     "picture 5 @C | picture 6 @C | shards @RD | text nyani @RD"},
    {{.what = "gallery, mamba", .songpos = 540, .t = 42.0f, .title_gallery_finale_start = 22.7f, .slide = 4.0f,
      .kick_time = 40.0f},
     "picture 6 @C | picture 7 @C | shards @RU | text mamba @RU"},
    {{.what = "gallery, punda milia", .songpos = 560, .t = 44.0f, .title_gallery_finale_start = 22.7f,
      .slide = 4.0f, .kick_time = 43.0f},
     "picture 7 @C | picture 8 @C | shards @LD | text punda milia @LD"},
    // Swirl: picture 2 and ten arms; the ring figure swings in from the right and settles in the
    // centre (in order 8 the star rings, in the centre from the start); two lines below the
    // middle come in from the right, the second behind the first.
    {{.what = "swirl", .songpos = 610, .t = 47.0f, .shards_swirl_start = 46.2f},
     "picture 2 @C | swirl 10 @C | ring tube @R | text naomba chakula moto haraka @RD |"
     " text siwezi kusema kiswahili @RD"},
    {{.what = "swirl, settled", .songpos = 745, .t = 60.0f, .shards_swirl_start = 46.2f},
     "picture 2 @C | swirl 10 @C | ring tube @C | text naomba chakula moto haraka @LD |"
     " text siwezi kusema kiswahili @RD"},
    {{.what = "swirl, order 8", .songpos = 810, .t = 63.0f, .shards_swirl_start = 46.2f},
     "picture 2 @C | swirl 10 @C | star rings 3 1 @C | text naomba chakula moto haraka @LD |"
     " text siwezi kusema kiswahili @RD"},
    // Greetings: picture 11, the ball lower right, the motto upper left, and the greeting of the
    // position (#n: the program's greeting n) in its place.
    {{.what = "greeting 0", .songpos = 900, .t = 84.5f, .title_gallery_finale_start = 84.4f}, "@G #0 @RD"},
    {{.what = "greeting 1", .songpos = 926, .t = 87.6f}, "@G #1 @RU"},
    {{.what = "greeting 2", .songpos = 952, .t = 90.7f}, "@G #2 @LU"},
    {{.what = "greeting 3", .songpos = 1000, .t = 92.2f}, "@G #3 @RD"},
    {{.what = "greeting 4", .songpos = 1004, .t = 92.6f}, "@G #4 @C"},
    {{.what = "greeting 5", .songpos = 1030, .t = 95.8f}, "@G #5 @RD"},
    {{.what = "greeting 6", .songpos = 1056, .t = 98.9f}, "@G #6 @LD"},
    {{.what = "greeting 7", .songpos = 1100, .t = 99.8f}, "@G #7 @LU"},
    {{.what = "greeting 8", .songpos = 1108, .t = 100.8f}, "@G #8 @RD"},
    {{.what = "greeting 9", .songpos = 1134, .t = 103.9f}, "@G #9 @LU"},
    {{.what = "greeting 10", .songpos = 1163, .t = 107.4f}, "@G #10 @RD"},
    // Finale: picture 4, the spiral, the star grid hopping in the middle and growing with the
    // rows, the line coming in from the left below the middle.
    {{.what = "finale, no grid yet", .songpos = 1250, .t = 112.0f, .title_gallery_finale_start = 107.5f},
     "picture 4 @C | spiral @C | star grid 0 @CD | text nipatie kinywaji baridi tafadhali @LD"},
    {{.what = "finale, grid 1", .songpos = 1300, .t = 118.0f, .title_gallery_finale_start = 107.5f},
     "picture 4 @C | spiral @C | star grid 1 @CU | text nipatie kinywaji baridi tafadhali @LD"},
    {{.what = "finale, grid 2", .songpos = 1320, .t = 118.9f, .title_gallery_finale_start = 107.5f},
     "picture 4 @C | spiral @C | star grid 2 @CU | text nipatie kinywaji baridi tafadhali @LD"},
    {{.what = "finale, grid 4", .songpos = 1363, .t = 121.3f, .title_gallery_finale_start = 107.5f},
     "picture 4 @C | spiral @C | star grid 4 @CU | text nipatie kinywaji baridi tafadhali @LD"},
    {{.what = "finale, grid 7", .songpos = 1410, .t = 124.0f, .title_gallery_finale_start = 107.5f},
     "picture 4 @C | spiral @C | star grid 7 @CD | text nipatie kinywaji baridi tafadhali @CD"},
    {{.what = "finale, flag set", .songpos = 1430, .t = 126.3f, .title_gallery_finale_start = 107.5f,
      .credits_on_black = true},
     "picture 4 @C | spiral @C | text nipatie kinywaji baridi tafadhali @RD"},
    // Credits: the rings far back, spinning once a kick has set the flag, and the four names.
    {{.what = "credits", .songpos = 1510, .t = 130.0f, .title_gallery_finale_start = 107.5f},
     "picture 4 @C | spiral @C | star grid 7 @CU | text nipatie kinywaji baridi tafadhali @RD |"
     " star rings 3 0 @C | text vosk @RU | text tal @RC | text omu @LC | text dek @CD"},
    {{.what = "credits, kick sets the flag", .songpos = 1520, .t = 131.3f, .title_gallery_finale_start = 107.5f,
      .kick18_at = 131.15f},
     "picture 4 @C | spiral @C | star grid 7 @C | text nipatie kinywaji baridi tafadhali @RD |"
     " star rings 3 1 @* | text vosk @RU | text tal @RC | text omu @LC | text dek @CD"},
    {{.what = "credits, flag set", .songpos = 1545, .t = 134.3f, .title_gallery_finale_start = 107.5f,
      .credits_on_black = true},
     "picture 4 @C | spiral @C | text nipatie kinywaji baridi tafadhali @RD |"
     " star rings 3 1 @C | text vosk @RU | text tal @RC | text omu @LC | text dek @CD"},
};
// clang-format on

TEST_F(TimelineCalls, each_scene_draws_its_pictures_figures_and_texts_in_order_and_place) {
    for (const shown& f : frames) {
        SCOPED_TRACE(f.frame.what);
        const std::vector<draw_call> got = draw(f.frame);
        // "@G" stands for the greetings scene's first three calls.
        std::string calls = f.calls;
        if (calls.rfind("@G ", 0) == 0)
            calls = "picture 11 @C | ball @RD | text hakuna matata @LU | text " + calls.substr(3);
        const std::vector<std::string> want = split(calls, '|');
        ASSERT_EQ(got.size(), want.size()) << describe(got);
        for (std::size_t n = 0; n < got.size(); ++n) {
            const auto at = want[n].rfind(" @");
            std::string name = want[n].substr(0, at);
            if (name.rfind("text #", 0) == 0)
                name = std::string("text ") + greeting_text(std::stoul(name.substr(6)));
            const std::string side = want[n].substr(at + 2);
            EXPECT_EQ(label(got[n]), name) << "call " << n << describe(got);
            EXPECT_TRUE(on_side(spot_of(got[n]), side))
                << label(got[n]) << " not at " << side << describe(got);
            // The scenes show their pictures flat.
            if (got[n].name == "draw_picture") {
                EXPECT_EQ(got[n].args[2], 0.0);
            }
            // One frame time for every call that takes it as it is.
            const std::string& fn = got[n].name;
            if (fn == "draw_text" || fn == "draw_picture" || fn == "draw_shards" ||
                fn == "draw_picture_ball" || fn == "draw_swirl" || fn == "draw_star_grid") {
                EXPECT_FLOAT_EQ(static_cast<float>(got[n].args[0]), f.frame.t) << label(got[n]);
            }
        }
    }
}

// --- how things move -------------------------------------------------------------------------

// The velocity of a call's origin in eye space (units a second) between frames at t and
// t + 0.1, the scene's marks held; NaN: any.
struct motion {
    frame_case frame;
    const char* call;
    double vx, vy, vz;
};

constexpr double any = std::numeric_limits<double>::quiet_NaN();
const double shards_slope = 23.0 * std::numbers::pi / 180.0;

// clang-format off
const motion motions[] = {
    // The opening's lines fly towards the viewer at 20 a second once the zoom has started.
    {{.what = "opening zoom", .songpos = 70, .t = 8.4f, .shards_swirl_start = 7.32f}, "text presente", any, any, 20},
    // The shards' line scrolls down to the left along its 23-degree slope at 3.5 a second.
    {{.what = "shards line", .songpos = 210, .t = 15.6f, .shards_swirl_start = 15.3f},
     "text 2 days hard work   let us speak swahili",
     -3.5 * std::cos(shards_slope), -3.5 * std::sin(shards_slope), 0},
    // The swirl's lines come in from the right at 1.8 and 2.2 a second.
    {{.what = "swirl first line", .songpos = 745, .t = 60.0f, .shards_swirl_start = 46.2f},
     "text naomba chakula moto haraka", -1.8, 0, 0},
    {{.what = "swirl second line", .songpos = 745, .t = 60.0f, .shards_swirl_start = 46.2f},
     "text siwezi kusema kiswahili", -2.2, 0, 0},
    // The finale's line comes in from the left at 1.8 a second.
    {{.what = "finale line", .songpos = 1250, .t = 112.0f, .title_gallery_finale_start = 107.5f},
     "text nipatie kinywaji baridi tafadhali", 1.8, 0, 0},
    // The pictures stay where they are.
    {{.what = "greetings picture", .songpos = 926, .t = 87.6f}, "picture 11", 0, 0, 0},
};
// clang-format on

const draw_call* find(const std::vector<draw_call>& calls, const std::string& name) {
    for (const draw_call& c : calls)
        if (label(c) == name) return &c;
    return nullptr;
}

void expect_near_or_any(double got, double want, const char* axis) {
    if (!std::isnan(want)) {
        EXPECT_NEAR(got, want, 0.01) << axis;
    }
}

TEST_F(TimelineCalls, lines_scroll_and_zoom_at_their_speeds) {
    for (const motion& m : motions) {
        SCOPED_TRACE(m.frame.what);
        frame_case later = m.frame;
        later.t += 0.1f;
        const std::vector<draw_call> a = draw(m.frame);
        const std::vector<draw_call> b = draw(later);
        const draw_call* from = find(a, m.call);
        const draw_call* to = find(b, m.call);
        ASSERT_TRUE(from && to) << m.call << describe(a);
        const double dt = static_cast<double>(later.t) - static_cast<double>(m.frame.t);
        const spot p = spot_of(*from), q = spot_of(*to);
        expect_near_or_any((q.x - p.x) / dt, m.vx, "x");
        expect_near_or_any((q.y - p.y) / dt, m.vy, "y");
        expect_near_or_any((q.z - p.z) / dt, m.vz, "z");
    }
}

// --- what the beat pulses move ----------------------------------------------------------------

// sin(sqrt(k x elapsed)): the pulse of sample 18 (k = 15) or 19 (k = 80), triggered at start.
double pulse_value(double k, double t, double start) {
    const double a = std::sqrt((t - start) * k);
    return a < std::numbers::pi ? std::sin(a) : 0.0;
}

// A frame with pulses against the same frame without: the call moves by kick x the first
// vector plus clap x the second (eye space), and its brightness (second argument of the
// shards) rises by kick x `brighter`.
struct pulse_effect {
    frame_case frame;
    const char* call;
    double kick[3];
    double clap[3];
    double brighter = 0.0;
};

// clang-format off
const pulse_effect pulse_effects[] = {
    // The shards scene shakes sideways with both pulses.
    {{.what = "shards, both", .songpos = 250, .t = 19.0f, .shards_swirl_start = 15.3f, .kick18_at = 18.8f,
      .clap19_at = 18.95f}, "picture 10", {1, 0, 0}, {1, 0, 0}},
    {{.what = "shards, kick", .songpos = 250, .t = 19.0f, .shards_swirl_start = 15.3f, .kick18_at = 18.8f},
     "iris 7.40", {1, 0, 0}, {0, 0, 0}},
    // The gallery's front panel jumps right by three times the kick; the figure flashes.
    {{.what = "gallery panel", .songpos = 440, .t = 34.7f, .title_gallery_finale_start = 22.7f, .slide = 4.0f,
      .kick_time = 31.0f, .kick18_at = 34.5f}, "picture 4", {3, 0, 0}, {0, 0, 0}},
    {{.what = "gallery figure", .songpos = 440, .t = 34.7f, .title_gallery_finale_start = 22.7f, .slide = 4.0f,
      .kick_time = 31.0f, .kick18_at = 34.5f, .clap19_at = 34.65f}, "shards", {0, 0, 0}, {0, 0, 0},
     1.0},
    // In order 8 the star rings leap towards the viewer with the clap, not with the kick.
    {{.what = "swirl, order 8, clap", .songpos = 810, .t = 63.0f, .shards_swirl_start = 46.2f,
      .clap19_at = 62.97f}, "star rings 3 1", {0, 0, 0}, {0, 0, 6}},
    {{.what = "swirl, order 8, kick", .songpos = 830, .t = 65.4f, .shards_swirl_start = 46.2f,
      .kick18_at = 65.3f}, "star rings 3 1", {0, 0, 0}, {0, 0, 0}},
    // The greetings nudge towards the viewer by a fifteenth of the clap.
    {{.what = "greetings", .songpos = 926, .t = 87.6f, .clap19_at = 87.56f}, "ball",
     {0, 0, 0}, {0, 0, 1.0 / 15}},
    // The credits' rings leap from far back, 220 units for a full kick.
    {{.what = "credits", .songpos = 1545, .t = 134.3f, .title_gallery_finale_start = 107.5f, .credits_on_black = true,
      .kick18_at = 134.25f}, "star rings 3 1", {0, 0, 220}, {0, 0, 0}},
};
// clang-format on

TEST_F(TimelineCalls, beat_pulses_move_what_their_scene_says) {
    for (const pulse_effect& e : pulse_effects) {
        SCOPED_TRACE(e.frame.what);
        frame_case quiet = e.frame;
        quiet.kick18_at = never;
        quiet.clap19_at = never;
        const double t = e.frame.t;
        const double kick = e.frame.kick18_at == never ? 0 : pulse_value(15, t, e.frame.kick18_at);
        const double clap = e.frame.clap19_at == never ? 0 : pulse_value(80, t, e.frame.clap19_at);
        ASSERT_TRUE(kick > 0.1 || clap > 0.1 || e.frame.kick18_at != never) << "no pulse running";
        const std::vector<draw_call> with = draw(e.frame);
        const std::vector<draw_call> without = draw(quiet);
        const draw_call* a = find(with, e.call);
        const draw_call* b = find(without, e.call);
        ASSERT_TRUE(a && b) << e.call << describe(with) << describe(without);
        const spot p = spot_of(*a), q = spot_of(*b);
        EXPECT_NEAR(p.x - q.x, kick * e.kick[0] + clap * e.clap[0], 1e-3);
        EXPECT_NEAR(p.y - q.y, kick * e.kick[1] + clap * e.clap[1], 1e-3);
        EXPECT_NEAR(p.z - q.z, kick * e.kick[2] + clap * e.clap[2], 1e-3);
        if (a->name == "draw_shards") {
            EXPECT_NEAR(a->args[1] - b->args[1], kick * e.brighter, 1e-3);
        }
    }
}

// The front panel stays centred for 5 s after the last captured kick, then drifts left:
// 2 units at 10 s, 3 at 20 s.
TEST_F(TimelineCalls, gallery_front_panel_drifts_left_after_five_seconds_without_a_kick) {
    const struct {
        float since;
        double offset;
    } drift[] = {{1.0f, 0.0}, {5.0f, 0.0}, {10.0f, -2.0}, {20.0f, -3.0}, {39.0f, 20.0 / 39 - 4}};
    for (const auto& d : drift) {
        SCOPED_TRACE(d.since);
        const frame_case c = {.what = "gallery",
                              .songpos = 440,
                              .t = 60.0f,
                              .title_gallery_finale_start = 22.7f,
                              .slide = 4.0f,
                              .kick_time = 60.0f - d.since};
        const std::vector<draw_call> calls = draw(c);
        const draw_call* back = find(calls, "picture 3");
        const draw_call* front = find(calls, "picture 4");
        ASSERT_TRUE(back && front) << describe(calls);
        EXPECT_NEAR(spot_of(*front).x - spot_of(*back).x, d.offset, 1e-3);
    }
}

// The credits are one running chain, 7 units in front of the camera: each name is placed from
// the one before (in its turned frame), so moving the first moves all four.
TEST_F(TimelineCalls, credit_names_follow_each_other_in_one_chain) {
    const double dek_turn = -20.0 * std::numbers::pi / 180.0;
    const struct {
        const char* name;
        const char* from;
        double x, y; // in the frame of `from`
    } chain[] = {
        {"text tal", "text vosk", 1.0, -1.2},
        {"text omu", "text tal", -3.0, -0.9},
        {"text dek", "text omu", 2.0 * std::cos(dek_turn) + 0.6 * std::sin(dek_turn),
         2.0 * std::sin(dek_turn) - 0.6 * std::cos(dek_turn)},
    };
    const frame_case c = {.what = "credits",
                          .songpos = 1545,
                          .t = 134.3f,
                          .title_gallery_finale_start = 107.5f,
                          .credits_on_black = true};
    const std::vector<draw_call> calls = draw(c);
    for (const char* name : {"text vosk", "text tal", "text omu", "text dek"}) {
        const draw_call* call = find(calls, name);
        ASSERT_TRUE(call) << name << describe(calls);
        EXPECT_NEAR(spot_of(*call).z, -7.0, 1e-4) << name;
    }
    for (const auto& link : chain) {
        SCOPED_TRACE(link.name);
        const mat4& from = find(calls, link.from)->modelview;
        const mat4& to = find(calls, link.name)->modelview;
        // The origin of `to` in the frame of `from` (a rotation and a translation).
        const double d[3] = {to[12] - from[12], to[13] - from[13], to[14] - from[14]};
        const double x = from[0] * d[0] + from[1] * d[1] + from[2] * d[2];
        const double y = from[4] * d[0] + from[5] * d[1] + from[6] * d[2];
        EXPECT_NEAR(x, link.x, 1e-4);
        EXPECT_NEAR(y, link.y, 1e-4);
    }
}

// --- facts over time -------------------------------------------------------------------------

// Frames one after another with one state, as the program draws them: the song at each frame's
// position, no pulse heard. The calls of each frame, in order.
struct timed_frame {
    int songpos;
    float t;
};

std::vector<std::vector<draw_call>> play(const std::vector<timed_frame>& frames) {
    beat_pulse_reset();
    for (auto& age : sample_age) age.store(idle_age);
    timeline_state state;
    std::vector<std::vector<draw_call>> out;
    for (const timed_frame& f : frames) {
        music_seek(f.songpos / 100, f.songpos % 100);
        recorded.clear();
        frame_draw(f.t, state);
        out.push_back(recorded);
    }
    return out;
}

// The gallery's figure starts at twice its brightness and settles to its own over the scene's
// first second, counted from the shards' last frame: played across the change of scene.
TEST_F(TimelineCalls, gallery_figure_starts_twice_as_bright_and_settles_in_its_first_second) {
    constexpr float start = 22.7f; // the shards' last frame
    std::vector<timed_frame> frames = {{299, start}};
    for (int k = 1; k <= 25; ++k) frames.push_back({300 + k / 2, start + 0.1f * k});
    const auto calls = play(frames);
    for (size_t k = 1; k < calls.size(); ++k) {
        const double u = 0.1 * static_cast<double>(k);
        SCOPED_TRACE(testing::Message() << u << " s into the gallery");
        const draw_call* shards = find(calls[k], "shards");
        ASSERT_NE(shards, nullptr) << describe(calls[k]);
        EXPECT_NEAR(shards->args[1], std::max(2.0 - std::min(u, 1.0), 1.0), 1e-4);
    }
}

// The ring tube (swirl) and the spiral (finale) turn one way in rows 16-31 and 48-63 and the
// other way in the rest: through two whole patterns, frame after frame, the angle each is
// handed changes at its speed in its row's direction.
TEST_F(TimelineCalls, figures_turn_the_way_their_rows_say_frame_after_frame) {
    const struct {
        const char* figure;
        int order;
        double speed; // of the angle handed over, rows 16-31
    } figures[] = {{"ring tube", 6, 1.2}, {"spiral", 13, 1.0}};
    for (const auto& f : figures) {
        SCOPED_TRACE(f.figure);
        std::vector<timed_frame> frames;
        for (int row = 0; row < 64; ++row) {
            // Two frames a row, 0.05 s apart, then on to the next row.
            const float t = 50.0f + 0.12f * static_cast<float>(row);
            frames.push_back({f.order * 100 + row, t});
            frames.push_back({f.order * 100 + row, t + 0.05f});
        }
        const auto calls = play(frames);
        int checked = 0;
        for (size_t k = 0; k + 1 < calls.size(); k += 2) {
            const int row = frames[k].songpos % 100;
            SCOPED_TRACE(testing::Message() << "row " << row);
            const draw_call* a = find(calls[k], f.figure);
            const draw_call* b = find(calls[k + 1], f.figure);
            ASSERT_TRUE(a && b) << describe(calls[k]);
            const double want = (row & 16) ? f.speed : -f.speed;
            EXPECT_NEAR((b->args[0] - a->args[0]) / 0.05, want, 1e-2);
            ++checked;
        }
        EXPECT_EQ(checked, 64);
    }
}

} // namespace
