// What each scene asks the drawing functions to draw: the timeline runs in a real GL context
// for its matrices, but the draw_* functions are recording stand-ins that note their name,
// arguments and the model-view matrix at the call. Every frame is compared with the call list
// worked out here from the scenes' layout rules, so a wrong speed, side, sample or offset
// shows as a call out of place, even where a rendered frame would still look close.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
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
    // Sixteen values in the order glGetFloatv returns them, column by column; the comparison goes
    // element by element, so the expected matrices have to use the same order.
    mat4 modelview;
};

// Shared by the draw functions below and the test, which clears it before a frame and reads it
// afterwards. The order of the entries is the order of the calls.
std::vector<draw_call> recorded;

// Reads the matrix back from GL at the moment of the call, so it holds whatever the scene has
// pushed, moved and scaled up to here. This needs a current GL context. The text is copied into a
// std::string, so the entry does not depend on the caller's buffer.
void record(const char* name, std::vector<double> args, const char* text = "") {
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    draw_call call{name, std::move(args), text, {}};
    std::copy(m, m + 16, call.modelview.begin());
    recorded.push_back(std::move(call));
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
    float mark_a = 0.0f;
    float mark_b = 0.0f;
    bool finale_flag = false;
    // The value the previous frame left behind. The gallery tests it before working out the new
    // one, so it decides whether a kick may be captured.
    float slide = 1.0f;
    float kick_time = 0.0f;
    int age18 = idle_age;    // sample 18's counter during the frame
    float kick18_at = never; // an earlier trigger of sample 18 that started its pulse
    float clap19_at = never; // the same for sample 19
};

// The scenes' layout, step by step, as a call list under a matrix stack of its own.
class expected_frame {
  public:
    // Takes its own copy of the state, so the scene can update it without touching the one handed
    // to frame_draw. The case is held by reference and has to outlive this object.
    expected_frame(const frame_case& c, timeline_state s) : c(c), s(s) {
        stack.push_back(translation(0, 0, -3)); // the frame's base camera
    }

    std::vector<draw_call> calls;
    // Holds the state expected after the frame once build() has run; before that it is still the
    // input state.
    timeline_state state() const { return s; }

    void build() {
        // The cast sends a negative position to the far end of the range, so it falls to the
        // finale: -37 becomes a number far above 1200. The ranges below do not overlap, so one
        // scene is built per frame.
        const unsigned p = static_cast<unsigned>(c.songpos);
        if (p <= 99) opening();
        if (p >= 100 && p <= 199) title();
        if (p >= 200 && p <= 299) shards();
        if (p >= 300 && p <= 599) gallery();
        if (p >= 600 && p <= 899) swirl();
        if (p >= 900 && p <= 1199) greetings();
        if (p >= 1200) finale();
    }

  private:
    // Copies the top matrix as glPushMatrix does; the steps that follow change the copy, and pop()
    // brings the earlier matrix back.
    void push() { stack.push_back(stack.back()); }
    void pop() { stack.pop_back(); }
    void translate(double x, double y, double z) {
        // Multiplies on the right, as glTranslate, glRotate and glScale do. A later step therefore
        // works in the coordinate system the earlier ones set up, and swapping two steps generally
        // gives another matrix.
        stack.back() = stack.back() * translation(x, y, z);
    }
    void rotate(double a, double x, double y, double z) {
        stack.back() = stack.back() * rotation(a, x, y, z);
    }
    void scale(double x, double y, double z) { stack.back() = stack.back() * scaling(x, y, z); }
    void call(const char* name, std::vector<double> args, const char* text = "") {
        calls.push_back({name, std::move(args), text, stack.back()});
    }
    void text(const char* line) { call("draw_text", {t}, line); }

    // sin(sqrt(k x elapsed)) until it reaches pi; a pulse never triggered counts from 0.
    static double pulse(double k, double t, float trigger) {
        const double start = trigger == never ? 0.0 : trigger;
        // For sample 18, k is 15 and the pulse lasts pi^2 / 15, about 0.658 s; for sample 19, k is
        // 80 and it lasts about 0.123 s. A kick at 18.8 seen at 19.0 gives sqrt(0.2 * 15) = 1.73
        // and a height of about 0.99.
        const double a = std::sqrt((t - start) * k);
        return a < std::numbers::pi ? std::sin(a) : 0.0;
    }
    double kick() const {
        // A trigger in this very frame starts an idle pulse now, at 0.
        if (c.age18 <= 5 && c.kick18_at == never) return 0.0;
        return pulse(15, t, c.kick18_at);
    }
    // Needs no check for a trigger in this frame: the test keeps sample 19's counter idle while
    // the frame is drawn.
    double clap() const { return pulse(80, t, c.clap19_at); }
    int row() const { return c.songpos % 100; }
    int order() const { return c.songpos / 100; }
    // Rows 16-31 and 48-63 turn one way, the others the other way.
    double turning(double time) const { return (row() & 16) ? time : -time; }

    void opening() {
        // The swing dies away with the square of the time. At t = 1.2 this is 6 * cos(2.4) / 2.44,
        // about -1.81, and the two lines use it with opposite signs, so they come in from opposite
        // sides.
        const double x = 6 * std::cos(2 * t) / (t * t + 1);
        push();
        translate(0, 0, -3.5);
        if (c.songpos > 60) {
            // Zero stands for a zoom that has not started. The first frame above 60 stores its
            // time and does not move; later ones move 20 units per second from there, so t = 8.4
            // with a start of 7.32 gives 21.6.
            if (s.mark_a == 0.0f)
                s.mark_a = c.t;
            else
                translate(0, 0, 20 * (t - s.mark_a));
        }
        // Stamped on each opening frame, so the last one leaves the time from which the title
        // counts.
        s.mark_b = c.t;
        push();
        translate(x, 0.5, 0);
        text("the nalumo crew");
        pop();
        translate(-x, -0.5, 0);
        text("presente");
        pop();
    }

    void title() {
        const double u = t - s.mark_b;
        s.mark_a = c.t;
        // Not wrapped in a push, so the picture, both lines and the iris share this bounce. The
        // fifth power in the divisor lets it run nearly undamped while u is below 1 and then fade
        // quickly.
        translate(0, 2 * std::cos(10 * u) / (std::pow(u, 5) + 1), 0);
        call("draw_picture", {t, 9, 0});
        const double x = 6 * std::cos(2 * u) / (u * u + 1);
        push();
        translate(0, 0, -3);
        push();
        translate(x, 0.5, 0);
        text("dr mbozi");
        pop();
        translate(-x, -0.5, 0);
        text("goes zarimo");
        pop();
        translate(-0.4, 0.4, 0);
        // The radius is held at 0 once the iris has closed. With u = 3.32 it is 9.86; with u =
        // 8.82 the plain formula would give -1.14.
        call("draw_iris", {std::max(16.5 - 2 * u, 0.0)});
    }

    void shards() {
        const double u = t - s.mark_a;
        s.mark_b = c.t;
        // Both pulses add up to one sideways shift, and with no push around it the whole scene
        // shakes together. In the case with both, the clap gives about 0.91 and the kick 0.99.
        translate(clap() + kick(), 0, 0);
        call("draw_picture", {t, 10, 0});
        translate(-0.8, 0.8, 0);
        double a = 0.3 * std::sin(8 * t) + 2, b = 0.3 * std::cos(9 * t) + 2;
        push();
        translate(0, 0, -5);
        scale(a, b, a * b);
        call("draw_shards", {t, 1});
        pop();
        // The same wobble around 1 instead of 2, for the nearer copy. These values are used again
        // for the iris at the end of the scene, so the first pair must not be carried on to there.
        a = 0.3 * std::sin(8 * t) + 1;
        b = 0.3 * std::cos(9 * t) + 1;
        push();
        scale(a, b, a * b);
        call("draw_shards", {t, 1});
        pop();
        push();
        // Turned before it is moved, so the line travels along an axis tilted by 23 degrees
        // instead of straight across. At u = 3.7 its offset along that axis is 17 - 12.95 = 4.05.
        rotate(23, 0, 0, 1);
        translate(17 - 3.5 * u, -2.3, -4);
        text("2 days hard work   let us speak swahili");
        pop();
        scale(a, b, a * b);
        call("draw_iris", {2 * u});
    }

    void gallery() {
        struct step {
            int last, name, back;
            double fx, fy, tx, ty;
            const char* text;
        };
        // Sorted by the last position of the step, which the search below relies on. The back
        // picture is the one the step before showed in front; the first step takes 10, the picture
        // of the shards scene.
        static constexpr step steps[] = {
            {331, 0, 10, 0.6, 0.8, 2.0, 1.5, "simba"},
            {347, 1, 0, -0.9, -0.7, -1.0, -1.5, "duma"},
            {399, 2, 1, -0.9, -0.7, -1.0, -1.5, "twiga"},
            {431, 3, 2, -0.9, 0.8, -1.0, 1.5, "nyati"},
            {447, 4, 3, 0.6, 0.8, 2.0, 1.5, "ndovu"},
            {499, 5, 4, 0.6, -0.7, 2.0, -1.5, "heroe"},
            {531, 6, 5, 0.6, -0.7, 2.0, -1.5, "nyani"},
            {547, 7, 6, 0.6, 0.8, 2.0, 1.5, "mamba"},
            {599, 8, 7, -1.2, -0.7, -0.5, -1.5, "punda milia"},
        };
        // Picks the first step that has not ended yet: 340 is past 331 and within 347, so it gives
        // "duma". build() calls this for 300 to 599 alone and the last step ends at 599, so the
        // search finds an entry.
        const step& at = *std::find_if(std::begin(steps), std::end(steps),
                                       [&](const step& x) { return c.songpos <= x.last; });
        s.name_index = at.name;
        s.back_picture = at.back;
        s.figure_x = static_cast<float>(at.fx);
        s.figure_y = static_cast<float>(at.fy);
        // Tests the slide from the previous frame, so this has to come before the new value is
        // worked out. The bound is strict: a slide of exactly 0.5 takes no new kick, and the old
        // start time keeps running.
        if (c.age18 <= 3 && s.slide > 0.5f) s.kick_time = c.t;
        const double since = t - s.kick_time;
        // Stays at 4 for the first 5 s after the captured kick and then falls as 20 / since; 10 s
        // after it the slide is 2. The frame that captures the kick has since == 0 and gets 4
        // directly, without a division by zero.
        s.slide = static_cast<float>(since == 0 ? 4.0 : std::min(20 / since, 4.0));
        const double u = t - s.mark_b;

        push();
        translate(0, -0.15, 0);
        call("draw_picture", {t, static_cast<double>(at.back), 0});
        // At full slide the front picture rests at x = 0 and moves left as the slide shrinks,
        // while a kick throws it to the right. In the "duma" case this is 3 * 0.99 + 2 - 4, about
        // 0.96.
        translate(3 * kick() + s.slide - 4, 0, -0.01);
        scale(0.9, 0.9, 0.9);
        call("draw_picture", {t, static_cast<double>(at.name), 0});
        pop();

        push();
        translate(at.fx, at.fy, 0);
        // The pulse does not go below 0, so the figure keeps at least 0.3 of its size and the
        // matrix does not collapse between kicks.
        const double p = kick() + 0.3;
        scale(p, p, p);
        // Falls from 2 to 1 over the first second after mark_b and then stays at 1; at u = 0.4 it
        // is 1.6. The kick is added on top of it in the call.
        const double w = std::max(2 - std::min(u, 1.0), 1.0);
        call("draw_shards", {t, w + kick()});
        pop();

        push();
        // The scale comes first, so the offsets after it are halved as well: a tx of 2.0 moves the
        // text by 1.0 and the -1 in depth counts as -0.5.
        scale(0.5, 0.5, 0.5);
        translate(0, 0, -1);
        translate(at.tx, at.ty, 0);
        // Stamped on each gallery frame, so the swirl scene counts its time from the last one.
        s.mark_a = c.t;
        text(at.text);
        pop();
    }

    void swirl() {
        const double u = t - s.mark_a;
        call("draw_picture", {t, 2, 0});
        push();
        call("draw_swirl", {t, 10, 0.2});
        pop();
        push();
        // Starts 50 units to the side and closes in as u grows: at u = 0.8 it is 50 * cos(0.4) /
        // 1.64, about 28. The star rings of order 8 are drawn after the pop and do not get this
        // offset.
        translate(50 * std::cos(u / 2) / (u * u + 1), 0, 0);
        translate(0, 0, -2);
        if (order() != 8) {
            push();
            call("draw_ring_tube", {1.2 * turning(t)});
            pop();
        }
        pop();
        if (order() == 8) {
            push();
            translate(0, 0, 6 * clap());
            call("draw_star_rings", {-t, 3, 1});
            pop();
        }
        s.mark_b = c.t;
        push();
        translate(20 - 1.8 * u, -1, -4);
        text("naomba chakula moto haraka");
        pop();
        // Starts 25 units further right than the first line and moves faster, 2.2 against 1.8
        // units per second. At u = 16.8 the first stands at -10.24 and this one at 8.04.
        translate(45 - 2.2 * u, -1, -4);
        text("siwezi kusema kiswahili");
    }

    void greetings() {
        static constexpr double place[17][2] = {
            {0.5, -0.5},  {0.4, 0.4},   {-0.7, 0.7}, {0.5, -0.5},  {-0.2, 0.2}, {0.6, -0.8},
            {-0.8, -0.3}, {-0.3, 0.4},  {0.4, -0.3}, {-0.2, 0.4},  {0.6, -0.6}, {0.8, 0.8},
            {-0.3, 0.3},  {-0.4, -0.4}, {0.3, -0.2}, {-0.4, -0.6}, {0.7, 0.7},
        };
        // A clap brings the whole scene slightly nearer, by at most 1/15 of a unit, because
        // nothing pushes the matrix before it. At 0.04 s after the clap the step is about 0.065.
        translate(0, 0, clap() / 15);
        call("draw_picture", {t, 11, 0});
        // A new entry every 26 positions, counted across the jump from one order to the next: 1030
        // gives 130 / 26 = 5, and 1000 gives 100 / 26 = 3 after the rounding down. build() calls
        // this from 900 on, so the unsigned subtraction cannot wrap.
        const unsigned i = std::min((static_cast<unsigned>(c.songpos) - 900u) / 26u, 16u);
        // The finale does not write this mark, so its scrolling line and star rings count from the
        // last greetings frame through to the credits.
        s.mark_b = c.t;
        push();
        translate(0.7, -0.5, 0);
        call("draw_picture_ball", {t});
        pop();
        push();
        translate(-0.9, 1.8, -4);
        scale(0.8, 0.8, 0.8);
        text("hakuna matata");
        pop();
        translate(2 * place[i][0], place[i][1], -4);
        scale(0.9, 0.9, 0.9);
        // The words themselves are the program's own choice; which entry shows is not.
        text(greeting_text(i));
    }

    void finale() {
        call("draw_picture", {t, 4, 0});
        push();
        rotate(5 * std::sin(t), 0, 1, 0.1);
        call("draw_spiral", {turning(t)});
        pop();
        if (!s.finale_flag) {
            // The grid call is expected even for n = 0, before position 1300. From there the size
            // grows every 16 rows: row 20 gives 2 and row 40 gives 3. From 1400 on it is fixed at
            // 7.
            const int n = c.songpos >= 1400 ? 7 : c.songpos >= 1300 ? row() / 16 + 1 : 0;
            // Runs from -2 to 2 every 0.8 s, which makes the height 4 - 2p^2 a bounce from -4 up
            // to 4 and back. Both ends give -4, so the wrap causes no jump. At t = 121.3, p is 0.5
            // and the height 3.5.
            const double p = std::fmod(5 * t, 4) - 2;
            push();
            translate(0, 4 - 2 * p * p, 10 * std::sin(t) - 10);
            call("draw_star_grid", {t, static_cast<double>(n), 1});
            pop();
        }
        const double u = t - s.mark_b;
        push();
        translate(1.8 * u - 30, -1, -4);
        text("nipatie kinywaji baridi tafadhali");
        pop();
        if (c.songpos < 1500) return;

        // Comes after the grid on purpose of order: the frame whose kick raises the flag still
        // draws the star grid, and the next one leaves it out. The star rings below already see
        // the new value in this frame. Nothing here lowers the flag again.
        if (kick() > 0.5) s.finale_flag = true;
        push();
        // Without a kick the rings lie 200 units back. A kick 0.15 s old has a height of about
        // 0.997 and brings them to 19.4, so the pulse throws them past the viewer.
        translate(0, 0, 220 * kick() - 200);
        call("draw_star_rings", {3 * u, 3, s.finale_flag ? 1.0 : 0.0});
        pop();
        // One running chain through all four names.
        translate(0.4, 1.1, -4);
        // The turns add up along the chain: 10, -15, -12 and -32 degrees for the four names. The
        // last name turns before it moves, unlike the two before it, so its offset follows the new
        // tilt.
        rotate(10, 0, 0, 1);
        text("vosk");
        translate(1.0, -1.2, 0);
        rotate(-25, 0, 0, 1);
        text("tal");
        translate(-3.0, -0.9, 0);
        rotate(3, 0, 0, 1);
        text("omu");
        rotate(-20, 0, 0, 1);
        translate(2.0, -0.6, 0);
        text("dek");
    }

    const frame_case& c;
    timeline_state s;
    // Declared after c because members are initialised in that order. Widening the float keeps its
    // exact value, so the expected numbers start from the same time as the program's.
    const double t = c.t;
    std::vector<mat4> stack;
};

std::string describe(const draw_call& call) {
    std::ostringstream out;
    out << call.name << "(";
    for (double a : call.args) out << a << " ";
    out << "\"" << call.text << "\") at [";
    for (double m : call.modelview) out << m << " ";
    out << "]";
    return out.str();
}

bool close(double got, double want) {
    // The absolute part covers values near 0, where a relative bound would demand too much of
    // float matrices; the relative part allows for rounding in large offsets. For 200 the limit is
    // 0.003.
    return std::abs(got - want) <= 1e-3 + 1e-5 * std::abs(want);
}

// clang-format off
constexpr frame_case cases[] = {
    // Opening: the lines swing in; the zoom starts on the first frame above 60.
    {.what = "opening", .songpos = 30, .t = 1.2f},
    {.what = "opening, zoom takes its start", .songpos = 61, .t = 7.32f, .mark_b = 7.2f},
    {.what = "opening, zooming", .songpos = 70, .t = 8.4f, .mark_a = 7.32f, .mark_b = 8.3f},
    // Title: the bounce and the iris, 16.5 at the start and closed after 8.25 s.
    {.what = "title, start", .songpos = 100, .t = 7.7f, .mark_b = 7.68f},
    {.what = "title, iris closing", .songpos = 130, .t = 11.0f, .mark_a = 10.9f, .mark_b = 7.68f},
    {.what = "title, iris closed", .songpos = 190, .t = 16.5f, .mark_a = 16.4f, .mark_b = 7.68f},
    // Shards: shaken by both pulses, the iris opening.
    {.what = "shards", .songpos = 210, .t = 15.6f, .mark_a = 15.3f},
    {.what = "shards, both pulses", .songpos = 250, .t = 19.0f, .mark_a = 15.3f,
     .kick18_at = 18.8f, .clap19_at = 18.95f},
    // Gallery: each of the nine steps; the kick capture, the slide and the first second's
    // brightness.
    {.what = "gallery, first frame", .songpos = 300, .t = 23.1f, .mark_b = 22.7f, .age18 = 3},
    {.what = "gallery, no capture once slid", .songpos = 320, .t = 25.0f, .mark_b = 24.6f,
     .slide = 0.5f, .kick_time = -15.0f, .age18 = 2},
    {.what = "gallery, duma", .songpos = 340, .t = 24.5f, .mark_a = 24.4f, .mark_b = 22.7f,
     .slide = 4.0f, .kick_time = 14.5f, .kick18_at = 24.3f},
    {.what = "gallery, twiga", .songpos = 360, .t = 26.0f, .mark_b = 22.7f, .slide = 4.0f,
     .kick_time = 24.0f},
    {.what = "gallery, nyati", .songpos = 410, .t = 31.0f, .mark_b = 22.7f, .slide = 3.0f,
     .kick_time = 20.0f, .kick18_at = 30.9f},
    {.what = "gallery, ndovu", .songpos = 440, .t = 34.7f, .mark_b = 22.7f, .slide = 4.0f,
     .kick_time = 31.0f},
    {.what = "gallery, heroe", .songpos = 460, .t = 36.0f, .mark_b = 22.7f, .slide = 4.0f,
     .kick_time = 31.0f, .age18 = 1},
    {.what = "gallery, nyani", .songpos = 510, .t = 39.0f, .mark_b = 22.7f, .slide = 4.0f,
     .kick_time = 36.0f},
    {.what = "gallery, mamba", .songpos = 540, .t = 42.0f, .mark_b = 22.7f, .slide = 2.0f,
     .kick_time = 30.0f},
    {.what = "gallery, punda milia", .songpos = 560, .t = 44.0f, .mark_b = 22.7f, .slide = 4.0f,
     .kick_time = 43.0f, .kick18_at = 43.95f},
    // Swirl: the ring figure swings in and turns with the rows; in order 8 the star rings
    // leap with sample 19 and not with sample 18.
    {.what = "swirl, rows 0-15", .songpos = 610, .t = 47.0f, .mark_a = 46.2f},
    {.what = "swirl, rows 16-31", .songpos = 620, .t = 48.2f, .mark_a = 46.2f},
    {.what = "swirl, rows 32-47", .songpos = 745, .t = 60.0f, .mark_a = 46.2f},
    {.what = "swirl, rows 48-63", .songpos = 760, .t = 61.8f, .mark_a = 46.2f},
    {.what = "swirl, order 8, clap", .songpos = 810, .t = 63.0f, .mark_a = 46.2f,
     .clap19_at = 62.97f},
    {.what = "swirl, order 8, kick only", .songpos = 830, .t = 65.4f, .mark_a = 46.2f,
     .kick18_at = 65.3f},
    // Greetings: every entry the song reaches, each in its place.
    {.what = "greeting 0", .songpos = 900, .t = 84.5f, .mark_b = 84.4f},
    {.what = "greeting 1, clap", .songpos = 926, .t = 87.6f, .mark_b = 87.5f, .clap19_at = 87.56f},
    {.what = "greeting 2", .songpos = 952, .t = 90.7f},
    {.what = "greeting 3", .songpos = 1000, .t = 92.2f},
    {.what = "greeting 4", .songpos = 1004, .t = 92.6f},
    {.what = "greeting 5", .songpos = 1030, .t = 95.8f},
    {.what = "greeting 6", .songpos = 1056, .t = 98.9f},
    {.what = "greeting 7", .songpos = 1100, .t = 99.8f},
    {.what = "greeting 8", .songpos = 1108, .t = 100.8f},
    {.what = "greeting 9", .songpos = 1134, .t = 103.9f},
    {.what = "greeting 10", .songpos = 1163, .t = 107.4f},
    // Finale: the spiral, the star grid growing with the rows, the line from the left.
    {.what = "finale, no grid yet", .songpos = 1250, .t = 112.0f, .mark_b = 107.5f},
    {.what = "finale, grid 2", .songpos = 1320, .t = 118.9f, .mark_b = 107.5f},
    {.what = "finale, grid 3", .songpos = 1340, .t = 121.3f, .mark_b = 107.5f},
    {.what = "finale, grid 7", .songpos = 1410, .t = 124.0f, .mark_b = 107.5f},
    {.what = "finale, flag set", .songpos = 1430, .t = 126.3f, .mark_b = 107.5f,
     .finale_flag = true},
    // Credits: the rings far back until a kick, the flag, the four names in one chain.
    {.what = "credits", .songpos = 1510, .t = 130.0f, .mark_b = 107.5f},
    {.what = "credits, kick sets the flag", .songpos = 1520, .t = 131.3f, .mark_b = 107.5f,
     .kick18_at = 131.15f},
    {.what = "credits, flag set", .songpos = 1545, .t = 134.3f, .mark_b = 107.5f,
     .finale_flag = true, .kick18_at = 134.25f},
};
// clang-format on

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

TEST_F(TimelineCalls, each_scene_draws_what_its_layout_asks_for) {
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.what);
        beat_pulse_reset();
        // Cases share the global counters, so a trigger left from the one before would otherwise
        // start a pulse in this one.
        for (auto& age : sample_age) age.store(idle_age);
        // The pulses heard before this frame.
        if (c.kick18_at != never) {
            // A pulse starts when beat_pulse sees a low counter, so the trigger is played out
            // here: counter 0, then a call at the earlier time. The counters get their values for
            // the frame after both pulses have started, or the 0 would still look like a fresh
            // trigger.
            sample_age[18].store(0);
            beat_pulse(18, c.kick18_at);
        }
        if (c.clap19_at != never) {
            sample_age[19].store(0);
            beat_pulse(19, c.clap19_at);
        }
        sample_age[18].store(c.age18);
        sample_age[19].store(idle_age);

        timeline_state state;
        state.mark_a = c.mark_a;
        state.mark_b = c.mark_b;
        state.finale_flag = c.finale_flag;
        state.slide = c.slide;
        state.kick_time = c.kick_time;
        // Built before frame_draw runs, because that call updates state in place and the
        // expectation has to start from the same input.
        expected_frame want(c, state);
        want.build();

        music_seek(c.songpos / 100, c.songpos % 100);
        recorded.clear();
        frame_draw(c.t, state);

        // Stops the test when the counts differ, since the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(recorded.size(), want.calls.size());
        for (std::size_t n = 0; n < recorded.size(); ++n) {
            const draw_call& got = recorded[n];
            const draw_call& exp = want.calls[n];
            bool same =
                got.name == exp.name && got.text == exp.text && got.args.size() == exp.args.size();
            // The sizes were compared first and the loop ends at the first mismatch, so neither
            // argument list is read past its end.
            for (std::size_t k = 0; same && k < got.args.size(); ++k)
                same = close(got.args[k], exp.args[k]);
            for (int k = 0; same && k < 16; ++k) same = close(got.modelview[k], exp.modelview[k]);
            EXPECT_TRUE(same) << "call " << n << "\n  drawn:    " << describe(got)
                              << "\n  expected: " << describe(exp);
        }
        const timeline_state after = want.state();
        EXPECT_FLOAT_EQ(state.mark_a, after.mark_a);
        EXPECT_FLOAT_EQ(state.mark_b, after.mark_b);
        EXPECT_EQ(state.finale_flag, after.finale_flag);
        // The slide comes from a division, so it may differ by rounding. The marks are plain
        // copies of the frame time and get the tighter float comparison.
        EXPECT_NEAR(state.slide, after.slide, 1e-4);
    }
}

} // namespace
