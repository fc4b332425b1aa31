#include <cmath>
#include <cstring>
#include <numbers>

#include "gfx/images.h"
#include "gfx/text.h"
#include "gfx_support.h"

namespace {

constexpr int cell_pixels = 32;
constexpr int marked_cells[] = {1, 35}; // "b" and "9"

// A font atlas that is black but for a white block in the upper middle of the marked cells:
// columns 8 to 23 and rows 4 to 13 of the 32 x 32 cell.
void write_marked_font(const temp_dir& dir) {
    const int size = cell_pixels * 6;
    const auto rgb = make_rgb(size, size, [](int x, int y) {
        const int cell = (y / cell_pixels) * 6 + x / cell_pixels;
        const int cx = x % cell_pixels, cy = y % cell_pixels;
        bool lit = false;
        for (int m : marked_cells) lit |= cell == m && cx >= 8 && cx < 24 && cy >= 4 && cy < 14;
        return lit ? std::array<int, 3>{255, 255, 255} : std::array<int, 3>{0, 0, 0};
    });
    std::filesystem::create_directory(dir.file("data"));
    ASSERT_TRUE(write_jpeg(dir.file(font_file), rgb.data(), size, size, 3, 100));
}

// The lit pixels of the frame: their count, centroid and bounding box.
struct lit_area {
    int count = 0;
    double x = 0, y = 0;
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
};

class Text : public gl_test {
  protected:
    void SetUp() override {
        gl_test::SetUp();
        write_marked_font(dir);
        working_dir here(dir.path);
        ASSERT_EQ(load_font(), 1);
        // One unit back, clear of the near plane.
        glTranslatef(0.0f, 0.0f, -1.0f);
    }
    lit_area lit() {
        read_frame();
        lit_area area;
        for (int y = 0; y < offscreen_height; ++y) {
            for (int x = 0; x < offscreen_width; ++x) {
                if (at(x, y).r < 120) continue;
                ++area.count;
                area.x += x + 0.5;
                area.y += y + 0.5;
                area.left = std::min(area.left, x);
                area.right = std::max(area.right, x + 1);
                area.top = std::min(area.top, y);
                area.bottom = std::max(area.bottom, y + 1);
            }
        }
        if (area.count) {
            area.x /= area.count;
            area.y /= area.count;
        }
        return area;
    }
    temp_dir dir;
};

// The marked block in glyph units: x from -0.25 to 0.25; y from 0.5 - (14/32 - 0.06) to
// 0.5 - (4/32 - 0.06), the window starting a hundredth of the atlas (0.06 of a cell) low.
constexpr double block_top = 0.5 - (4.0 / 32.0 - 0.06);
constexpr double block_bottom = 0.5 - (14.0 / 32.0 - 0.06);
constexpr double block_middle = (block_top + block_bottom) / 2.0;
constexpr double eye_z = -4.0;

TEST_F(Text, glyph_lands_where_the_layout_puts_it_rocked_by_its_index) {
    struct {
        const char* text;
        float t;
        int marked; // index of the one marked character
    } const cases[] = {
        {"b", 0.0f, 0},  {"b", 0.785398f, 0}, {"ab", 0.0f, 1},  {"b a", -5.0f, 0},
        {" b", 1.3f, 1}, {"a9", -5.0f, 1},    {"aa9", 2.0f, 2}, {"zzbzz", 0.4f, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.t);
        draw_frame_begin();
        glTranslatef(0.0f, 0.0f, -1.0f);
        draw_text(c.text, c.t);
        const lit_area area = lit();
        ASSERT_GT(area.count, 100);

        const int n = static_cast<int>(std::strlen(c.text));
        const double centre = -0.2 * (n - 1) + 0.4 * c.marked;
        const double degrees = 5.0 * std::sin(2.0 * c.t + 10.0 * c.marked);
        const double angle = degrees * std::numbers::pi / 180.0;
        // The block's middle turned about the glyph's centre, anticlockwise for positive angles.
        const double bx = centre - block_middle * std::sin(angle);
        const double by = block_middle * std::cos(angle);
        const window_point expected = project_eye(bx, by, eye_z);
        EXPECT_NEAR(area.x, expected.x, 1.5);
        EXPECT_NEAR(area.y, expected.y, 1.5);

        if (std::abs(degrees) < 0.01) {
            const window_point corner_a = project_eye(centre - 0.25, block_top, eye_z);
            const window_point corner_b = project_eye(centre + 0.25, block_bottom, eye_z);
            EXPECT_NEAR(area.left, corner_a.x, 3.0);
            EXPECT_NEAR(area.right, corner_b.x, 3.0);
            EXPECT_NEAR(area.top, corner_a.y, 3.0);
            EXPECT_NEAR(area.bottom, corner_b.y, 3.0);
        }
    }
}

TEST_F(Text, blank_texts_draw_nothing) {
    for (const char* text : {"", " ", "    ", "zaz"}) {
        SCOPED_TRACE(text);
        draw_frame_begin();
        glTranslatef(0.0f, 0.0f, -1.0f);
        draw_text(text, 0.3f);
        EXPECT_EQ(lit().count, 0);
    }
}

TEST_F(Text, glyph_blends_over_what_is_behind) {
    backdrop(0.0f, 0.0f, 1.0f);
    draw_glyph('b');
    read_frame();
    // The white block opaque over blue; the transparent rest leaves the blue alone.
    const window_point inside = project_eye(0.0, block_middle, eye_z);
    const rgba lit_pixel = at(static_cast<int>(inside.x), static_cast<int>(inside.y));
    EXPECT_NEAR(lit_pixel.r, 255, 4);
    EXPECT_NEAR(lit_pixel.b, 255, 4);
    const window_point outside = project_eye(0.0, -0.3, eye_z);
    const rgba clear = at(static_cast<int>(outside.x), static_cast<int>(outside.y));
    EXPECT_LT(clear.r, 6);
    EXPECT_EQ(clear.b, 255);
}

} // namespace
