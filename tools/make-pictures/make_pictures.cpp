// make-pictures [--masks DIR] SOURCE_DIR [OUT_DIR]
//
// Makes the twelve 256 x 256 panel pictures from the 200 x 200 drawings (ink on white paper),
// and the same twelve at 2048 x 2048 in OUT_DIR/hd/ with every drawing redrawn at that size
// (see "Tracing, for the HD set").
// Each picture is a painted backdrop (sky, hills, ground, sun) with one or more drawings laid
// over it. The paper around a drawing is found by a flood fill from the border and replaced by
// the backdrop as if the drawing had been made on coloured paper (ink multiplies the paper), so
// outlines and hatching stay crisp and no white halo is left.
//
// The panels stretch the square texture to 4.5 x 3.5 units, so every drawing is laid out in panel
// units and squeezed horizontally here; on screen it then has its own proportions. The camera
// sees only the middle of a centred panel (about 79 % of its width, 76 % of its height), so the
// animals stay inside that window, with room for the panel's sway and the gallery's shifts.
//
// SOURCE_DIR holds the drawings by their own names (lion.jpg, ...), either directly or in the
// animals/ and nature/ folders of the game data they come from. The output is deterministic:
// the same drawings and the same JPEG library give the same bytes.
//
// Sections: the twelve pictures (what each holds); reading the drawings; paper analysis;
// tracing, for the HD set; painting (backdrops, laying drawings on them, writing), and main.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/jpeg_file.h"
#include "common/paint_colour.h"
#include "common/tool_run.h"
#include "gfx/picture.h"

namespace {

constexpr int out_size = 256;
// The HD set, for pictures of 1080 lines and more: at 1080 lines a texel of the gallery's front
// panel is 0.9 x 0.7 screen pixels, and where the panel's sway stretches it most 1.2 x 1.0.
constexpr int hd_w = 2048, hd_h = 2048;
constexpr const char* hd_folder = "hd";
constexpr float panel_w = 4.5f;
constexpr float panel_h = 3.5f;
constexpr int jpeg_quality = 92;
constexpr int min_drawing = 16; // pixels across and down; the drawings are 200 x 200

rgb mul(rgb a, rgb b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b};
}
rgb scale(rgb a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}

float smooth(float e0, float e1, float v) {
    float t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// A drawing and what the paper analysis found in it.
struct sheet {
    int w = 0, h = 0;
    std::vector<rgb> px;
    std::vector<float> paper; // 1 on paper that the backdrop replaces, 0 on the drawing
    // A landscape goes on past its edges as the mean colour of its edge strips: one profile
    // down the left edge, one down the right, one along the bottom.
    std::vector<rgb> edge_left, edge_right, edge_bottom;
    std::vector<float> paper_left, paper_right, paper_bottom;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // bounding box of the drawing, end exclusive
    // What the HD set redraws from (trace_sheet): how much ink each pixel holds, the colour of
    // the fill carried on under the ink, and the colour of the ink carried on under the fill.
    std::vector<float> ink;
    std::vector<rgb> fill, ink_colour;
};

// How the paper of one drawing is found.
struct paper_rule {
    const char* name;
    int ink_below; // a pixel is ink when a channel is below this (or it is clearly coloured)
    bool glow;     // light coloured ink on the paper (a sun's glow) keeps its colour
    std::array<std::array<int, 2>, 4> seeds; // enclosed paper pockets; x < 0 ends the list
};

constexpr std::array<int, 2> no_seed{-1, -1};

enum src_id : std::uint8_t {
    s_lion,
    s_jaguar,
    s_giraffe,
    s_buffalo,
    s_elephant,
    s_flamingo,
    s_chimp,
    s_alligator,
    s_zebra,
    s_island,
    s_desert,
    s_count
};

constexpr std::array<paper_rule, s_count> sources{{
    {"lion.jpg", 170, false, {no_seed, no_seed, no_seed, no_seed}},
    // Between the hind leg and the tail.
    {"jaguar.jpg", 170, false, {{{143, 85}, no_seed, no_seed, no_seed}}},
    // The gaps between the legs.
    {"giraffe.jpg", 170, false, {{{70, 180}, {83, 176}, {99, 177}, no_seed}}},
    {"buffalo.jpg", 170, false, {no_seed, no_seed, no_seed, no_seed}},
    {"elephant.jpg", 170, false, {no_seed, no_seed, no_seed, no_seed}},
    // Between the two legs.
    {"flamingo.jpg", 170, false, {{{116, 133}, no_seed, no_seed, no_seed}}},
    // Between the cheek and the raised arm.
    {"chimp.jpg", 170, false, {{{140, 78}, no_seed, no_seed, no_seed}}},
    {"alligator.jpg", 170, false, {no_seed, no_seed, no_seed, no_seed}},
    {"zebra.jpg", 170, false, {no_seed, no_seed, no_seed, no_seed}},
    {"island.jpg", 170, true, {no_seed, no_seed, no_seed, no_seed}},
    // The pale sand at the horizon is nearly white: only the brightest pixels are sky.
    {"desert.jpg", 170, true, {no_seed, no_seed, no_seed, no_seed}},
}};

// The painted background, in panel units (x right, y down, 4.5 x 3.5).
struct backdrop {
    rgb sky_top, sky_low; // gradient down to the horizon
    float horizon;        // y of the horizon
    rgb ground_high, ground_low;
    rgb hills;         // distant hills just above the horizon
    float hill_height; // 0: no hills
    float hill_phase;
    rgb glow; // soft light behind the subject
    float glow_x, glow_y, glow_r, glow_k;
    rgb sun; // sun disc, radius 0: none
    float sun_x, sun_y, sun_r;
};

// One drawing on a picture. A fitted layer scales the drawing's bounding box into the box
// (cx, bottom, max_w, max_h); a placed layer maps source rows src_top..src_bottom to panel
// y top..bottom, centred on cx, and fades its cut edges into the backdrop.
struct layer_spec {
    src_id src;
    bool placed;
    float cx, bottom, max_w, max_h; // fitted
    float src_top, src_bottom, top; // placed (bottom is shared)
    bool mirror;
    bool shadow;
};

struct picture_spec {
    const char* file;
    backdrop bd;
    std::array<layer_spec, 8> layers;
    int layer_count;
};

layer_spec fit(src_id s, float cx, float bottom, float max_w, float max_h, bool mirror = false,
               bool shadow = true) {
    return {s, false, cx, bottom, max_w, max_h, 0, 0, 0, mirror, shadow};
}

layer_spec place(src_id s, float cx, float src_top, float top, float src_bottom, float bottom) {
    return {s, true, cx, bottom, 0, 0, src_top, src_bottom, top, false, false};
}

// Every animal alone: centred, feet on the ground at y 2.85, inside the visible window.
constexpr float feet = 2.85f;
constexpr float tallest = 2.3f;
constexpr float widest = 3.3f;

// The nine animals, each alone on its own sky and land.
struct animal_picture {
    const char* file;
    src_id src;
    rgb sky_top, sky_low, hills, ground_high, ground_low;
    float hill_phase; // radians: where along their waves the hills start
};

constexpr std::array<animal_picture, 9> animal_pictures{{
    // Lion on a blue sky over green savanna.
    {.file = "lionmbo.jpg",
     .src = s_lion,
     .sky_top = col(70, 140, 215),
     .sky_low = col(205, 230, 245),
     .hills = col(140, 180, 150),
     .ground_high = col(175, 195, 95),
     .ground_low = col(115, 150, 60),
     .hill_phase = 0.3f},
    // Jaguar in the green of the forest.
    {.file = "jagmbo.jpg",
     .src = s_jaguar,
     .sky_top = col(35, 115, 95),
     .sky_low = col(170, 220, 170),
     .hills = col(60, 135, 80),
     .ground_high = col(110, 165, 70),
     .ground_low = col(55, 105, 45),
     .hill_phase = 1.7f},
    // Giraffe against a high blue sky over dry grass.
    {.file = "girambo.jpg",
     .src = s_giraffe,
     .sky_top = col(75, 150, 230),
     .sky_low = col(215, 235, 248),
     .hills = col(165, 185, 150),
     .ground_high = col(220, 195, 115),
     .ground_low = col(170, 135, 70),
     .hill_phase = 2.9f},
    // Buffalo under a lilac sky on green grass.
    {.file = "bufmbo.jpg",
     .src = s_buffalo,
     .sky_top = col(115, 130, 215),
     .sky_low = col(230, 220, 240),
     .hills = col(150, 160, 190),
     .ground_high = col(145, 180, 85),
     .ground_low = col(85, 130, 50),
     .hill_phase = 4.1f},
    // Grey elephant in the warm evening light.
    {.file = "elembo.jpg",
     .src = s_elephant,
     .sky_top = col(235, 115, 80),
     .sky_low = col(255, 220, 150),
     .hills = col(205, 125, 100),
     .ground_high = col(220, 165, 95),
     .ground_low = col(165, 105, 60),
     .hill_phase = 5.3f},
    // Flamingo at a lagoon.
    {.file = "flammbo.jpg",
     .src = s_flamingo,
     .sky_top = col(110, 185, 235),
     .sky_low = col(235, 245, 250),
     .hills = col(150, 195, 175),
     .ground_high = col(120, 205, 215),
     .ground_low = col(40, 135, 175),
     .hill_phase = 0.9f},
    // Chimp among teal and green.
    {.file = "monkmbo.jpg",
     .src = s_chimp,
     .sky_top = col(55, 145, 135),
     .sky_low = col(195, 230, 195),
     .hills = col(70, 140, 110),
     .ground_high = col(125, 175, 75),
     .ground_low = col(70, 120, 45),
     .hill_phase = 2.2f},
    // Crocodile by the water under a yellow sky.
    {.file = "crocmbo.jpg",
     .src = s_alligator,
     .sky_top = col(245, 185, 85),
     .sky_low = col(255, 240, 185),
     .hills = col(170, 175, 100),
     .ground_high = col(85, 160, 170),
     .ground_low = col(35, 100, 125),
     .hill_phase = 3.5f},
    // Zebra on a blue sky over golden grass.
    {.file = "zebrmbo2.jpg",
     .src = s_zebra,
     .sky_top = col(95, 165, 230),
     .sky_low = col(220, 238, 250),
     .hills = col(160, 180, 160),
     .ground_high = col(225, 195, 110),
     .ground_low = col(180, 140, 70),
     .hill_phase = 4.7f},
}};

// An animal's backdrop: its sky down to the horizon, hills, its ground, a soft glow behind it.
backdrop sky_and_land(const animal_picture& a) {
    backdrop b{};
    b.sky_top = a.sky_top;
    b.sky_low = a.sky_low;
    b.horizon = 2.05f;
    b.ground_high = a.ground_high;
    b.ground_low = a.ground_low;
    b.hills = a.hills;
    b.hill_height = 0.35f;
    b.hill_phase = a.hill_phase;
    b.glow = col(255, 252, 235);
    b.glow_x = 2.25f;
    b.glow_y = 1.6f;
    b.glow_r = 1.9f;
    b.glow_k = 0.35f;
    return b;
}

std::array<picture_spec, 12> make_specs() {
    std::array<picture_spec, 12> p{};
    for (size_t i = 0; i < animal_pictures.size(); ++i) {
        const animal_picture& a = animal_pictures[i];
        p[i].file = a.file;
        p[i].bd = sky_and_land(a);
        p[i].layers[0] = fit(a.src, 2.25f, feet, widest, tallest);
        p[i].layer_count = 1;
    }

    // Title: the animals gathered in front of a low sun.
    {
        picture_spec& t = p[9];
        t.file = "mboza.jpg";
        backdrop b{};
        b.sky_top = col(70, 55, 150);
        b.sky_low = col(250, 150, 95);
        b.horizon = 2.2f;
        b.ground_high = col(205, 155, 85);
        b.ground_low = col(140, 95, 50);
        b.hills = col(175, 100, 120);
        b.hill_height = 0.3f;
        b.hill_phase = 1.1f;
        b.glow = col(255, 205, 130);
        b.glow_x = 2.25f;
        b.glow_y = 1.7f;
        b.glow_r = 2.2f;
        b.glow_k = 0.6f;
        b.sun = col(255, 236, 160);
        b.sun_x = 2.25f;
        b.sun_y = 1.55f;
        b.sun_r = 0.55f;
        t.bd = b;
        t.layers[0] = fit(s_giraffe, 0.95f, 2.95f, 1.6f, 2.45f);
        t.layers[1] = fit(s_elephant, 3.4f, 2.7f, 1.7f, 1.55f);
        t.layers[2] = fit(s_zebra, 1.75f, 2.95f, 1.5f, 1.05f);
        t.layers[3] = fit(s_flamingo, 3.97f, 3.02f, 0.8f, 1.3f);
        t.layers[4] = fit(s_chimp, 3.2f, 3.06f, 1.0f, 0.95f);
        t.layers[5] = fit(s_lion, 2.45f, 3.08f, 1.4f, 1.35f);
        t.layer_count = 6;
    }
    // The palm island: the drawing's sky is replaced, the sea goes on at the sides.
    {
        picture_spec& t = p[10];
        t.file = "puu_small.jpg";
        backdrop b{};
        b.sky_top = col(70, 150, 225);
        b.sky_low = col(215, 240, 250);
        b.ground_high = col(165, 230, 245);
        b.ground_low = col(140, 215, 238);
        b.glow = col(255, 255, 255);
        t.bd = b;
        t.layers[0] = place(s_island, 2.25f, 32.0f, 0.45f, 190.0f, 2.95f);
        t.layer_count = 1;
        // Horizon of the drawing's sea at source row 117.
        t.bd.horizon = 0.45f + (117.0f - 32.0f) * (2.95f - 0.45f) / (190.0f - 32.0f);
    }
    // The desert with its cactus and sun.
    {
        picture_spec& t = p[11];
        t.file = "oho_small.jpg";
        backdrop b{};
        b.sky_top = col(80, 150, 220);
        b.sky_low = col(225, 235, 240);
        b.ground_high = col(253, 246, 175);
        b.ground_low = col(242, 215, 95);
        t.bd = b;
        t.layers[0] = place(s_desert, 2.25f, 38.0f, 0.45f, 190.0f, 3.05f);
        t.layer_count = 1;
        t.bd.horizon = 0.45f + (92.0f - 38.0f) * (3.05f - 0.45f) / (190.0f - 38.0f);
    }
    return p;
}

// ---- Reading the drawings ----

// The drawing's path: directly in dir, or in the game data's animals/ or nature/ folder. Empty
// when there is none; a path that is there but cannot be looked at is returned, for read_jpeg
// to say why.
std::string find_source(const std::string& dir, const char* name) {
    for (const char* sub : {"/", "/animals/", "/nature/"}) {
        const std::string path = dir + sub + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return path;
    }
    return {};
}

bool read_sheet(const std::string& path, sheet& s) {
    std::vector<std::uint8_t> rgb8;
    if (!read_jpeg(path, rgb8, s.w, s.h)) {
        std::fprintf(stderr, "make-pictures: %s\n", jpeg_error());
        return false;
    }
    // The edge profiles take strips this deep from the borders.
    if (s.w < min_drawing || s.h < min_drawing) {
        std::fprintf(stderr, "make-pictures: %s: drawing of %d x %d is smaller than %d x %d\n",
                     path.c_str(), s.w, s.h, min_drawing, min_drawing);
        return false;
    }
    s.px.resize(static_cast<size_t>(s.w) * static_cast<size_t>(s.h));
    for (size_t i = 0; i < s.px.size(); ++i)
        s.px[i] = col(rgb8[i * 3], rgb8[i * 3 + 1], rgb8[i * 3 + 2]);
    return true;
}

// ---- Paper analysis ----

// Paper reachable from the border. Ink is anything dark or coloured; near-white specks (the
// source's own compression noise) count as paper. Gaps of a pixel or two in an outline must not
// let the fill into a white belly or stripes, so the fill is blocked one pixel around all ink
// and afterwards grown back by two steps up to the ink. Then one more pixel, so that the light
// fringe of every outline counts as ink on paper too. The steps, in order: find_ink,
// clear_of_ink, fill_paper from the border and from the seeds, grow_paper, soften_paper,
// find_drawing_box, edge_profiles.

using mask = std::vector<std::uint8_t>; // one byte per pixel, row by row, 1 where set

std::size_t pixel_at(const sheet& s, int x, int y) {
    return static_cast<std::size_t>(y * s.w + x);
}

mask find_ink(const sheet& s, const paper_rule& rule) {
    const float lim = static_cast<float>(rule.ink_below) / 255.0f;
    mask ink(s.px.size(), 0);
    for (std::size_t i = 0; i < ink.size(); ++i) {
        const rgb c = s.px[i];
        const float lo = std::min({c.r, c.g, c.b}), hi = std::max({c.r, c.g, c.b});
        ink[i] = lo < lim || hi - lo > 0.25f ? 1 : 0;
    }
    return ink;
}

// Pixels with no ink on them nor beside them (left, right, above, below).
mask clear_of_ink(const sheet& s, const mask& ink) {
    const auto ink_at = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < s.w && y < s.h && ink[pixel_at(s, x, y)] != 0;
    };
    mask open(ink.size(), 0);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            open[pixel_at(s, x, y)] = !ink_at(x, y) && !ink_at(x - 1, y) && !ink_at(x + 1, y) &&
                                              !ink_at(x, y - 1) && !ink_at(x, y + 1)
                                          ? 1
                                          : 0;
        }
    }
    return open;
}

// Adds to reach every pixel of pass that joins, through pass, the border (from_border) or one
// of the rule's seeds.
void fill_paper(const sheet& s, const paper_rule& rule, const mask& pass, bool from_border,
                mask& reach) {
    std::vector<int> stack;
    const auto push = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= s.w || y >= s.h) return;
        const std::size_t i = pixel_at(s, x, y);
        if (!pass[i] || reach[i]) return;
        reach[i] = 1;
        stack.push_back(static_cast<int>(i));
    };
    if (from_border) {
        for (int x = 0; x < s.w; ++x) {
            push(x, 0);
            push(x, s.h - 1);
        }
        for (int y = 0; y < s.h; ++y) {
            push(0, y);
            push(s.w - 1, y);
        }
    } else {
        for (const auto& seed : rule.seeds) {
            if (seed[0] >= 0) push(seed[0], seed[1]);
        }
    }
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int x = i % s.w, y = i / s.w;
        push(x - 1, y);
        push(x + 1, y);
        push(x, y - 1);
        push(x, y + 1);
    }
}

// One step of growth into the eight neighbours; onto ink too unless up_to_ink.
void grow_paper(const sheet& s, const mask& ink, bool up_to_ink, mask& reach) {
    mask next = reach;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            if (reach[pixel_at(s, x, y)] || (up_to_ink && ink[pixel_at(s, x, y)])) continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy) {
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    near = nx >= 0 && ny >= 0 && nx < s.w && ny < s.h && reach[pixel_at(s, nx, ny)];
                }
            }
            if (near) next[pixel_at(s, x, y)] = 1;
        }
    }
    reach.swap(next);
}

// Soft edge: a 3 x 3 box over the hard region.
void soften_paper(sheet& s, const mask& reach) {
    s.paper.assign(reach.size(), 0.0f);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            float sum = 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, s.w - 1);
                    const int ny = std::clamp(y + dy, 0, s.h - 1);
                    sum += reach[pixel_at(s, nx, ny)];
                }
            }
            s.paper[pixel_at(s, x, y)] = sum / 9.0f;
        }
    }
}

// The box around everything that is mostly not paper; the whole sheet when there is none.
void find_drawing_box(sheet& s) {
    s.x0 = s.w;
    s.y0 = s.h;
    s.x1 = 0;
    s.y1 = 0;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            if (s.paper[pixel_at(s, x, y)] >= 0.5f) continue;
            s.x0 = std::min(s.x0, x);
            s.y0 = std::min(s.y0, y);
            s.x1 = std::max(s.x1, x + 1);
            s.y1 = std::max(s.y1, y + 1);
        }
    }
    if (s.x1 <= s.x0 || s.y1 <= s.y0) {
        s.x0 = 0;
        s.y0 = 0;
        s.x1 = s.w;
        s.y1 = s.h;
    }
}

// The mean colour and paper of a strip (rows from..from+strip along x, or columns down y),
// smoothed along it.
void edge_profile(const sheet& s, bool along_x, int from, int strip, std::vector<rgb>& out,
                  std::vector<float>& out_paper) {
    constexpr int half = 6;
    const int n = along_x ? s.w : s.h;
    out.assign(static_cast<size_t>(n), rgb{0, 0, 0});
    out_paper.assign(static_cast<size_t>(n), 0.0f);
    for (int k = 0; k < n; ++k) {
        rgb sum{0, 0, 0};
        float p = 0.0f;
        int count = 0;
        for (int d = -2 * half; d <= 2 * half; ++d) {
            const int along = k + (along_x ? d : d / 2);
            if (along < 0 || along >= n) continue;
            for (int a = from; a < from + strip; ++a) {
                const size_t i = along_x ? pixel_at(s, along, a) : pixel_at(s, a, along);
                sum = {sum.r + s.px[i].r, sum.g + s.px[i].g, sum.b + s.px[i].b};
                p += s.paper[i];
                ++count;
            }
        }
        out[static_cast<size_t>(k)] = scale(sum, 1.0f / static_cast<float>(count));
        out_paper[static_cast<size_t>(k)] = p / static_cast<float>(count);
    }
}

// The bottom strip is thin: a drawn shore or island just above it must not run down.
void edge_profiles(sheet& s) {
    constexpr int side_strip = min_drawing, bottom_strip = 6;
    edge_profile(s, false, 0, side_strip, s.edge_left, s.paper_left);
    edge_profile(s, false, s.w - side_strip, side_strip, s.edge_right, s.paper_right);
    edge_profile(s, true, s.h - bottom_strip, bottom_strip, s.edge_bottom, s.paper_bottom);
}

void find_paper(sheet& s, const paper_rule& rule) {
    const mask ink = find_ink(s, rule);
    mask reach(ink.size(), 0);
    fill_paper(s, rule, clear_of_ink(s, ink), true, reach);
    // A seeded pocket is enclosed, so it may be filled right up to its ink.
    mask bare(ink.size());
    for (size_t i = 0; i < bare.size(); ++i) bare[i] = ink[i] ? 0 : 1;
    fill_paper(s, rule, bare, false, reach);
    grow_paper(s, ink, true, reach);
    grow_paper(s, ink, true, reach);
    grow_paper(s, ink, false, reach);
    soften_paper(s, reach);
    find_drawing_box(s);
    edge_profiles(s);
}

// ---- Tracing, for the HD set ----
//
// A drawing of 200 pixels enlarged eight times would show its pixels, or with any smooth filter
// blur its ink over eight. So the HD set redraws it: the ink and the paper's edge are smooth
// fields that are cut at a level, texel by texel, giving edges one texel wide at any size (a
// trace of the outlines, kept as fields instead of curves), and the fills are the drawing's own
// colours, which change slowly, carried on under the ink so that no dark fringe bleeds out.

float luma(rgb c) {
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}

// The maximum (or minimum) of a field over a square of 2 r + 1 pixels, edges clamped.
std::vector<float> window_of(const sheet& s, const std::vector<float>& in, int r, bool take_max) {
    std::vector<float> across(in.size()), out(in.size());
    const auto pick = [take_max](float a, float b) {
        return take_max ? std::max(a, b) : std::min(a, b);
    };
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            float v = in[pixel_at(s, x, y)];
            for (int d = -r; d <= r; ++d)
                v = pick(v, in[pixel_at(s, std::clamp(x + d, 0, s.w - 1), y)]);
            across[pixel_at(s, x, y)] = v;
        }
    }
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            float v = across[pixel_at(s, x, y)];
            for (int d = -r; d <= r; ++d)
                v = pick(v, across[pixel_at(s, x, std::clamp(y + d, 0, s.h - 1))]);
            out[pixel_at(s, x, y)] = v;
        }
    }
    return out;
}

// Colours go on under what hides them: each pixel not known takes the mean of its known
// neighbours, one ring further a pass, until every pixel has a colour.
void carry_under(const sheet& s, std::vector<rgb>& c, mask known) {
    bool more = true;
    while (more) {
        more = false;
        mask next = known;
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.w; ++x) {
                if (known[pixel_at(s, x, y)]) continue;
                rgb sum{0, 0, 0};
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= s.w || ny >= s.h) continue;
                        if (!known[pixel_at(s, nx, ny)]) continue;
                        const rgb k = c[pixel_at(s, nx, ny)];
                        sum = {sum.r + k.r, sum.g + k.g, sum.b + k.b};
                        ++n;
                    }
                }
                if (n == 0) continue;
                c[pixel_at(s, x, y)] = scale(sum, 1.0f / static_cast<float>(n));
                next[pixel_at(s, x, y)] = 1;
                more = true;
            }
        }
        known.swap(next);
    }
}

// The mean over a square of 2 r + 1 pixels, edges clamped.
std::vector<rgb> box_blur(const sheet& s, const std::vector<rgb>& in, int r) {
    std::vector<rgb> out(in.size());
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            rgb sum{0, 0, 0};
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    const rgb c = in[pixel_at(s, std::clamp(x + dx, 0, s.w - 1),
                                              std::clamp(y + dy, 0, s.h - 1))];
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            out[pixel_at(s, x, y)] =
                scale(sum, 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1)));
        }
    }
    return out;
}

// Ink is a line darker than the fill around it: within a window the closing is the fill, the
// minimum the ink, and a pixel's share of the way from one to the other is how much of it the
// ink covers (so the cut at one half keeps the line's width). Where fill and ink differ little
// there is no line, only shading. Lines are narrower than 5 pixels; grey stripes up to 9 (a
// coloured patch that wide, a nose, is a fill with its own outline).
float ink_share(float lum, float closed, float darkest) {
    const float depth = closed - darkest;
    return depth > 0.0f ? clamp01((closed - lum) / depth) * smooth(0.1f, 0.25f, depth) : 0.0f;
}

void trace_sheet(sheet& s, const paper_rule& rule) {
    std::vector<float> lum(s.px.size());
    for (size_t i = 0; i < lum.size(); ++i) lum[i] = luma(s.px[i]);
    const auto closing = [&](int r) { return window_of(s, window_of(s, lum, r, true), r, false); };
    const std::vector<float> closed_line = closing(2), darkest_line = window_of(s, lum, 2, false);
    const std::vector<float> closed_wide = closing(4), darkest_wide = window_of(s, lum, 4, false);
    s.ink.resize(lum.size());
    mask fill_known(lum.size()), ink_known(lum.size());
    for (size_t i = 0; i < lum.size(); ++i) {
        const rgb c = s.px[i];
        const float grey =
            1.0f - smooth(0.08f, 0.16f, std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}));
        s.ink[i] = std::max(ink_share(lum[i], closed_line[i], darkest_line[i]),
                            grey * ink_share(lum[i], closed_wide[i], darkest_wide[i]));
        // The light fringe between an outline and the paper is neither: the fill inside the
        // outline goes on under it, so no pale rim shows where the paper's edge is cut.
        fill_known[i] = s.ink[i] < 0.25f && (rule.glow || s.paper[i] < 0.02f) ? 1 : 0;
        ink_known[i] = s.ink[i] > 0.85f ? 1 : 0;
    }
    s.fill = s.px;
    s.ink_colour = s.px;
    carry_under(s, s.fill, fill_known);
    s.fill = box_blur(s, s.fill, 1); // the source's own compression noise
    carry_under(s, s.ink_colour, ink_known);
    // The ink is one colour along a line; its pixels' own noise would show as blotches.
    s.ink_colour = box_blur(s, s.ink_colour, 2);
}

// A field at source coordinates (pixel centres at +0.5) through a cubic B-spline: smooth, so a
// level cut through it is a smooth curve, never a staircase, and it overshoots nowhere. Outside
// the drawing it is `outside`, or with `extend` its nearest edge.
float spline_at(const sheet& s, const std::vector<float>& f, float sx, float sy, float outside,
                bool extend) {
    const float fx = sx - 0.5f, fy = sy - 0.5f;
    const float flx = std::floor(fx), fly = std::floor(fy);
    const int ix = static_cast<int>(flx), iy = static_cast<int>(fly);
    if (!extend && (ix < -2 || iy < -2 || ix > s.w + 1 || iy > s.h + 1)) return outside;
    const auto weights = [](float t, float w[4]) {
        const float u = 1.0f - t;
        w[0] = u * u * u / 6.0f;
        w[1] = (3.0f * t * t * t - 6.0f * t * t + 4.0f) / 6.0f;
        w[2] = (-3.0f * t * t * t + 3.0f * t * t + 3.0f * t + 1.0f) / 6.0f;
        w[3] = t * t * t / 6.0f;
    };
    float wx[4], wy[4];
    weights(fx - flx, wx);
    weights(fy - fly, wy);
    float v = 0.0f;
    for (int j = 0; j < 4; ++j) {
        int py = iy - 1 + j;
        float row = 0.0f;
        for (int i = 0; i < 4; ++i) {
            int px = ix - 1 + i;
            float t = outside;
            if (extend) {
                px = std::clamp(px, 0, s.w - 1);
                py = std::clamp(py, 0, s.h - 1);
            }
            if (px >= 0 && py >= 0 && px < s.w && py < s.h) t = f[pixel_at(s, px, py)];
            row += wx[i] * t;
        }
        v += wy[j] * row;
    }
    return v;
}

// Bilinear colour at source coordinates, edges clamped.
rgb colour_at(const sheet& s, const std::vector<rgb>& c, float sx, float sy) {
    const float fx = std::clamp(sx - 0.5f, 0.0f, static_cast<float>(s.w - 1));
    const float fy = std::clamp(sy - 0.5f, 0.0f, static_cast<float>(s.h - 1));
    const int ix = std::min(static_cast<int>(fx), s.w - 2),
              iy = std::min(static_cast<int>(fy), s.h - 2);
    const float ax = fx - static_cast<float>(ix), ay = fy - static_cast<float>(iy);
    const rgb top = mix(c[pixel_at(s, ix, iy)], c[pixel_at(s, ix + 1, iy)], ax);
    const rgb low = mix(c[pixel_at(s, ix, iy + 1)], c[pixel_at(s, ix + 1, iy + 1)], ax);
    return mix(top, low, ay);
}

// ---- Painting ----

// The panel's picture, or the wide presentation's: as many texels a unit, as many more
// across, the panel's own units in the middle.
struct canvas {
    int w = out_size, h = out_size; // texels
    float across = panel_w;         // panel units the texels span
    float left = 0.0f;              // panel units at the left edge
    std::vector<rgb> px;
};

// Panel units of a texel centre.
float unit_x(const canvas& cv, int x) {
    return (static_cast<float>(x) + 0.5f) * cv.across / static_cast<float>(cv.w) + cv.left;
}
float unit_y(const canvas& cv, int y) {
    return (static_cast<float>(y) + 0.5f) * panel_h / static_cast<float>(cv.h);
}

float hill_line(const backdrop& b, float x) {
    const float p = b.hill_phase;
    return b.horizon - b.hill_height * (0.55f + 0.25f * std::sin(1.7f * x + p) +
                                        0.2f * std::sin(4.3f * x + 2.0f * p));
}

void paint_backdrop(canvas& cv, const backdrop& b) {
    const float texel = panel_h / static_cast<float>(cv.h);
    for (int y = 0; y < cv.h; ++y) {
        for (int x = 0; x < cv.w; ++x) {
            const float ux = unit_x(cv, x), uy = unit_y(cv, y);
            rgb c;
            if (uy < b.horizon) {
                const float t = uy / b.horizon;
                c = mix(b.sky_top, b.sky_low, t * t * (3.0f - 2.0f * t) * 0.5f + t * 0.5f);
            } else {
                c = mix(b.ground_high, b.ground_low, (uy - b.horizon) / (panel_h - b.horizon));
            }
            if (b.glow_k > 0.0f) {
                const float dx = ux - b.glow_x, dy = uy - b.glow_y;
                const float d2 = (dx * dx + dy * dy) / (b.glow_r * b.glow_r);
                if (d2 < 1.0f) c = mix(c, b.glow, b.glow_k * (1.0f - d2) * (1.0f - d2));
            }
            if (b.sun_r > 0.0f) {
                const float dx = ux - b.sun_x, dy = uy - b.sun_y;
                const float d = std::sqrt(dx * dx + dy * dy);
                c = mix(c, b.sun, clamp01((b.sun_r - d) / texel + 0.5f));
            }
            if (b.hill_height > 0.0f && uy < b.horizon + texel) {
                const float cover = clamp01((uy - hill_line(b, ux)) / texel + 0.5f) *
                                    clamp01((b.horizon - uy) / texel + 0.5f);
                // Farther hills fade into the sky colour above them.
                c = mix(c, mix(b.hills, b.sky_low, 0.25f), cover);
            }
            cv.px[static_cast<size_t>(y * cv.w + x)] = c;
        }
    }
}

// Soft shadow on the ground under a drawing.
void paint_shadow(canvas& cv, float cx, float cy, float rx, float ry) {
    for (int y = 0; y < cv.h; ++y) {
        for (int x = 0; x < cv.w; ++x) {
            const float dx = (unit_x(cv, x) - cx) / rx, dy = (unit_y(cv, y) - cy) / ry;
            const float d2 = dx * dx + dy * dy;
            if (d2 >= 1.0f) continue;
            rgb& c = cv.px[static_cast<size_t>(y * cv.w + x)];
            c = scale(c, 1.0f - 0.3f * (1.0f - d2) * (1.0f - d2));
        }
    }
}

// The continuation of a landscape at source coordinates (sx, sy): the profile of the nearest of
// its left, right and bottom edges.
void edge_tap(const sheet& s, float sx, float sy, rgb& c, float& paper) {
    const float dl = sx, dr = static_cast<float>(s.w) - sx, db = static_cast<float>(s.h) - sy;
    const bool bottom = db < dl && db < dr;
    const std::vector<rgb>& cs = bottom ? s.edge_bottom : (dl < dr ? s.edge_left : s.edge_right);
    const std::vector<float>& ps =
        bottom ? s.paper_bottom : (dl < dr ? s.paper_left : s.paper_right);
    const float f =
        std::clamp((bottom ? sx : sy) - 0.5f, 0.0f, static_cast<float>(cs.size()) - 1.0f);
    const int i = std::min(static_cast<int>(f), static_cast<int>(cs.size()) - 2);
    const float t = f - static_cast<float>(i);
    c = mix(cs[static_cast<size_t>(i)], cs[static_cast<size_t>(i) + 1], t);
    paper = ps[static_cast<size_t>(i)] +
            (ps[static_cast<size_t>(i) + 1] - ps[static_cast<size_t>(i)]) * t;
}

// Bilinear tap at source pixel coordinates (pixel centres at +0.5). Outside the drawing is bare
// paper, or with `extend` the nearest edge pixel.
void tap(const sheet& s, bool extend, float sx, float sy, rgb& c, float& paper) {
    const float fx = sx - 0.5f, fy = sy - 0.5f;
    const float flx = std::floor(fx), fly = std::floor(fy);
    const int ix = static_cast<int>(flx), iy = static_cast<int>(fly);
    const float ax = fx - flx, ay = fy - fly;
    c = {0, 0, 0};
    paper = 0.0f;
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const float wgt = (i ? ax : 1.0f - ax) * (j ? ay : 1.0f - ay);
            int px = ix + i, py = iy + j;
            if (extend) {
                px = std::clamp(px, 0, s.w - 1);
                py = std::clamp(py, 0, s.h - 1);
            }
            rgb pc{1, 1, 1};
            float pp = 1.0f;
            if (px >= 0 && py >= 0 && px < s.w && py < s.h) {
                pc = s.px[static_cast<size_t>(py * s.w + px)];
                pp = s.paper[static_cast<size_t>(py * s.w + px)];
            }
            c = {c.r + pc.r * wgt, c.g + pc.g * wgt, c.b + pc.b * wgt};
            paper += pp * wgt;
        }
    }
}

// Ink on coloured paper: paper takes the backdrop, dark ink multiplies it, and strongly coloured
// light ink (a sun's glow) keeps its own colour instead of muddying the backdrop.
rgb ink_on(rgb back, rgb ink, float paper, bool glow) {
    const float sat = std::max({ink.r, ink.g, ink.b}) - std::min({ink.r, ink.g, ink.b});
    const float keep = glow ? clamp01(sat / 0.25f) : 0.0f;
    const rgb on_paper = mix(mul(back, ink), ink, keep);
    return mix(ink, on_paper, paper);
}

// Lays one drawing over the canvas. Texel (x, y) samples source x = ax + bx * x', y = ay + by
// * y' with x', y' the texel centre; a box of taps covers the texel's footprint in the source.
// With a fade width, the drawing goes on past its left, right and bottom edges as the profile of
// that edge, blended in over that many source pixels, so a landscape fills the panel.
void paint_layer_small(canvas& cv, const sheet& s, const paper_rule& rule, float ax, float bx,
                       float ay, float by, float fade) {
    const float foot_x = std::fabs(bx), foot_y = std::fabs(by);
    const int nx = std::max(2, static_cast<int>(std::ceil(2.0f * foot_x)));
    const int ny = std::max(2, static_cast<int>(std::ceil(2.0f * foot_y)));
    const bool extend = fade > 0.0f;
    for (int y = 0; y < cv.h; ++y) {
        for (int x = 0; x < cv.w; ++x) {
            const float cx = ax + bx * (static_cast<float>(x) + 0.5f);
            const float cy = ay + by * (static_cast<float>(y) + 0.5f);
            float keep = 1.0f;
            if (extend) {
                const float edge =
                    std::min({cx, static_cast<float>(s.w) - cx, static_cast<float>(s.h) - cy});
                keep = smooth(0.0f, fade, edge);
            }
            rgb sum{0, 0, 0};
            float paper = 0.0f;
            for (int j = 0; j < ny; ++j) {
                for (int i = 0; i < nx; ++i) {
                    const float sx = cx + foot_x * ((static_cast<float>(i) + 0.5f) / nx - 0.5f);
                    const float sy = cy + foot_y * ((static_cast<float>(j) + 0.5f) / ny - 0.5f);
                    rgb c;
                    float p;
                    tap(s, extend, sx, sy, c, p);
                    if (keep < 1.0f) {
                        rgb cs;
                        float ps;
                        edge_tap(s, sx, sy, cs, ps);
                        c = mix(cs, c, keep);
                        p = ps + (p - ps) * keep;
                    }
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    paper += p;
                }
            }
            const float n = static_cast<float>(nx * ny);
            const rgb ink = scale(sum, 1.0f / n);
            paper /= n;
            rgb& dst = cv.px[static_cast<size_t>(y * cv.w + x)];
            dst = ink_on(dst, ink, paper, rule.glow);
        }
    }
}

// The HD form of paint_layer_small, same mapping: in each texel a 3 x 3 grid of points is cut
// against the ink and the paper fields, the counts giving the texel's cover of each.
void paint_layer_hd(canvas& cv, const sheet& s, const paper_rule& rule, float ax, float bx,
                    float ay, float by, float fade) {
    constexpr int sub = 3;
    constexpr float ink_level = 0.5f, paper_level = 0.5f;
    const bool extend = fade > 0.0f;
    const float margin = 3.0f; // source pixels past the drawing where it still shows
    for (int y = 0; y < cv.h; ++y) {
        for (int x = 0; x < cv.w; ++x) {
            const float cx = ax + bx * (static_cast<float>(x) + 0.5f);
            const float cy = ay + by * (static_cast<float>(y) + 0.5f);
            const float sw = static_cast<float>(s.w), sh = static_cast<float>(s.h);
            if (!extend && (cx < -margin || cy < -margin || cx > sw + margin || cy > sh + margin))
                continue; // bare paper: the backdrop stays
            float keep = 1.0f;
            if (extend) keep = smooth(0.0f, fade, std::min({cx, sw - cx, sh - cy}));
            int inked = 0, papered = 0;
            for (int j = 0; j < sub; ++j) {
                for (int i = 0; i < sub; ++i) {
                    const float sx = ax + bx * (static_cast<float>(x) + (i + 0.5f) / sub);
                    const float sy = ay + by * (static_cast<float>(y) + (j + 0.5f) / sub);
                    if (spline_at(s, s.ink, sx, sy, 0.0f, extend) > ink_level) ++inked;
                    if (spline_at(s, s.paper, sx, sy, 1.0f, extend) > paper_level) ++papered;
                }
            }
            constexpr float n = sub * sub;
            float paper = static_cast<float>(papered) / n;
            // Bare paper is white under the ink (it takes the backdrop); a landscape's sky
            // keeps its glow.
            rgb fill = colour_at(s, s.fill, cx, cy);
            if (!rule.glow) fill = mix(fill, rgb{1, 1, 1}, paper);
            rgb c = mix(fill, colour_at(s, s.ink_colour, cx, cy), static_cast<float>(inked) / n);
            if (!extend && (cx < 0.0f || cy < 0.0f || cx > sw || cy > sh)) c = {1, 1, 1};
            if (keep < 1.0f) {
                rgb ce;
                float pe;
                edge_tap(s, cx, cy, ce, pe);
                c = mix(ce, c, keep);
                paper = pe + (paper - pe) * keep;
            }
            rgb& dst = cv.px[static_cast<size_t>(y * cv.w + x)];
            dst = ink_on(dst, c, paper, rule.glow);
        }
    }
}

// Where a fitted layer lands: its scale (units per source pixel) and its top-left corner.
struct fit_place {
    float k, left, top;
};

fit_place place_fit(const layer_spec& l, const sheet& s) {
    const float bw = static_cast<float>(s.x1 - s.x0), bh = static_cast<float>(s.y1 - s.y0);
    const float k = std::min(l.max_w / bw, l.max_h / bh);
    return {k, l.cx - k * bw * 0.5f, l.bottom - k * bh};
}

void paint_picture(canvas& cv, const picture_spec& p, const std::array<sheet, s_count>& sheets) {
    paint_backdrop(cv, p.bd);
    // All shadows lie on the ground, under every animal.
    for (int i = 0; i < p.layer_count; ++i) {
        const layer_spec& l = p.layers[static_cast<size_t>(i)];
        if (l.placed || !l.shadow) continue;
        const sheet& s = sheets[l.src];
        const fit_place f = place_fit(l, s);
        paint_shadow(cv, l.cx, l.bottom - 0.03f, 0.5f * f.k * static_cast<float>(s.x1 - s.x0),
                     0.12f);
    }
    const float tx = static_cast<float>(cv.w) / cv.across; // texels per unit
    const float ty = static_cast<float>(cv.h) / panel_h;
    // The HD set redraws the ink and the paper's edge at its own size.
    const auto paint_layer = cv.h > out_size ? paint_layer_hd : paint_layer_small;
    for (int i = 0; i < p.layer_count; ++i) {
        const layer_spec& l = p.layers[static_cast<size_t>(i)];
        const sheet& s = sheets[l.src];
        const paper_rule& rule = sources[l.src];
        if (l.placed) {
            const float k = (l.bottom - l.top) / (l.src_bottom - l.src_top); // units per pixel
            const float left = l.cx - k * static_cast<float>(s.w) * 0.5f;
            // source x = (unit - left) / k, unit = texel / tx
            paint_layer(cv, s, rule, (cv.left - left) / k, 1.0f / (k * tx), l.src_top - l.top / k,
                        1.0f / (k * ty), 12.0f);
            continue;
        }
        const fit_place f = place_fit(l, s);
        const float ay = static_cast<float>(s.y0) - f.top / f.k, by = 1.0f / (f.k * ty);
        if (l.mirror) {
            paint_layer(cv, s, rule, static_cast<float>(s.x1) - (cv.left - f.left) / f.k,
                        -1.0f / (f.k * tx), ay, by, 0.0f);
        } else {
            paint_layer(cv, s, rule, static_cast<float>(s.x0) + (cv.left - f.left) / f.k,
                        1.0f / (f.k * tx), ay, by, 0.0f);
        }
    }
}

// Maintenance aid: the paper found in each drawing, tinted, at three times the size, and a list
// of the white pockets that the fill did not reach (candidates for seeds).
bool write_mask_view(const std::string& dir, const sheet& s, const paper_rule& rule) {
    constexpr int zoom = 3;
    const int w = s.w * zoom, h = s.h * zoom;
    std::vector<std::uint8_t> rgb8(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>((y / zoom) * s.w + x / zoom);
            const rgb c = mix(s.px[i], mul(s.px[i], col(255, 60, 255)), s.paper[i]);
            const size_t o = (static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 3;
            put_rgb8(&rgb8[o], c);
        }
    }
    std::vector<std::uint8_t> seen(s.px.size(), 0);
    std::vector<int> stack;
    const auto white = [&](size_t i) {
        const rgb c = s.px[i];
        return std::min({c.r, c.g, c.b}) > 0.9f && s.paper[i] < 0.5f;
    };
    for (size_t start = 0; start < s.px.size(); ++start) {
        if (seen[start] || !white(start)) continue;
        long sx = 0, sy = 0, n = 0;
        seen[start] = 1;
        stack.push_back(static_cast<int>(start));
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % s.w, y = i / s.w;
            sx += x;
            sy += y;
            ++n;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : next) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= s.w || q[1] >= s.h) continue;
                const size_t j = static_cast<size_t>(q[1] * s.w + q[0]);
                if (seen[j] || !white(j)) continue;
                seen[j] = 1;
                stack.push_back(static_cast<int>(j));
            }
        }
        if (n >= 8) {
            std::printf("%s: white pocket of %ld px near (%ld, %ld)\n", rule.name, n, sx / n,
                        sy / n);
        }
    }
    return write_jpeg(dir + "/mask-" + rule.name, rgb8, w, h, jpeg_quality);
}

canvas the_canvas;
std::array<sheet, s_count> the_sheets;

struct options {
    std::string src_dir;
    std::string out_dir = "data";
    std::string mask_dir; // empty: no mask views
};

constexpr const char* usage = "usage: make-pictures [--masks DIR] SOURCE_DIR [OUT_DIR]\n";

// 1 to go on; 0 with status set when the run ends here (help, or a usage error).
int parse_options(int argc, char** argv, options& o, int& status) {
    std::vector<std::string> operands;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options_end || a.empty() || a[0] != '-') {
            operands.push_back(a);
        } else if (a == "--") {
            options_end = true;
        } else if (tool_is_help(a.c_str())) {
            std::printf(
                "%s"
                "Makes the twelve 256 x 256 panel pictures from the drawings in SOURCE_DIR\n"
                "(directly there or in its animals/ and nature/ folders) into OUT_DIR\n"
                "(data), and the same at 2048 x 2048 into OUT_DIR/hd. --masks writes each\n"
                "drawing's paper mask to DIR.\n",
                usage);
            status = 0;
            return 0;
        } else if (a == "--masks" && i + 1 < argc) {
            o.mask_dir = argv[++i];
        } else {
            std::fprintf(stderr, "make-pictures: unknown option %s\n%s", a.c_str(), usage);
            status = 2;
            return 0;
        }
    }
    if (operands.empty() || operands.size() > 2) {
        std::fprintf(stderr, "%s", usage);
        status = 2;
        return 0;
    }
    o.src_dir = operands[0];
    if (operands.size() > 1) o.out_dir = operands[1];
    for (const std::string* dir : {&o.out_dir, &o.mask_dir}) {
        if (dir->empty() || tool_output_name_ok("make-pictures", dir->c_str())) continue;
        status = 2;
        return 0;
    }
    return 1;
}

// Reads every drawing and finds its paper, before anything is written.
bool read_drawings(const options& o) {
    for (size_t i = 0; i < s_count; ++i) {
        const paper_rule& rule = sources[i];
        const std::string path = find_source(o.src_dir, rule.name);
        if (path.empty()) {
            std::fprintf(stderr, "make-pictures: no %s in %s, nor in its animals/ or nature/\n",
                         rule.name, o.src_dir.c_str());
            return false;
        }
        if (!read_sheet(path, the_sheets[i])) return false;
        find_paper(the_sheets[i], rule);
        trace_sheet(the_sheets[i], rule);
        if (!o.mask_dir.empty() && !write_mask_view(o.mask_dir, the_sheets[i], rule)) {
            std::fprintf(stderr, "make-pictures: %s\n", jpeg_error());
            return false;
        }
    }
    return true;
}

// One set of the twelve: w x h texels spanning `across` panel units from `left`, each written
// as dir/NAME`suffix`.jpg.
bool write_set(const std::string& dir, int w, int h, float across, float left, const char* suffix) {
    const std::array<picture_spec, 12> specs = make_specs();
    the_canvas.w = w;
    the_canvas.h = h;
    the_canvas.across = across;
    the_canvas.left = left;
    the_canvas.px.assign(static_cast<size_t>(w) * static_cast<size_t>(h), rgb{0, 0, 0});
    std::vector<std::uint8_t> rgb8(the_canvas.px.size() * 3);
    for (const picture_spec& p : specs) {
        paint_picture(the_canvas, p, the_sheets);
        for (size_t i = 0; i < the_canvas.px.size(); ++i) put_rgb8(&rgb8[i * 3], the_canvas.px[i]);
        std::string path = dir + "/" + p.file;
        path.insert(path.rfind('.'), suffix);
        if (!write_jpeg(path, rgb8, w, h, jpeg_quality)) {
            std::fprintf(stderr, "make-pictures: %s\n", jpeg_error());
            return false;
        }
    }
    return true;
}

// The HD set goes into its own folder, made when it is not there.
bool write_hd_set(const std::string& out_dir) {
    const std::string dir = out_dir + "/" + hd_folder;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "make-pictures: %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    return write_set(dir, hd_w, hd_h, panel_w, 0.0f, "");
}

// The wide presentation's pictures, NAME-wide.jpg beside NAME.jpg: the backdrop painted on at
// both sides, the drawings where they are.
bool write_wide_pictures(const std::string& out_dir) {
    constexpr float factor = static_cast<float>(picture_wide_factor);
    return write_set(out_dir, out_size * picture_wide_factor, out_size, panel_w * factor,
                     -0.5f * panel_w * (factor - 1.0f), "-wide");
}

bool write_pictures(const std::string& out_dir) {
    return write_set(out_dir, out_size, out_size, panel_w, 0.0f, "") && write_hd_set(out_dir) &&
           write_wide_pictures(out_dir);
}

} // namespace

int main(int argc, char** argv) {
    tool_start("make-pictures");
    options o;
    int status = 0;
    if (!parse_options(argc, argv, o, status)) return status;
    if (!read_drawings(o)) return 1;
    return write_pictures(o.out_dir) ? 0 : 1;
}
