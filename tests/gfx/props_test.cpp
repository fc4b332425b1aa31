#include <cmath>
#include <limits>

#include "gfx/images.h"
#include "gfx/props.h"
#include "gfx_support.h"

namespace {

class Props : public gl_test {
  protected:
    // Counts of the frame's pixels by colour class.
    struct census {
        int white = 0, black = 0, other = 0;
    };
    census count() {
        read_frame();
        census c;
        for (int y = 0; y < offscreen_height; ++y) {
            for (int x = 0; x < offscreen_width; ++x) {
                const rgba p = at(x, y);
                if (p.r == 255 && p.g == 255 && p.b == 255)
                    ++c.white;
                else if (p.r == 0 && p.g == 0 && p.b == 0)
                    ++c.black;
                else
                    ++c.other;
            }
        }
        return c;
    }
};

constexpr int all_pixels = offscreen_width * offscreen_height;

TEST_F(Props, closed_iris_covers_the_view) {
    for (float r : {0.0f, -1.0f, -1e30f, std::numeric_limits<float>::quiet_NaN(),
                    -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(r);
        draw_frame_begin();
        backdrop(1.0f, 1.0f, 1.0f);
        draw_iris(r);
        EXPECT_EQ(count().black, all_pixels);
    }
}

TEST_F(Props, open_iris_leaves_the_view) {
    draw_frame_begin();
    backdrop(1.0f, 1.0f, 1.0f);
    draw_iris(16.5f);
    EXPECT_EQ(count().white, all_pixels);
}

TEST_F(Props, half_open_iris_ring_starts_at_its_radius) {
    // Radius 1 in the plane 3 units from the eye: 240 pixels from the centre on the screen.
    backdrop(1.0f, 1.0f, 1.0f);
    draw_iris(1.0f);
    read_frame();
    EXPECT_EQ(at(320, 240).r, 255);
    EXPECT_EQ(at(320, 240 - 236).r, 255);
    EXPECT_EQ(at(320, 240 + 235).r, 255);
    EXPECT_EQ(at(320 - 235, 240).r, 255);
    EXPECT_EQ(at(320 + 235, 240).r, 255);
    for (int x : {320 - 250, 320 + 250, 0, offscreen_width - 1}) EXPECT_EQ(at(x, 240).r, 0) << x;
    EXPECT_EQ(at(0, 0).r, 0);
    EXPECT_EQ(at(offscreen_width - 1, offscreen_height - 1).r, 0);
}

TEST_F(Props, iris_is_one_strip_of_sixty_five_pairs) {
    // Far enough back to be seen whole.
    glTranslatef(0.0f, 0.0f, -20.0f);
    const auto items = capture_feedback([] { draw_iris(0.2f); });
    // 130 vertices in one strip: 128 triangles.
    EXPECT_EQ(items.size(), 128u);
    for (const feedback_item& item : items) {
        EXPECT_EQ(item.kind, feedback_item::polygon);
        for (const feedback_vertex& v : item.vertices) EXPECT_EQ(v.r + v.g + v.b, 0.0f);
    }
}

TEST_F(Props, dark_shards_are_black) {
    for (float t : {0.0f, 3.3f, 40.0f}) {
        SCOPED_TRACE(t);
        draw_frame_begin();
        backdrop(1.0f, 1.0f, 1.0f, -50.0f, true);
        draw_shards(t, 0.0f);
        const census c = count();
        EXPECT_EQ(c.other, 0);
        EXPECT_GT(c.black, 2000);
    }
}

TEST_F(Props, shards_run_from_red_to_yellow) {
    const auto items = capture_feedback([] { draw_shards(1.5f, 1.0f); });
    // Shard 0 has no size but is drawn all the same; per shard one triangle and an outline
    // of three segments, outline after fill.
    ASSERT_EQ(items.size(), 128u * 4);
    for (int i = 0; i < 128; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(items[i * 4].kind, feedback_item::polygon);
        const feedback_vertex& fill = items[i * 4].vertices[0];
        EXPECT_NEAR(fill.r, 1.0f, 1e-3f);
        EXPECT_NEAR(fill.g, i / 128.0f, 1e-3f);
        EXPECT_NEAR(fill.b, 0.2f, 1e-3f);
        for (int s = 1; s < 4; ++s) {
            ASSERT_NE(items[i * 4 + s].kind, feedback_item::polygon);
            const feedback_vertex& edge = items[i * 4 + s].vertices[0];
            EXPECT_NEAR(edge.r, 0.5f, 1e-3f);
            EXPECT_NEAR(edge.g, i / 256.0f, 1e-3f);
        }
    }
    // The outline closes the triangle: it ends where it began.
    for (int i = 1; i < 128; ++i) {
        const feedback_vertex& start = items[i * 4 + 1].vertices[0];
        const feedback_vertex& end = items[i * 4 + 3].vertices[1];
        EXPECT_NEAR(start.x, end.x, 1e-3f);
        EXPECT_NEAR(start.y, end.y, 1e-3f);
    }
}

TEST_F(Props, ball_wears_picture_four) {
    for (int i = 0; i < 12; ++i) picture_textures[i] = solid_texture(255, 0, 0);
    picture_textures[4] = solid_texture(0, 255, 0);
    draw_picture_ball(0.7f);
    read_frame();
    int green = 0, red = 0;
    for (int y = 0; y < offscreen_height; ++y) {
        for (int x = 0; x < offscreen_width; ++x) {
            const rgba p = at(x, y);
            green += p.g == 255 && p.r == 0;
            red += p.r > 0;
        }
    }
    EXPECT_GT(green, 5000);
    EXPECT_EQ(red, 0);
}

TEST_F(Props, ball_is_eight_bands_each_filled_then_outlined) {
    for (float t : {0.0f, 0.7f, 4.0f}) {
        SCOPED_TRACE(t);
        draw_frame_begin();
        glTranslatef(0.0f, 0.0f, -5.0f);
        const auto items = capture_feedback([t] { draw_picture_ball(t); });
        // 16 quads as 32 triangles, then two outlines of 16 segments, per band.
        ASSERT_EQ(items.size(), 8u * (32 + 32));
        for (std::size_t n = 0; n < items.size(); ++n) {
            const bool fill = n % 64 < 32;
            ASSERT_EQ(items[n].kind == feedback_item::polygon, fill) << n;
            const float shade = fill ? 1.0f : 0.0f;
            for (const feedback_vertex& v : items[n].vertices) {
                ASSERT_EQ(v.r, shade) << n;
                ASSERT_EQ(v.g, shade) << n;
            }
        }
    }
}

TEST_F(Props, ball_outlines_in_front_win_over_the_fill) {
    // Untextured, the ball is white fill and black outlines over a blue card. With the depth
    // test the far outlines hide behind the fill, while the near ones, lying on the fill,
    // must still show: the fill is pushed back for them.
    auto black_pixels = [this](bool depth) {
        draw_frame_begin();
        backdrop(0.0f, 0.0f, 1.0f);
        glTranslatef(0.0f, 0.0f, -1.0f);
        glRotatef(30.0f, 1.0f, 0.0f, 0.0f);
        if (depth) glEnable(GL_DEPTH_TEST);
        ball_mesh(1.2f);
        glDisable(GL_DEPTH_TEST);
        read_frame();
        int black = 0;
        for (std::size_t i = 0; i < frame.size(); i += 4)
            black += frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0;
        return black;
    };
    const int every_outline = black_pixels(false);
    const int near_outlines = black_pixels(true);
    EXPECT_LT(near_outlines, every_outline);
    // Without the push the fill would swallow about a quarter of them.
    EXPECT_GT(near_outlines, every_outline * 85 / 100);
}

} // namespace
