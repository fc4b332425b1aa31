#include <algorithm>
#include <cmath>

#include <cstdio>

#include "common/offscreen.h"
#include "gfx/figures.h"
#include "gfx/props.h"
#include "gfx_support.h"

namespace {

// A figure's feedback in drawing order, split into its filled triangles and outline segments.
struct figure_record {
    std::vector<feedback_item> polygons;
    std::vector<feedback_item> segments;
    int strips = 0;                  // outline strips: a segment not starting where the last ended
    bool outlines_after_fill = true; // no triangle after the first outline segment
};

// Feedback positions are window coordinates: x and y are in pixels, while z is a depth from 0 to 1
// and needs a much finer tolerance.
bool same_place(const feedback_vertex& a, const feedback_vertex& b) {
    return std::abs(a.x - b.x) < 1e-3f && std::abs(a.y - b.y) < 1e-3f &&
           std::abs(a.z - b.z) < 1e-6f;
}

figure_record record(const std::vector<feedback_item>& items) {
    figure_record r;
    const feedback_vertex* last_end = nullptr;
    for (const feedback_item& item : items) {
        if (item.kind == feedback_item::polygon) {
            if (!r.segments.empty()) r.outlines_after_fill = false;
            r.polygons.push_back(item);
            continue;
        }
        r.segments.push_back(item);
        // The GL reports a line strip as separate segments, so a strip is recognised by its first
        // segment not continuing the previous one. The very first segment has no predecessor and
        // starts strip one.
        if (!last_end || !same_place(*last_end, r.segments.back().vertices[0])) ++r.strips;
        last_end = &r.segments.back().vertices[1];
    }
    return r;
}

// Far enough back that the whole figure is inside the view and nothing is clipped away.
figure_record draw_far(const std::function<void()>& draw, float back) {
    draw_frame_begin();
    // The distance goes onto the matrix before the capture, so the figure's own transform is
    // applied inside it.
    glTranslatef(0.0f, 0.0f, back);
    return record(capture_feedback(draw));
}

void expect_colour(const feedback_vertex& v, float r, float g, float b) {
    EXPECT_NEAR(v.r, r, 1e-3f);
    EXPECT_NEAR(v.g, g, 1e-3f);
    EXPECT_NEAR(v.b, b, 1e-3f);
}

class Figures : public gl_test {};

TEST_F(Figures, five_passes_over_every_band) {
    struct {
        const char* name;
        std::function<void()> draw;
        float back;
        int bands, samples;
    } const cases[] = {
        {"ring tube", [] { draw_ring_tube(0.3f); }, -30.0f, 11, 31},
        {"ring tube at -t", [] { draw_ring_tube(-1.2f); }, -30.0f, 11, 31},
        {"spiral, both walls", [] { draw_spiral(0.785f); }, -20.0f, 1, 172},
        {"star rings", [] { draw_star_rings(0.3f, 3, 1); }, -100.0f, 3, 11},
        {"star ring still", [] { draw_star_rings(0.3f, 1, 0); }, -100.0f, 1, 11},
        {"star rings none", [] { draw_star_rings(0.3f, 0, 1); }, -100.0f, 0, 11},
        {"swirl", [] { draw_swirl(0.3f, 10, 0.2f); }, -20.0f, 10, 40},
        {"swirl of 3", [] { draw_swirl(2.0f, 3, 0.5f); }, -20.0f, 3, 40},
        {"swirl of 0", [] { draw_swirl(2.0f, 0, 0.5f); }, -20.0f, 0, 40},
        {"swirl of -2", [] { draw_swirl(2.0f, -2, 0.5f); }, -20.0f, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const figure_record r = draw_far(c.draw, c.back);
        // Three filled passes of triangle strips, two samples a step; two outline passes.
        EXPECT_EQ(r.polygons.size(), static_cast<std::size_t>(3 * c.bands * 2 * (c.samples - 1)));
        // The ring tube's 11 bands of 31 samples give 3 * 11 * 60 = 1980 triangles, 2 * 11 * 30 =
        // 660 segments and 22 strips. Cases with no bands expect zero of all three, the negative
        // arm count included.
        EXPECT_EQ(r.segments.size(), static_cast<std::size_t>(2 * c.bands * (c.samples - 1)));
        // This also needs neighbouring bands to stay apart: if one outline began where the last
        // ended, the two would count as one strip.
        EXPECT_EQ(r.strips, 2 * c.bands);
        EXPECT_TRUE(r.outlines_after_fill);
        for (const feedback_item& segment : r.segments)
            for (const feedback_vertex& v : segment.vertices) expect_colour(v, 0.0f, 0.0f, 0.0f);
        for (const feedback_item& polygon : r.polygons) ASSERT_EQ(polygon.vertices.size(), 3u);
    }
}

TEST_F(Figures, ring_tube_passes_run_over_all_rings_in_turn) {
    const figure_record r = draw_far([] { draw_ring_tube(0.7f); }, -30.0f);
    ASSERT_EQ(r.polygons.size(), 3u * 11 * 60);
    for (std::size_t n = 0; n < r.polygons.size(); ++n) {
        // A pass is 11 rings of 60 triangles. Triangle 1390 is in pass 1390 / 660 = 2 with 70 left
        // over, which is ring 70 / 60 = 1, so its colour should be 0.9, 0, 0.6.
        const int pass = static_cast<int>(n / (11 * 60));
        const float i = static_cast<float>(n % (11 * 60) / 60);
        SCOPED_TRACE(n);
        for (const feedback_vertex& v : r.polygons[n].vertices) {
            if (pass == 0)
                expect_colour(v, 0.1f * i, 1.0f - 0.1f * i, 0.0f);
            else
                expect_colour(v, 1.0f - 0.1f * i, 0.0f, 0.6f);
        }
        // One wrong triangle is enough; going on could report thousands of vertices.
        if (HasFailure()) return;
    }
}

TEST_F(Figures, spiral_draws_its_second_wall_along_edge_b) {
    const figure_record r = draw_far([] { draw_spiral(0.785f); }, -20.0f);
    // 172 samples make 171 steps of two triangles each.
    constexpr std::size_t per_pass = 342;
    ASSERT_EQ(r.polygons.size(), 3 * per_pass);
    ASSERT_EQ(r.segments.size(), 2u * 171);
    for (std::size_t n = 0; n < per_pass; ++n) {
        // Same colours as the first wall, vertex for vertex.
        const auto& first = r.polygons[per_pass + n].vertices;
        const auto& second = r.polygons[2 * per_pass + n].vertices;
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(first[k].r, second[k].r);
            EXPECT_FLOAT_EQ(first[k].g, second[k].g);
            EXPECT_FLOAT_EQ(first[k].b, second[k].b);
        }
    }
    // The first outline runs along edge B at the front: each of its points is a corner of the
    // second wall, and not of the first.
    auto corner_of = [&](const feedback_vertex& v, std::size_t pass) {
        // Only the triangles of the given pass are searched: 1 is the wall along edge A, 2 the
        // wall along edge B.
        for (std::size_t n = pass * per_pass; n < (pass + 1) * per_pass; ++n)
            for (const feedback_vertex& c : r.polygons[n].vertices)
                if (same_place(c, v)) return true;
        return false;
    };
    // Segments 0 to 170 form the first outline; the step of 10 tests 18 of their starting points.
    for (std::size_t s = 0; s < 171; s += 10) {
        const feedback_vertex& v = r.segments[s].vertices[0];
        EXPECT_TRUE(corner_of(v, 2)) << s;
        EXPECT_FALSE(corner_of(v, 1)) << s;
    }
}

TEST_F(Figures, star_rings_without_spin_keep_their_shape) {
    const figure_record early = draw_far([] { draw_star_rings(0.3f, 2, 0); }, -60.0f);
    const figure_record late = draw_far([] { draw_star_rings(2.9f, 2, 0); }, -60.0f);
    ASSERT_EQ(early.polygons.size(), late.polygons.size());
    bool colours_moved = false;
    for (std::size_t n = 0; n < early.polygons.size(); ++n) {
        for (int k = 0; k < 3; ++k) {
            const feedback_vertex& a = early.polygons[n].vertices[k];
            const feedback_vertex& b = late.polygons[n].vertices[k];
            ASSERT_TRUE(same_place(a, b)) << n;
            // The times differ but the shape must not, so a change of colour is the proof that
            // time reached the drawing at all. Red is left out because it does not depend on time
            // in these fills.
            colours_moved |= std::abs(a.g - b.g) > 0.05f || std::abs(a.b - b.b) > 0.05f;
        }
    }
    EXPECT_TRUE(colours_moved);
}

TEST_F(Figures, star_grid_draws_one_figure_per_cell) {
    // One cell is the star figure itself, at the same time.
    const auto single = capture_feedback([] { draw_star_rings(0.8f, 2, 1); });
    // A grid of one has its single cell at the origin with no time offset, so it must match the
    // plain figure vertex for vertex.
    const auto grid_of_one = capture_feedback([] { draw_star_grid(0.8f, 1, 2); });
    ASSERT_EQ(single.size(), grid_of_one.size());
    for (std::size_t n = 0; n < single.size(); ++n)
        for (std::size_t k = 0; k < single[n].vertices.size(); ++k)
            ASSERT_TRUE(same_place(single[n].vertices[k], grid_of_one[n].vertices[k])) << n;

    EXPECT_TRUE(capture_feedback([] { draw_star_grid(0.8f, 0, 2); }).empty());

    // Two by two: four whole figures one after the other, each filled before outlined.
    draw_frame_begin();
    glTranslatef(0.0f, 0.0f, -60.0f);
    const auto items = capture_feedback([] { draw_star_grid(0.8f, 2, 1); });
    // One ring is 3 passes of 20 triangles and 2 outlines of 10 segments, 80 items a figure and
    // 320 in all.
    ASSERT_EQ(items.size(), 4u * (60 + 20));
    for (std::size_t n = 0; n < items.size(); ++n) {
        const bool fill = n % 80 < 60;
        ASSERT_EQ(items[n].kind == feedback_item::polygon, fill) << n;
    }
}

TEST_F(Figures, outlines_are_never_hidden) {
    struct {
        const char* name;
        std::function<void()> draw;
        float back;
    } const cases[] = {
        {"ring tube", [] { draw_ring_tube(0.3f); }, -10.0f},
        {"spiral", [] { draw_spiral(0.5f); }, -5.0f},
        {"star rings", [] { draw_star_rings(0.3f, 3, 1); }, -10.0f},
        {"swirl", [] { draw_swirl(0.3f, 10, 0.2f); }, -5.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A white card in front of the whole figure, written to depth first.
        draw_frame_begin();
        // The card stands at -3.5, nearer than the distances the figures are moved to, so depth
        // testing rejects their fills and leaves the outlines as the one thing that can darken it.
        backdrop(1.0f, 1.0f, 1.0f, -3.5f, true);
        glTranslatef(0.0f, 0.0f, c.back);
        c.draw();
        read_frame();
        int black = 0;
        for (int y = 0; y < offscreen_height; ++y) {
            for (int x = 0; x < offscreen_width; ++x) {
                const rgba p = at(x, y);
                const bool white = p.r == 255 && p.g == 255 && p.b == 255;
                const bool dark = p.r == 0 && p.g == 0 && p.b == 0;
                // Any colour but pure white or pure black means that part of a fill came through
                // the card.
                ASSERT_TRUE(white || dark) << x << ", " << y;
                black += dark;
            }
        }
        // Without this count, a frame with no outlines at all would pass the loop above.
        EXPECT_GT(black, 500);
    }
}

// How far the worst chord of the outlines lies inside its arc, in pixels. Along each run of
// joined segments every point is on the curve: a point lies d off the chord between its two
// neighbours, and each of the two chords it ends is then d / 4 off the arc between its ends (a
// bulge grows with the square of the chord). Points on the frame's border, where clipping cut
// a segment, lie on a chord and end a run.
double worst_chord_error(const std::vector<feedback_item>& items, int width, int height) {
    std::vector<feedback_vertex> run;
    double worst = 0.0;
    const auto measure = [&]() {
        for (size_t i = 0; i + 2 < run.size(); ++i) {
            const double ax = run[i].x, ay = run[i].y, bx = run[i + 1].x, by = run[i + 1].y;
            const double cx = run[i + 2].x, cy = run[i + 2].y;
            const double ac = std::hypot(cx - ax, cy - ay);
            if (ac < 1e-6) continue;
            const double d = std::abs((cx - ax) * (ay - by) - (ax - bx) * (cy - ay)) / ac;
            worst = std::max(worst, d / 4.0);
        }
        run.clear();
    };
    const auto on_border = [&](const feedback_vertex& v) {
        return v.x < 0.01f || v.y < 0.01f || v.x > static_cast<float>(width) - 0.01f ||
               v.y > static_cast<float>(height) - 0.01f;
    };
    for (const feedback_item& item : items) {
        if (item.kind != feedback_item::line && item.kind != feedback_item::line_reset) continue;
        const feedback_vertex &from = item.vertices[0], &to = item.vertices[1];
        if (run.empty() || !same_place(run.back(), from)) {
            measure();
            if (!on_border(from)) run.push_back(from);
        }
        if (on_border(to)) {
            measure();
        } else {
            run.push_back(to);
        }
    }
    measure();
    return worst;
}

// Round at any size: at 1080 and 2160 lines every chord of the rings' and the ball's outlines
// is within a pixel of its arc (at 480 lines they keep the counts they were drawn with, 3 to 8
// pixels off at 1080), placed as their scenes place them, over a few of their turns.
TEST_F(Figures, chords_stay_within_a_pixel_of_their_arcs_at_1080_and_2160_lines) {
    struct {
        const char* name;
        std::function<void(float)> draw;
    } const cases[] = {
        {"ring tube in the swirl",
         [](float t) {
             glTranslatef(0.0f, 0.0f, -2.0f);
             draw_ring_tube(t);
         }},
        {"ball in the greetings",
         [](float t) {
             glTranslatef(0.0f, 0.0f, 1.0f / 15.0f);
             glTranslatef(0.7f, -0.5f, 0.0f);
             draw_picture_ball(t);
         }},
    };
    for (const int lines : {1080, 2160}) {
        const int width = lines * 4 / 3;
        ASSERT_EQ(offscreen_open_size(width, lines), 1);
        for (const auto& c : cases) {
            double worst = 0.0;
            for (int step = 0; step < 12; ++step) {
                const float t = 0.55f * static_cast<float>(step);
                draw_frame_begin();
                worst = std::max(
                    worst, worst_chord_error(capture_feedback([&] { c.draw(t); }), width, lines));
            }
            std::printf("%s: chords at most %.2f px inside their arcs at %d lines\n", c.name, worst,
                        lines);
            EXPECT_GT(worst, 0.05) << c.name; // the outlines were seen at all
            EXPECT_LE(worst, 1.0) << c.name << " at " << lines << " lines";
        }
    }
}

// The ball's bands bend more than a circle where the pulses at their edges differ, and between
// its outlines the fill's profile is the silhouette. Seen side on without perspective, one unit
// as many pixels as the ball takes for its place in the greetings, the profile of longitude 0
// (texture s = 0) runs through the rows of each band: every chord within a pixel of the curve
// at 1080 and 2160 lines, over a turn of the pulses, high and low in the frame.
TEST_F(Figures, ball_profile_stays_within_a_pixel_of_its_curve_at_1080_and_2160_lines) {
    for (const int lines : {1080, 2160}) {
        const int width = lines * 4 / 3;
        ASSERT_EQ(offscreen_open_size(width, lines), 1);
        const float pixels = camera_pixels(1.0f, 2.8f);
        const float half_h = 0.5f * static_cast<float>(lines) / pixels;
        const float half_w = 0.5f * static_cast<float>(width) / pixels;
        double worst = 0.0;
        for (const float up : {0.5f, -0.5f}) {
            for (int step = 0; step < 63; ++step) {
                const float t = 0.1f * static_cast<float>(step);
                glMatrixMode(GL_PROJECTION);
                glLoadIdentity();
                glOrtho(-half_w, half_w, -half_h, half_h, -10.0, 10.0);
                glMatrixMode(GL_MODELVIEW);
                glLoadIdentity();
                glTranslatef(0.0f, up, 0.0f);
                const auto items = capture_feedback([t] { ball_mesh(t); }, true);
                // Each band's fill comes before its two outlines.
                std::vector<feedback_item> profile;
                std::vector<feedback_vertex> rows;
                const auto end_band = [&] {
                    std::sort(rows.begin(), rows.end(),
                              [](const auto& a, const auto& b) { return a.y < b.y; });
                    rows.erase(std::unique(rows.begin(), rows.end(), same_place), rows.end());
                    for (std::size_t k = 0; k + 1 < rows.size(); ++k)
                        profile.push_back({feedback_item::line, {rows[k], rows[k + 1]}});
                    rows.clear();
                };
                for (const feedback_item& item : items) {
                    if (item.kind != feedback_item::polygon) {
                        if (!rows.empty()) end_band();
                        continue;
                    }
                    for (const feedback_vertex& v : item.vertices)
                        if (v.s == 0.0f) rows.push_back(v);
                }
                end_band();
                worst = std::max(worst, worst_chord_error(profile, width, lines));
            }
        }
        std::printf("ball's profile: chords at most %.2f px off its curve at %d lines\n", worst,
                    lines);
        EXPECT_GT(worst, 0.05); // the rows between the outlines were seen at all
        EXPECT_LE(worst, 1.0) << lines << " lines";
    }
}

} // namespace
