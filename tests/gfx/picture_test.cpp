#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <utility>

#include "gfx/images.h"
#include "gfx/picture.h"
#include "gfx_support.h"

namespace {

class Picture : public gl_test {
  protected:
    void SetUp() override {
        gl_test::SetUp();
        // Picture i is a flat colour with green 20 i, so the bound entry can be told apart.
        for (int i = 0; i < 12; ++i)
            picture_textures[i] = solid_texture(255, static_cast<unsigned char>(20 * i), 255);
    }
    // Covered pixels: anything not black.
    bool covered(int x, int y) const {
        const rgba p = at(x, y);
        return p.r > 0 || p.g > 0 || p.b > 0;
    }
};

// The panel 8 units farther back (eye depth 12), small enough to see its edges.
constexpr float push_back = -8.0f;
constexpr double panel_eye_z = -12.0;

TEST_F(Picture, covers_its_panel) {
    // At t = 0 every edge is straight: the left column and the top row do not sway, the right
    // column sways by 0.1 sin 16 and the bottom row by 0.1 cos 16.
    glTranslatef(0.0f, 0.0f, push_back);
    draw_picture(0.0f, 3, 0.0f);
    read_frame();

    const window_point top_left = project_eye(-2.25, 1.85, panel_eye_z);
    const window_point bottom_right = project_eye(-2.25 + 4.5 + 0.1 * std::sin(16.0),
                                                  1.75 - 3.5 + 0.1 * std::cos(16.0), panel_eye_z);
    int left = offscreen_width, right = -1, top = offscreen_height, bottom = -1;
    for (int y = 0; y < offscreen_height; ++y) {
        for (int x = 0; x < offscreen_width; ++x) {
            if (!covered(x, y)) continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    }
    EXPECT_NEAR(left, top_left.x, 1.0);
    EXPECT_NEAR(top, top_left.y, 1.0);
    EXPECT_NEAR(right, bottom_right.x, 1.0);
    EXPECT_NEAR(bottom, bottom_right.y, 1.0);
    // No gaps between the 256 quads, and the picture's colour throughout.
    for (int y = top + 1; y < bottom - 1; ++y) {
        for (int x = left + 1; x < right - 1; ++x) {
            const rgba p = at(x, y);
            ASSERT_EQ(p.r, 255) << x << ", " << y;
            ASSERT_EQ(p.g, 60) << x << ", " << y;
        }
    }
}

TEST_F(Picture, fills_the_screen_from_the_base_view) {
    draw_picture(1.7f, 0, 0.0f);
    read_frame();
    for (int y = 0; y < offscreen_height; y += 7)
        for (int x = 0; x < offscreen_width; x += 7) ASSERT_TRUE(covered(x, y)) << x << ", " << y;
}

TEST_F(Picture, repeats_every_third_of_two_pi_seconds) {
    glTranslatef(0.0f, 0.0f, push_back);
    draw_picture(0.4f, 5, 0.0f);
    read_frame();
    const std::vector<unsigned char> first = frame;
    draw_frame_begin();
    glTranslatef(0.0f, 0.0f, push_back);
    draw_picture(0.4f + 2.0f * std::numbers::pi_v<float> / 3.0f, 5, 0.0f);
    read_frame();
    int different = 0;
    for (std::size_t i = 0; i < frame.size(); i += 4) different += frame[i] != first[i];
    // Rounding of the larger time may move an edge pixel or two, no more.
    EXPECT_LE(different, 8);
}

TEST_F(Picture, is_tested_against_depth_but_writes_none) {
    // A red square nearer than the panel, written to depth first, hides that part of it.
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex3f(-0.5f, -0.5f, -5.0f);
    glVertex3f(0.5f, -0.5f, -5.0f);
    glVertex3f(0.5f, 0.5f, -5.0f);
    glVertex3f(-0.5f, 0.5f, -5.0f);
    glEnd();
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    const std::vector<float> depth_before = read_depth();

    glTranslatef(0.0f, 0.0f, push_back);
    draw_picture(0.0f, 2, 0.0f);
    EXPECT_EQ(read_depth(), depth_before);

    // Something drawn afterwards behind the panel still shows: nothing of the panel is in
    // the depth buffer to stop it.
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glColor3f(0.0f, 0.0f, 1.0f);
    glBegin(GL_QUADS);
    glVertex3f(1.0f, -1.0f, -20.0f);
    glVertex3f(3.0f, -1.0f, -20.0f);
    glVertex3f(3.0f, 1.0f, -20.0f);
    glVertex3f(1.0f, 1.0f, -20.0f);
    glEnd();
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();

    read_frame();
    const rgba hidden = at(320, 240);
    EXPECT_EQ(hidden.r, 255);
    EXPECT_EQ(hidden.g, 0);
    EXPECT_EQ(hidden.b, 0);
    const window_point later = project_eye(2.0, 0.0, -20.0);
    const rgba behind = at(static_cast<int>(later.x), static_cast<int>(later.y));
    EXPECT_EQ(behind.r, 0);
    EXPECT_EQ(behind.b, 255);
    const window_point panel = project_eye(-1.5, 1.0, panel_eye_z);
    const rgba shown = at(static_cast<int>(panel.x), static_cast<int>(panel.y));
    EXPECT_EQ(shown.g, 40);
}

TEST_F(Picture, shows_the_picture_upright) {
    temp_dir dir;
    std::filesystem::create_directory(dir.file("data"));
    // Red top half, blue bottom half, each picture with its own green level.
    for (int i = 0; i < 12; ++i) {
        const auto rgb = make_rgb(32, 32, [i](int, int y) {
            return y < 16 ? std::array<int, 3>{255, 10 * i, 0} : std::array<int, 3>{0, 10 * i, 255};
        });
        ASSERT_TRUE(write_jpeg(dir.file(picture_files[i]), rgb.data(), 32, 32, 3, 100));
    }
    {
        working_dir here(dir.path);
        ASSERT_EQ(load_pictures(), 1);
    }
    for (int index : {0, 6, 11}) {
        SCOPED_TRACE(index);
        draw_frame_begin();
        glTranslatef(0.0f, 0.0f, push_back);
        draw_picture(0.0f, index, 0.0f);
        read_frame();
        const window_point upper = project_eye(0.0, 1.0, panel_eye_z);
        const window_point lower = project_eye(0.0, -1.0, panel_eye_z);
        const rgba top = at(static_cast<int>(upper.x), static_cast<int>(upper.y));
        const rgba bottom = at(static_cast<int>(lower.x), static_cast<int>(lower.y));
        EXPECT_GT(top.r, 200);
        EXPECT_LT(top.b, 50);
        EXPECT_LT(bottom.r, 50);
        EXPECT_GT(bottom.b, 200);
        EXPECT_NEAR(top.g, 10 * index, 6);
    }
}

TEST_F(Picture, index_outside_the_table_shows_the_nearest_picture) {
    struct {
        int index, green;
    } const cases[] = {{-3, 0}, {12, 220}, {400, 220}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        draw_frame_begin();
        draw_picture(0.0f, c.index, 0.0f);
        read_frame();
        EXPECT_EQ(at(320, 240).g, c.green);
    }
}

// A grid of lines 2 texels wide every 64 texels, white between.
constexpr int grid_step = 64;
std::vector<unsigned char> grid(int width, int height) {
    return make_rgb(width, height, [](int x, int y) {
        const int v = x % grid_step < 2 || y % grid_step < 2 ? 0 : 255;
        return std::array<int, 3>{v, v, v};
    });
}

// The largest distance between the centres of two neighbouring dark runs along a line of n
// pixels, runs touching either end left out; 0 when fewer than two.
double widest_gap(int n, const std::function<int(int)>& luma) {
    double widest = 0.0, last = -1.0;
    int start = -1;
    for (int i = 0; i <= n; ++i) {
        const bool dark = i < n && luma(i) < 128;
        if (dark && start < 0) start = i;
        if (dark || start < 0) continue;
        if (start > 0 && i < n) {
            const double centre = 0.5 * (start + i - 1);
            if (last >= 0.0) widest = std::max(widest, centre - last);
            last = centre;
        }
        start = -1;
    }
    return widest;
}

// At 1080 lines the panels show the HD set: a texel of the gallery's full-size panel covers
// at most 1.5 screen pixels each way, wherever the sway stretches it. The fixtures are grids
// of the sizes of data/ and data/hd/, and the screen distance between neighbouring lines over
// 64 is a texel's size on screen.
TEST(PanelTexels, are_at_most_one_and_a_half_screen_pixels_at_1080_lines) {
    std::array<int, 2> small{}, hd{};
    for (auto [size, path] :
         {std::pair{&small, "/data/lionmbo.jpg"}, {&hd, "/data/hd/lionmbo.jpg"}}) {
        unsigned char* rgb =
            load_jpeg((std::string(ZARIMO_SOURCE_DIR) + path).c_str(), &(*size)[0], &(*size)[1]);
        ASSERT_NE(rgb, nullptr) << path << ": " << load_jpeg_error;
        std::free(rgb);
    }
    temp_dir dir;
    working_dir here(dir.path);
    std::filesystem::create_directories("data/hd");
    const auto small_grid = grid(small[0], small[1]), hd_grid = grid(hd[0], hd[1]);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(write_jpeg(picture_files[i], small_grid.data(), small[0], small[1]));
        ASSERT_TRUE(write_jpeg(picture_hd_files[i], hd_grid.data(), hd[0], hd[1]));
    }
    constexpr int width = 1440, height = 1080;
    ASSERT_EQ(offscreen_open_size(width, height), 1);
    ASSERT_EQ(load_pictures(), 1);
    ASSERT_EQ(load_pictures_for_lines(height), 1);
    std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * 4);
    const auto luma = [&](int x, int y) {
        const unsigned char* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
        return (p[0] + p[1] + p[2]) / 3;
    };
    double across = 0.0, down = 0.0;
    // A third of the sway's period, in steps.
    for (int step = 0; step < 8; ++step) {
        const float t = 2.0944f * static_cast<float>(step) / 8.0f;
        draw_frame_begin();
        glTranslatef(0.0f, -0.15f, 0.0f); // the gallery's back picture, the larger of its two
        draw_picture(t, 0, 0.0f);
        offscreen_read(frame.data());
        for (int y = 10; y < height; y += 53)
            across = std::max(across, widest_gap(width, [&](int x) { return luma(x, y); }));
        for (int x = 10; x < width; x += 71)
            down = std::max(down, widest_gap(height, [&](int y) { return luma(x, y); }));
    }
    offscreen_close();
    const double px_across = across / grid_step, px_down = down / grid_step;
    std::printf("a texel of the panel at 1080 lines: %.2f x %.2f screen pixels at most\n",
                px_across, px_down);
    EXPECT_GT(px_across, 0.5);
    EXPECT_GT(px_down, 0.5);
    EXPECT_LE(px_across, 1.5);
    EXPECT_LE(px_down, 1.5);
}

} // namespace
