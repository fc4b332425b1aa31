// The offscreen context and the PNG files that the tests and tools share.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "common/png.h"
#include "gfx_support.h"

namespace {

// The upper half is drawn red over a blue clear, so the red byte of a pixel tells which half its
// row came from. glReadPixels itself delivers the bottom row first; a read that passed that order
// on would put blue in row 0 and fail here.
TEST(Offscreen, reads_top_row_first) {
    ASSERT_EQ(offscreen_open(), 1);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // With both matrices at identity, coordinates run from -1 to 1 across the view, so a rectangle
    // from y = 0 to 1 covers exactly the upper half at any size.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The upper half of the view in red.
    glColor3f(1.0f, 0.0f, 0.0f);
    glRectf(-1.0f, 0.0f, 1.0f, 1.0f);
    std::vector<unsigned char> rgba(offscreen_bytes);
    offscreen_read(rgba.data());
    // Four bytes a pixel: rgba[row * k] is the red byte of the first pixel in row k, and + 2 is
    // its blue byte. Rows offscreen_height / 2 - 1 and offscreen_height / 2 are the two sides of
    // the colour edge.
    const std::size_t row = offscreen_width * 4;
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[2], 0);
    EXPECT_EQ(rgba[row * (offscreen_height / 2 - 1)], 255);
    EXPECT_EQ(rgba[row * (offscreen_height / 2)], 0);
    EXPECT_EQ(rgba[row * (offscreen_height - 1) + 2], 255);

    // Opening again keeps the context and its state; closing starts afresh.
    ASSERT_EQ(offscreen_open(), 1);
    // Blue is the component to watch: the test set it to 1, while a new GL context starts with a
    // clear colour of 0.
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[2], 1.0f);
    offscreen_close();
    ASSERT_EQ(offscreen_open(), 1);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[2], 0.0f);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], offscreen_width);
    EXPECT_EQ(viewport[3], offscreen_height);
    offscreen_close();
    // The second close finds nothing open and must do no harm.
    offscreen_close();
}

// The expected width is 2 * height / 480: 960 gives 4 and 2160 gives 9. The 64 x 960 case shows
// that height alone sets the scale, since scaling by width would make the line thinner.
TEST(Offscreen, opens_at_any_size_with_line_widths_in_proportion) {
    struct {
        int width, height;
        float line_width; // what Mesa holds after glLineWidth(2)
    } const cases[] = {
        {.width = 64, .height = 960, .line_width = 4.0f},
        {.width = 2880, .height = 2160, .line_width = 9.0f},
        {.width = 640, .height = 480, .line_width = 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        // The context of the previous round is still open here, so opening at another size has to
        // replace it rather than keep it as a plain reopening does.
        ASSERT_EQ(offscreen_open_size(c.width, c.height), 1);
        EXPECT_EQ(offscreen_current_width(), c.width);
        EXPECT_EQ(offscreen_current_height(), c.height);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], c.width);
        EXPECT_EQ(viewport[3], c.height);
        glLineWidth(2.0f);
        GLfloat width = 0.0f;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_FLOAT_EQ(width, c.line_width);
    }
    // A side of 0 and a side one past the limit are both refused.
    EXPECT_EQ(offscreen_open_size(0, 480), 0);
    EXPECT_EQ(offscreen_open_size(640, offscreen_max_side + 1), 0);
    offscreen_close();
}

TEST(Offscreen, reduced_read_averages_blocks_into_rgb_rows_top_first) {
    ASSERT_EQ(offscreen_open_size(4, 4), 1);
    // glClear respects the scissor box only while the test is enabled; without it each fill would
    // paint the whole view.
    glEnable(GL_SCISSOR_TEST);
    // Takes a rectangle measured from the top left. For the red half, y = 0 and h = 2 give a
    // scissor y of 4 - 0 - 2 = 2, the upper two GL rows.
    auto fill = [](int x, int y, int w, int h, float r, float g, float b) {
        // GL rows count from the bottom.
        glScissor(x, 4 - y - h, w, h);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    // The order matters, as each fill paints over part of the one before.
    fill(0, 0, 4, 4, 0.0f, 0.0f, 1.0f); // blue
    fill(0, 0, 4, 2, 1.0f, 0.0f, 0.0f); // the upper half red
    fill(0, 0, 1, 1, 1.0f, 1.0f, 1.0f); // but the top-left pixel white
    glDisable(GL_SCISSOR_TEST);
    // Two rows of two pixels, 9 bytes apart: the last 3 bytes of a row are not touched.
    std::vector<unsigned char> rgb(18, 7);
    offscreen_read_reduced(rgb.data(), 9, 2);
    // The top-left block holds one white and three red pixels: green and blue average 255 / 4 =
    // 63.75, which must round to 64, not truncate to 63.
    const std::vector<unsigned char> want = {255, 64, 64,  255, 0, 0,   7, 7, 7,
                                             0,   0,  255, 0,   0, 255, 7, 7, 7};
    EXPECT_EQ(rgb, want);

    // Factor 1 keeps every pixel.
    std::vector<unsigned char> full(4 * 4 * 3);
    offscreen_read_reduced(full.data(), 12, 1);
    auto pixel = [&](int x, int y) {
        const unsigned char* p = &full[(y * 4 + x) * 3];
        return std::vector<unsigned char>(p, p + 3);
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<unsigned char>{255, 255, 255}));
    EXPECT_EQ(pixel(1, 0), (std::vector<unsigned char>{255, 0, 0}));
    // Rows 1 and 2 lie on either side of the colour edge, so these checks catch a picture shifted
    // by one row.
    EXPECT_EQ(pixel(3, 1), (std::vector<unsigned char>{255, 0, 0}));
    EXPECT_EQ(pixel(0, 2), (std::vector<unsigned char>{0, 0, 255}));
    EXPECT_EQ(pixel(3, 3), (std::vector<unsigned char>{0, 0, 255}));
    offscreen_close();
}

TEST(Png, round_trips_rgb_and_rgba) {
    temp_dir dir;
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        constexpr int width = 7, height = 5;
        // The fill steps by 37 modulo 256, which repeats only after 256 bytes. At most 7 * 5 * 4 =
        // 140 are used, so all differ and any swapped row, column or channel shows.
        std::vector<unsigned char> pixels(width * height * channels);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i * 37 + 11);
        const std::string path = dir.file("image" + std::to_string(channels) + ".png");
        ASSERT_EQ(write_png(path.c_str(), pixels.data(), width, height, channels), 1);
        png_pixels back;
        ASSERT_EQ(read_png(path.c_str(), &back), 1);
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, height);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.data, pixels);
    }
}

TEST(Png, refuses_what_it_cannot_do) {
    temp_dir dir;
    const unsigned char pixel[4] = {1, 2, 3, 4};
    const std::string path = dir.file("x.png");
    // In turn: an unsupported channel count, an empty image, no pixels, and a directory that does
    // not exist.
    EXPECT_EQ(write_png(path.c_str(), pixel, 1, 1, 2), 0);
    EXPECT_EQ(write_png(path.c_str(), pixel, 0, 1, 3), 0);
    EXPECT_EQ(write_png(path.c_str(), nullptr, 1, 1, 3), 0);
    EXPECT_EQ(write_png(dir.file("no/such/dir.png").c_str(), pixel, 1, 1, 3), 0);

    png_pixels out;
    EXPECT_EQ(read_png(dir.file("absent.png").c_str(), &out), 0);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a png", file);
    std::fclose(file);
    EXPECT_EQ(read_png(path.c_str(), &out), 0);
    // The same object went through both failed reads, so a width of 0 shows that neither left a
    // size behind.
    EXPECT_EQ(out.width, 0);
}

// A failed write never removes what is at the path: a device (a copy of the full device made
// with mknod) and a link to it stay; a link to a file stays a link and its target is replaced.
TEST(Png, never_removes_a_device_or_a_link) {
    temp_dir dir;
    const std::string device = dir.file("full"), to_device = dir.file("to-full");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod needs root";
    std::filesystem::create_symlink(device, to_device);
    const unsigned char pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const std::string& path : {device, to_device}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(write_png(path.c_str(), pixels, 2, 2, 3), 0);
        // The message must begin with the path as the caller gave it, so for the link it names the
        // link and not the device.
        EXPECT_EQ(std::string(png_write_error()), path + ": No space left on device");
        struct stat st;
        // Had the failed write removed the device, stat would fail; had it put a regular file
        // there, S_ISCHR would.
        ASSERT_EQ(stat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(to_device));

    const std::string file = dir.file("image.png"), to_file = dir.file("to-image.png");
    // The target does not exist yet, so the link dangles and the write has to create the file
    // through it.
    std::filesystem::create_symlink(file, to_file);
    ASSERT_EQ(write_png(to_file.c_str(), pixels, 2, 2, 3), 1) << png_write_error();
    EXPECT_TRUE(std::filesystem::is_symlink(to_file));
    png_pixels back;
    // Reading by the target's own name proves that the pixels landed there.
    ASSERT_EQ(read_png(file.c_str(), &back), 1);
    EXPECT_EQ(back.data, std::vector<unsigned char>(pixels, pixels + 12));
}

} // namespace
