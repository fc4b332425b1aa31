// The scene timeline: which scene the song position asks for, and how each scene is laid out.
//
// The position is read anew for every decision, so the sound thread may move it on in the
// middle of a frame; at a window boundary a frame may then show the end of one scene and the
// start of the next. Transformations made outside a push stay in force for the rest of the
// frame, which the later scenes rely on.

#include "shell/timeline.h"
#include "shell/timeline_internal.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <numbers>
#include <string_view>

#include "gfx/figures.h"
#include "gfx/picture.h"
#include "gfx/props.h"
#include "gfx/text.h"
#include "gfx/viewport.h"
#include "player/music.h"
#include "player/music_clock.h"

namespace {

// The song as the picture shows it (music_shown). Read as unsigned: before the first row the
// player reports a negative position, which then lies above every window but the finale's open
// one.
unsigned songpos() {
    return static_cast<unsigned>(music_shown_songpos());
}

bool songpos_within(unsigned first, unsigned last) {
    const unsigned p = songpos();
    return p >= first && p <= last;
}

unsigned song_order() {
    return songpos() / 100;
}
unsigned song_row() {
    return songpos() % 100;
}

// Figures that turn with the position: one way in rows 16-31 and 48-63, the other way else.
float turn_with_rows(float t) {
    return (song_row() & 16u) ? t : -t;
}

// How much farther out across the screen things are placed in the wide presentation: 1 in the
// standard one, where every product with it is exact and the frames stay as they were.
float spread() {
    return viewport_presentation() == presentation::wide
               ? viewport_wide_aspect / viewport_standard_aspect
               : 1.0f;
}

// Where the gallery's front panel goes for x, its place in the standard presentation (-4 at
// rest, just off the screen, to 3). The wide panel, twice as wide, must rest farther off (its
// right side beyond the wider screen's edge, 2.37 units off, and its sway): spread near the
// middle, so that the animal crosses the screen where it does in 4:3, then farther out, -6.6
// at rest.
float front_panel_x(float x) {
    const float w = spread();
    if (w == 1.0f) return x;
    constexpr float rest = -4.0f, wide_rest = -6.6f;
    const float bend = (wide_rest - w * rest) / (rest * rest);
    return x < 0.0f ? w * x + bend * x * x : w * x;
}

int sample_age_of(int sample) {
    return music_shown_sample_age(sample);
}

// --- beat pulses ---------------------------------------------------------------------------

struct pulse_state {
    bool active = false;
    float start = 0.0f;
    // Last answer, so that every call with the same t (one frame) agrees even if the
    // counter changes between two calls of that frame.
    bool answered = false;
    float answered_t = 0.0f;
    float answer = 0.0f;
};

std::array<pulse_state, 2> pulses;

float pulse_rate(int sample) {
    return sample == kick_sample ? 15.0f : 80.0f;
}

// --- tables --------------------------------------------------------------------------------

constexpr std::array<const char*, 9> animal_names = {
    "simba", "duma", "twiga", "nyati", "ndovu", "heroe", "nyani", "mamba", "punda milia",
};

constexpr std::array<gallery_step, 9> gallery_steps = {{
    {300, 331, 0, 10, 0.6f, 0.8f, 2.0f, 1.5f},
    {332, 347, 1, 0, -0.9f, -0.7f, -1.0f, -1.5f},
    {348, 399, 2, 1, -0.9f, -0.7f, -1.0f, -1.5f},
    {400, 431, 3, 2, -0.9f, 0.8f, -1.0f, 1.5f},
    {432, 447, 4, 3, 0.6f, 0.8f, 2.0f, 1.5f},
    {448, 499, 5, 4, 0.6f, -0.7f, 2.0f, -1.5f},
    {500, 531, 6, 5, 0.6f, -0.7f, 2.0f, -1.5f},
    {532, 547, 7, 6, 0.6f, 0.8f, 2.0f, 1.5f},
    {548, 599, 8, 7, -1.2f, -0.7f, -0.5f, -1.5f},
}};

constexpr std::array<const char*, greeting_count> greetings = {
    "jambo", "habari", "karibu", "rafiki", "asante", "furaha", "upendo", "amani",   "tumaini",
    "nyota", "mwezi",  "jua",    "mvua",   "bahari", "mlima",  "safari", "kwaheri",
};

struct placement {
    float x;
    float y;
};

constexpr std::array<placement, greeting_count> greeting_places = {{
    {0.5f, -0.5f},
    {0.4f, 0.4f},
    {-0.7f, 0.7f},
    {0.5f, -0.5f},
    {-0.2f, 0.2f},
    {0.6f, -0.8f},
    {-0.8f, -0.3f},
    {-0.3f, 0.4f},
    {0.4f, -0.3f},
    {-0.2f, 0.4f},
    {0.6f, -0.6f},
    {0.8f, 0.8f},
    {-0.3f, 0.3f},
    {-0.4f, -0.4f},
    {0.3f, -0.2f},
    {-0.4f, -0.6f},
    {0.7f, 0.7f},
}};

// The font has lowercase letters only, and the greetings are short words.
constexpr bool is_greeting_word(const char* w) {
    int n = 0;
    for (; w[n] != '\0'; ++n) {
        if (w[n] < 'a' || w[n] > 'z') return false;
    }
    return n >= 3 && n <= 11;
}

static_assert(std::all_of(greetings.begin(), greetings.end(), is_greeting_word));

// --- scenes --------------------------------------------------------------------------------

void scene_opening(float t, timeline_state& s);
void scene_title(float t, timeline_state& s);
void scene_shards(float t, timeline_state& s);
void scene_gallery(float t, timeline_state& s);
void scene_swirl(float t, timeline_state& s);
void scene_greetings(float t, timeline_state& s);
void scene_finale(float t, timeline_state& s);

} // namespace

constexpr std::array<timeline_scene, 8> timeline_scenes = {{
    {"opening", 0, scene_opening},
    {"title", 100, scene_title},
    {"shards", 200, scene_shards},
    {"gallery", 300, scene_gallery},
    {"swirl", 600, scene_swirl},
    {"greetings", 900, scene_greetings},
    {"finale", 1200, scene_finale},
    {"credits", 1500, nullptr},
}};

namespace {

constexpr unsigned scene_first(std::string_view name) {
    for (const timeline_scene& scene : timeline_scenes)
        if (name == scene.name) return scene.first;
    return UINT_MAX;
}

// The last position of row i's window: the one before the next drawn scene's first.
constexpr unsigned scene_last(std::size_t i) {
    for (std::size_t j = i + 1; j < timeline_scenes.size(); ++j)
        if (timeline_scenes[j].draw) return timeline_scenes[j].first - 1;
    return UINT_MAX;
}

static_assert(std::is_sorted(timeline_scenes.begin(), timeline_scenes.end(),
                             [](const timeline_scene& a, const timeline_scene& b) {
                                 return a.first < b.first;
                             }));
static_assert(scene_last(6) == UINT_MAX && scene_first("credits") > scene_first("finale"));

// Two lines that swing in from opposite sides, x apart from the centre: the first 0.5 above,
// the second 0.5 below. Leaves the matrix at the second line.
void swinging_lines(float t, float x, const char* upper, const char* lower) {
    glPushMatrix();
    glTranslatef(x, 0.5f, 0.0f);
    draw_text(upper, t);
    glPopMatrix();
    glTranslatef(-x, -0.5f, 0.0f);
    draw_text(lower, t);
}

void scene_opening(float t, timeline_state& s) {
    const float x = 6.0f * spread() * std::cos(2.0f * t) / (t * t + 1.0f);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -3.5f);
    if (songpos() > 60) {
        // The zoom's first frame only takes its start time (held where the title will write).
        if (s.shards_swirl_start == 0.0f)
            s.shards_swirl_start = t;
        else
            glTranslatef(0.0f, 0.0f, 20.0f * (t - s.shards_swirl_start));
    }
    s.title_gallery_finale_start = t;
    swinging_lines(t, x, "the nalumo crew", "presente");
    glPopMatrix();
}

void scene_title(float t, timeline_state& s) {
    const float u = t - s.title_gallery_finale_start;
    s.shards_swirl_start = t;
    // The whole scene bounces and comes to rest.
    glTranslatef(0.0f, 2.0f * std::cos(10.0f * u) / (u * u * u * u * u + 1.0f), 0.0f);
    draw_picture(t, 9, 0.0f);
    const float x = 6.0f * spread() * std::cos(2.0f * u) / (u * u + 1.0f);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -3.0f);
    swinging_lines(t, x, "dr mbozi", "goes zarimo");
    glPopMatrix();
    glTranslatef(-0.4f, 0.4f, 0.0f);
    draw_iris(std::max(16.5f - 2.0f * u, 0.0f));
}

void scene_shards(float t, timeline_state& s) {
    const float u = t - s.shards_swirl_start;
    s.title_gallery_finale_start = t;
    const float shake = beat_pulse(snare_sample, t);
    glTranslatef(shake + beat_pulse(kick_sample, t), 0.0f, 0.0f);
    draw_picture(t, 10, 0.0f);
    glTranslatef(-0.8f, 0.8f, 0.0f);

    float a = 0.3f * std::sin(8.0f * t) + 2.0f;
    float b = 0.3f * std::cos(9.0f * t) + 2.0f;
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -5.0f);
    glScalef(a, b, a * b);
    draw_shards(t, 1.0f);
    glPopMatrix();

    a = 0.3f * std::sin(8.0f * t) + 1.0f;
    b = 0.3f * std::cos(9.0f * t) + 1.0f;
    glPushMatrix();
    glScalef(a, b, a * b);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR);
    draw_shards(t, 1.0f);
    glDisable(GL_BLEND);
    glPopMatrix();

    glDisable(GL_DEPTH_TEST);
    glPushMatrix();
    glRotatef(23.0f, 0.0f, 0.0f, 1.0f);
    glTranslatef(17.0f - 3.5f * u, -2.3f, -4.0f);
    draw_text("2 days hard work   let us speak swahili", t);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);

    glScalef(a, b, a * b);
    draw_iris(2.0f * u);
}

void scene_gallery(float t, timeline_state& s) {
    if (const gallery_step* step = gallery_find_step()) {
        s.name_index = step->name_index;
        s.back_picture = step->back_picture;
    }
    gallery_slide(t, s);
    const float u = t - s.title_gallery_finale_start;

    glPushMatrix();
    glTranslatef(0.0f, -0.15f, 0.0f);
    draw_picture(t, s.back_picture, 0.0f);
    glTranslatef(front_panel_x(3.0f * beat_pulse(kick_sample, t) + s.slide - 4.0f), 0.0f, -0.01f);
    glScalef(0.9f, 0.9f, 0.9f);
    draw_picture(t, s.name_index, 0.0f);
    glPopMatrix();

    glPushMatrix();
    if (const gallery_step* step = gallery_find_step()) {
        s.figure_x = step->figure_x;
        s.figure_y = step->figure_y;
    }
    glTranslatef(spread() * s.figure_x, s.figure_y, 0.0f);
    const float p = beat_pulse(kick_sample, t) + 0.3f;
    glScalef(p, p, p);
    // Twice as bright at the start, normal after the scene's first second.
    const float w = std::max(2.0f - std::min(u, 1.0f), 1.0f);
    draw_shards(t, w + beat_pulse(kick_sample, t));
    glPopMatrix();

    glPushMatrix();
    glScalef(0.5f, 0.5f, 0.5f);
    glTranslatef(0.0f, 0.0f, -1.0f);
    if (const gallery_step* step = gallery_find_step())
        glTranslatef(spread() * step->text_x, step->text_y, 0.0f);
    s.shards_swirl_start = t;
    draw_text(animal_names[static_cast<std::size_t>(std::clamp(s.name_index, 0, 8))], t);
    glPopMatrix();
}

void scene_swirl(float t, timeline_state& s) {
    const float u = t - s.shards_swirl_start;
    draw_picture(t, 2, 0.0f);

    // The swirl never hides what follows.
    glPushMatrix();
    draw_swirl(t, 10, 0.2f);
    glClear(GL_DEPTH_BUFFER_BIT);
    glPopMatrix();

    // The ring figure swings in from the side and settles in the centre.
    glPushMatrix();
    glTranslatef(50.0f * std::cos(u / 2.0f) / (u * u + 1.0f), 0.0f, 0.0f);
    glTranslatef(0.0f, 0.0f, -2.0f);
    if (song_order() != 8) {
        glPushMatrix();
        draw_ring_tube(1.2f * turn_with_rows(t));
        glPopMatrix();
    }
    glPopMatrix();

    // In order 8 the star rings take the ring figure's place, thrown by the snare.
    if (song_order() == 8) {
        glClear(GL_DEPTH_BUFFER_BIT);
        glPushMatrix();
        glTranslatef(0.0f, 0.0f, 6.0f * beat_pulse(snare_sample, t));
        draw_star_rings(-t, 3, 1);
        glPopMatrix();
    }

    // Two lines scroll in from the right, the second behind the first and a little faster.
    glDisable(GL_DEPTH_TEST);
    s.title_gallery_finale_start = t;
    glPushMatrix();
    glTranslatef(20.0f - 1.8f * u, -1.0f, -4.0f);
    draw_text("naomba chakula moto haraka", t);
    glPopMatrix();
    glTranslatef(45.0f - 2.2f * u, -1.0f, -4.0f);
    draw_text("siwezi kusema kiswahili", t);
    glEnable(GL_DEPTH_TEST);
}

void scene_greetings(float t, timeline_state& s) {
    // The whole scene nudges towards the viewer with each snare pulse.
    glTranslatef(0.0f, 0.0f, beat_pulse(snare_sample, t) / 15.0f);
    draw_picture(t, 11, 0.0f);
    const unsigned i = greeting_index(songpos());

    s.title_gallery_finale_start = t;
    glPushMatrix();
    glTranslatef(0.7f * spread(), -0.5f, 0.0f);
    draw_picture_ball(t);
    glPopMatrix();

    glPushMatrix();
    glTranslatef(-0.9f * spread(), 1.8f, -4.0f);
    glScalef(0.8f, 0.8f, 0.8f);
    draw_text("hakuna matata", t);
    glPopMatrix();

    glTranslatef(2.0f * spread() * greeting_places[i].x, greeting_places[i].y, -4.0f);
    glScalef(0.9f, 0.9f, 0.9f);
    draw_text(greetings[i], t);
}

void scene_credits(float t, timeline_state& s, float u) {
    if (beat_pulse(kick_sample, t) > 0.5f) s.credits_on_black = true;
    // Once black, only the rings and the names stand on it.
    glClear(s.credits_on_black ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_DEPTH_BUFFER_BIT);

    glPushMatrix();
    glTranslatef(0.0f, 0.0f, 220.0f * beat_pulse(kick_sample, t) - 200.0f);
    draw_star_rings(3.0f * u, 3, s.credits_on_black ? 1 : 0);
    glPopMatrix();

    // One running chain: moving the first name moves all four.
    const float w = spread();
    glTranslatef(0.4f * w, 1.1f, -4.0f);
    glRotatef(10.0f, 0.0f, 0.0f, 1.0f);
    draw_text("vosk", t);
    glTranslatef(1.0f * w, -1.2f, 0.0f);
    glRotatef(-25.0f, 0.0f, 0.0f, 1.0f);
    draw_text("tal", t);
    glTranslatef(-3.0f * w, -0.9f, 0.0f);
    glRotatef(3.0f, 0.0f, 0.0f, 1.0f);
    draw_text("omu", t);
    glRotatef(-20.0f, 0.0f, 0.0f, 1.0f);
    glTranslatef(2.0f * w, -0.6f, 0.0f);
    draw_text("dek", t);
}

void scene_finale(float t, timeline_state& s) {
    draw_picture(t, 4, 0.0f);

    glPushMatrix();
    glRotatef(5.0f * std::sin(t), 0.0f, 1.0f, 0.1f);
    draw_spiral(turn_with_rows(t));
    glPopMatrix();

    if (!s.credits_on_black) {
        const int n = finale_grid_size();
        // Hops along a parabola every 0.8 s and swings in depth with t.
        const float p = std::fmod(5.0f * t, 4.0f) - 2.0f;
        glPushMatrix();
        glTranslatef(0.0f, 4.0f - 2.0f * p * p, 10.0f * std::sin(t) - 10.0f);
        draw_star_grid(t, n, 1);
        glPopMatrix();
    }

    const float u = t - s.title_gallery_finale_start;
    glDisable(GL_DEPTH_TEST);
    glPushMatrix();
    glTranslatef(1.8f * u - 30.0f, -1.0f, -4.0f);
    draw_text("nipatie kinywaji baridi tafadhali", t);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);

    if (songpos() >= scene_first("credits")) scene_credits(t, s, u);
}

} // namespace

float beat_pulse(int sample, float t) {
    if (sample != kick_sample && sample != snare_sample) return 0.0f;
    pulse_state& pulse = pulses[static_cast<std::size_t>(sample - kick_sample)];
    if (pulse.answered && pulse.answered_t == t) return pulse.answer;

    if (sample_age_of(sample) <= 5 && !pulse.active) {
        pulse.active = true;
        pulse.start = t;
    }
    // Before any trigger the start is 0.0, so the song's first moments already pulse.
    const float a = std::sqrt((t - pulse.start) * pulse_rate(sample));
    float value = 0.0f;
    if (a < std::numbers::pi_v<float>)
        value = std::sin(a);
    else
        pulse.active = false;

    pulse.answered = true;
    pulse.answered_t = t;
    pulse.answer = value;
    return value;
}

void beat_pulse_reset() {
    pulses = {};
}

const gallery_step* gallery_find_step() {
    for (const gallery_step& step : gallery_steps) {
        if (songpos_within(step.first, step.last)) return &step;
    }
    return nullptr;
}

void gallery_slide(float t, timeline_state& s) {
    if (sample_age_of(kick_sample) <= 3 && s.slide > 0.5f) s.kick_time = t;
    const float since = t - s.kick_time;
    s.slide = since == 0.0f ? 4.0f : std::min(20.0f / since, 4.0f);
}

unsigned greeting_index(unsigned position) {
    return std::min((position - 900u) / 26u, 16u);
}

const char* greeting_text(unsigned index) {
    return greetings[std::min(index, greeting_count - 1)];
}

int finale_grid_size() {
    int n = 0;
    if (const unsigned p = songpos(); p <= 1399) n = static_cast<int>(p % 100 / 16) + 1;
    if (songpos() <= 1299) n = 0;
    if (songpos() > 1399) n = 7;
    return n;
}

void draw_timeline(float t, timeline_state& s) {
    for (std::size_t i = 0; i < timeline_scenes.size(); ++i) {
        const timeline_scene& scene = timeline_scenes[i];
        if (scene.draw && songpos_within(scene.first, scene_last(i))) scene.draw(t, s);
    }
}
